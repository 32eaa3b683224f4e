// A file system path as the portable libraries hold one. On POSIX systems it is
// std::filesystem::path. On Windows it is a UTF-16 string with the few path operations those
// libraries use: std::filesystem there converts narrow strings through the C++ locale machinery,
// which a static link would carry whole into every Windows program. Text crosses to and from a
// path as UTF-8 only, through from_utf8 and utf8.
#pragma once

#include <string>
#include <string_view>

#ifdef _WIN32
#include <utility>
#else
#include <filesystem>
#endif

namespace kestol::system {

#ifdef _WIN32

class Path {
 public:
  Path() = default;
  Path(std::wstring native) : native_(std::move(native)) {}
  Path(const wchar_t* native) : native_(native) {}

  const std::wstring& native() const { return native_; }
  const wchar_t* c_str() const { return native_.c_str(); }
  bool empty() const { return native_.empty(); }
  void clear() { native_.clear(); }

  // Appends `other` after a separator; an absolute `other` (a drive or a leading separator)
  // takes the place of the whole path.
  Path& operator/=(const Path& other);
  friend Path operator/(Path left, const Path& right) { return left /= right; }
  // Appends `other` to the last name, with no separator.
  Path& operator+=(const Path& other) {
    native_ += other.native_;
    return *this;
  }

  // The path without its last name, and without the separators before that name (but the
  // root's): "C:\a\b" gives "C:\a", "C:\a" gives "C:\", "a" gives "".
  Path parent_path() const;
  // The last name: what follows the last separator.
  Path filename() const;
  // The last name's extension, dot included: empty for "a", ".", ".." and ".profile".
  Path extension() const;

  friend bool operator==(const Path& left, const Path& right) = default;

 private:
  // How many characters the root takes: a drive ("C:") and the separator that follows it or
  // begins the path; further separators belong to no name. A network path's "\\server" is a
  // name below the root, as the C++ library takes it on this system.
  std::size_t root_length() const;

  std::wstring native_;
};

#else

using Path = std::filesystem::path;

#endif

// A path from UTF-8 text, and a path as UTF-8 text. Ill-formed UTF-8 becomes U+FFFD on Windows,
// whose paths are UTF-16; POSIX paths take the bytes as they are.
Path from_utf8(std::string_view text);
std::string utf8(const Path& path);

}  // namespace kestol::system

// Paths and file operations on Windows, over the system's UTF-16 calls.
#include "system/files.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace kestol::system {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Reads GetLastError at once, so it must run before any other system call can overwrite the code.
std::error_code last_error() { return {int(GetLastError()), std::system_category()}; }

// A missing file and a missing folder on the way to it both count as absent.
bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool is_directory(const Path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Calls `entry` with each name in `folder` but "." and "..", and its attributes. False, with the
// system's error, when the folder cannot be listed.
template <typename Entry>
bool list(const Path& folder, std::error_code& error, Entry entry) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = last_error();
    return false;
  }
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") entry(std::wstring(name), found.dwFileAttributes);
  } while (FindNextFileW(search, &found));
  // The code is read before FindClose, which could replace it. ERROR_NO_MORE_FILES means the
  // listing ended normally, and any other code is a failure. Entries already passed to `entry`
  // stay passed.
  DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    error = {int(code), std::system_category()};
    return false;
  }
  return true;
}

}  // namespace

// The drive and the one separator after it, e.g. "C:\a" gives 3, "C:a" gives 2, "\a" gives 1 and
// "a" gives 0.
std::size_t Path::root_length() const {
  std::size_t length = 0;
  if (native_.size() >= 2 && native_[1] == L':') length = 2;
  if (length < native_.size() && is_separator(native_[length])) ++length;
  return length;
}

Path& Path::operator/=(const Path& other) {
  // A rooted right side replaces the whole path, e.g. "C:\a" / "D:\b" gives "D:\b".
  if (other.root_length() > 0) return *this = other;
  // No separator is added after a bare drive, so "C:" / "x" gives "C:x", while "C:\a" / "b" gives
  // "C:\a\b".
  if (!native_.empty() && !is_separator(native_.back()) && native_.size() != root_length())
    native_ += L'\\';
  native_ += other.native_;
  return *this;
}

Path Path::parent_path() const {
  const std::size_t root = root_length();
  // A root alone, however many separators it has, is its own parent.
  if (native_.find_first_not_of(L"\\/", root) == std::wstring::npos) return *this;
  std::size_t end = native_.size();
  while (end > root && !is_separator(native_[end - 1])) --end;
  // A path that ends in a separator has an empty last name: the parent is the path without it.
  if (end == native_.size()) --end;
  while (end > root && is_separator(native_[end - 1])) --end;
  // For example, "C:\a\b" gives "C:\a", and "C:\a" gives the root "C:\". A name without a root,
  // such as "a", gives an empty path.
  return Path(native_.substr(0, end));
}

// The text after the last separator past the root, which is empty for "C:\a\" and is "x" for
// "C:x".
Path Path::filename() const {
  const std::size_t root = root_length();
  std::size_t start = native_.size();
  while (start > root && !is_separator(native_[start - 1])) --start;
  return Path(native_.substr(start));
}

Path Path::extension() const {
  std::wstring name = filename().native();
  if (name == L"." || name == L"..") return Path();
  std::size_t dot = name.rfind(L'.');
  // A leading dot is no extension, so ".git" has none. "a.tar.gz" gives ".gz" and "a." gives ".".
  if (dot == std::wstring::npos || dot == 0) return Path();
  return Path(name.substr(dot));
}

Path from_utf8(std::string_view text) { return Path(win32::widen(text)); }

std::string utf8(const Path& path) { return win32::narrow(path.native()); }

std::FILE* open_file(const Path& path, const char* mode) {
  // Widened byte by byte, which suits ASCII modes such as "rb".
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

// True only when the folder was made here. An existing folder gives false with no error, and an
// existing file under that name gives false with its error.
bool create_directory(const Path& path, std::error_code& error) {
  error.clear();
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  DWORD code = GetLastError();
  if (code != ERROR_ALREADY_EXISTS || !is_directory(path))
    error = {int(code), std::system_category()};
  return false;
}

bool create_private_directory(const Path& path, std::error_code& error) {
  // The folder gets the default security, the same as in create_directory.
  return create_directory(path, error);
}

// Parents are made first, by recursion. A parent equal to the path stops the recursion at a root,
// since parent_path returns a root unchanged. A file found at any level gives not_a_directory.
void create_directories(const Path& path, std::error_code& error) {
  error.clear();
  if (path.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
      error = std::make_error_code(std::errc::not_a_directory);
    return;
  }
  Path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    create_directories(parent, error);
    if (error) return;
  }
  if (CreateDirectoryW(path.c_str(), nullptr)) return;
  DWORD code = GetLastError();
  // A folder made by someone else in the meantime counts as success.
  if (code != ERROR_ALREADY_EXISTS || !is_directory(path))
    error = {int(code), std::system_category()};
}

void rename_file(const Path& from, const Path& to, std::error_code& error) {
  error.clear();
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) error = last_error();
}

void remove_file(const Path& path, std::error_code& error) {
  error.clear();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A path that is already gone is not an error.
    if (!is_missing(GetLastError())) error = last_error();
    return;
  }
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                         : DeleteFileW(path.c_str());
  if (!removed) error = last_error();
}

// True when the path is gone, including when it was never there. A folder is emptied first, then
// removed.
bool remove_all(const Path& path) noexcept {
  try {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return is_missing(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str());
    // A link to a folder goes with its own entry; what it points to stays.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::error_code ignored;
      // Listing errors and each child's result are ignored; if anything is left, the
      // RemoveDirectoryW below fails and gives false.
      list(path, ignored, [&](const std::wstring& name, DWORD) { remove_all(path / name); });
    }
    return RemoveDirectoryW(path.c_str());
  } catch (...) {
    // Out of memory for a path: what is left stays.
    return false;
  }
}

void copy_new_file(const Path& from, const Path& to, std::error_code& error) {
  error.clear();
  // TRUE makes the copy fail when the target exists, so no file is overwritten.
  if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) error = last_error();
}

EntryType entry_type(const Path& path, std::error_code& error) {
  error.clear();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_missing(GetLastError())) return EntryType::None;
    error = last_error();
    return EntryType::Other;
  }
  // Links are tested before folders, so a link to a folder reports Link.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
  return EntryType::File;
}

// Update archives for Windows carry no links: making one is refused, as the C++ library's
// filesystem refuses it on this system.
void create_symlink(const Path&, const Path&, std::error_code& error) {
  error = std::make_error_code(std::errc::function_not_supported);
}

std::vector<Path> regular_files(const Path& folder, std::error_code& error) {
  error.clear();
  std::vector<Path> files;
  list(folder, error, [&](const std::wstring& name, DWORD attributes) {
    // Everything without the directory flag is listed. On a listing failure, the error is set and
    // the files found so far are returned.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder / name);
  });
  return files;
}

std::vector<Path> subfolders(const Path& folder, std::error_code& error) {
  error.clear();
  std::vector<Path> found;
  list(folder, error, [&](const std::wstring& name, DWORD attributes) {
    // Links to folders are left out, so a walk through the result does not follow them.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      found.push_back(folder / name);
  });
  return found;
}

}  // namespace kestol::system

// The private folder and file a package is downloaded into.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "system/path.h"
#include "updater/error.h"

namespace kestol::updater {

// A fresh folder under the system's temporary folder, readable by this user only, named
// `prefix` followed by six random characters. Removed with everything in it when destroyed,
// unless released.
class PrivateFolder {
 public:
  static std::expected<PrivateFolder, Error> create(std::string_view prefix);
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder();

  const system::Path& path() const { return path_; }
  // Hands the folder over: it is no longer removed by this object.
  system::Path release() { return std::exchange(path_, {}); }

 private:
  explicit PrivateFolder(system::Path path) : path_(std::move(path)) {}
  system::Path path_;
};

// Removes a folder with everything in it, going on past what cannot be removed; answers whether
// it is gone.
bool remove_folder(const system::Path& folder) noexcept;

// Reads a file from start to end in pieces, handing each to `piece`.
std::expected<void, Error> read_in_pieces(
    const system::Path& path, const std::function<void(std::span<const std::uint8_t>)>& piece);

}  // namespace kestol::updater

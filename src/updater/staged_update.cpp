/*
 * Creates the private temporary folder a package is downloaded into, reads a file back in 256 KiB
 * pieces, and owns a staged package through StagedUpdate. A StagedUpdate removes its folder when
 * destroyed or overwritten, and moving one hands the folder over so it is removed only once.
 * verify() re-reads the package through a SignatureCheck and compares its size and BLAKE2b hash
 * with those recorded at download, then accepts the signature and the signed version.
 */
#include "updater/staged_update.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if !defined(_WIN32)
#include <stdlib.h>
#endif

#include "system/files.h"
#include "system/system.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace kestol::updater {
namespace {

constexpr std::string_view FOLDER_FAILED = "the folder for the update cannot be created in {}: {}";
constexpr std::string_view CANNOT_READ = "the update package {} cannot be read: {}";
constexpr std::string_view PACKAGE_CHANGED =
    "the staged update package has changed since it was downloaded";
constexpr std::size_t PIECE_SIZE = 256 * 1024;

}  // namespace

std::expected<PrivateFolder, Error> PrivateFolder::create(std::string_view prefix) {
  system::Path base = system::temp_dir();
#if defined(_WIN32)
  // The user's temporary folder is the user's alone; the random name keeps the folder from
  // being guessed, and creating it fails rather than reuses one that exists.
  if (sodium_init() < 0) return std::unexpected(Error{"libsodium could not be initialised"});
  constexpr std::string_view ALPHABET =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::error_code error;
  // A false answer with no error is taken as a name already in use, and another is drawn, up to
  // 100 times; an error ends the attempts and is reported.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    // randombytes_uniform picks an index below 62 without bias, giving 62^6 possible names.
    for (int i = 0; i < 6; ++i) name += ALPHABET[randombytes_uniform(ALPHABET.size())];
    system::Path path = base / system::from_utf8(name);
    if (system::create_directory(path, error)) return PrivateFolder(path);
    if (error) break;
  }
  return std::unexpected(Error{fmt::format(FOLDER_FAILED, system::utf8(base), error.message())});
#else
  // mkdtemp makes the folder with mode 0700 under a name of six random characters, and never
  // reuses one that exists.
  std::string pattern = (base / fmt::format("{}XXXXXX", prefix)).string();
  // mkdtemp replaces the XXXXXX in `pattern` itself, so afterwards the string holds the created
  // folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(Error{fmt::format(FOLDER_FAILED, base.string(), std::strerror(errno))});
  }
  return PrivateFolder(pattern);
#endif
}

PrivateFolder::~PrivateFolder() {
  if (!path_.empty()) remove_folder(path_);
}

bool remove_folder(const system::Path& folder) noexcept { return system::remove_all(folder); }

std::expected<void, Error> read_in_pieces(
    const system::Path& path, const std::function<void(std::span<const std::uint8_t>)>& piece) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(system::open_file(path, "rb"), &std::fclose);
  if (!file) {
    return std::unexpected(
        Error{fmt::format(CANNOT_READ, system::utf8(path), "it cannot be opened")});
  }
  std::vector<std::uint8_t> buffer(PIECE_SIZE);
  for (;;) {
    // A 600 KiB file gives pieces of 256, 256 and 88 KiB, and the short read ends the loop. A file
    // of exactly 512 KiB ends after a read of nothing, which is not handed on.
    std::size_t length = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (length > 0) piece(std::span<const std::uint8_t>(buffer.data(), length));
    if (length < buffer.size()) break;
  }
  // A short read may be the end of the file or an error; ferror tells them apart.
  if (std::ferror(file.get())) {
    return std::unexpected(Error{fmt::format(CANNOT_READ, system::utf8(path), "a read failed")});
  }
  return {};
}

StagedUpdate::StagedUpdate(UpdateDescriptor descriptor, system::Path folder, system::Path package,
                           std::uint64_t size, std::array<std::uint8_t, 64> hash)
    : descriptor_(std::move(descriptor)),
      folder_(std::move(folder)),
      package_(std::move(package)),
      size_(size),
      hash_(hash) {}

// The folder is exchanged for an empty path, so the moved-from object's destructor removes
// nothing.
StagedUpdate::StagedUpdate(StagedUpdate&& other) noexcept
    : descriptor_(std::move(other.descriptor_)),
      folder_(std::exchange(other.folder_, {})),
      package_(std::move(other.package_)),
      size_(other.size_),
      hash_(other.hash_) {}

StagedUpdate& StagedUpdate::operator=(StagedUpdate&& other) noexcept {
  if (this != &other) {
    // This object's own folder is removed before the other's is taken over.
    remove_files();
    descriptor_ = std::move(other.descriptor_);
    folder_ = std::exchange(other.folder_, {});
    package_ = std::move(other.package_);
    size_ = other.size_;
    hash_ = other.hash_;
  }
  return *this;
}

StagedUpdate::~StagedUpdate() { remove_files(); }

bool StagedUpdate::remove_files() noexcept {
  // An empty folder counts as gone. The path is cleared even when removal fails, so removal is not
  // tried again.
  const bool gone = folder_.empty() || remove_folder(folder_);
  folder_.clear();
  return gone;
}

std::expected<void, Error> StagedUpdate::verify() const {
  auto check = SignatureCheck::begin(descriptor_.signature, descriptor_.verify.pubkey);
  if (!check) return std::unexpected(check.error());
  std::uint64_t size = 0;
  auto read = read_in_pieces(package_, [&](std::span<const std::uint8_t> piece) {
    size += piece.size();
    check->update(piece);
  });
  if (!read) return std::unexpected(read.error());
  PackageHash hash;
  auto trusted_comment = check->finish(&hash);
  // The size and hash checks come before the signature result, so a package changed on disk is
  // reported as changed even when its signature also fails. sodium_memcmp compares in constant
  // time.
  if (size != size_ || sodium_memcmp(hash.data(), hash_.data(), hash.size()) != 0) {
    return std::unexpected(Error{std::string(PACKAGE_CHANGED)});
  }
  if (!trusted_comment) return std::unexpected(trusted_comment.error());
  return check_signed_version(*trusted_comment, descriptor_.version,
                              descriptor_.verify.require_signed_version);
}

}  // namespace kestol::updater

/*
 * Reads package files in two ways. read_in_pieces streams a file through a callback in 64 KiB
 * pieces. PackageFile::open yields the whole file as one read-only byte range: it maps the file
 * where sys/mman.h exists and the file is a non-empty regular file, and otherwise reads it into a
 * heap buffer. Each PackageFile is given the release function that matches how its bytes were
 * obtained, munmap for a mapping and delete[] for a buffer.
 */
#include "release/package_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if __has_include(<sys/mman.h>)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define KESTOL_RELEASE_HAS_MMAP 1
#endif

namespace kestol::release {
namespace {

constexpr std::string_view CANNOT_READ = "cannot read {}: {}";

// Pairs with the new[] in read_whole; the size argument is ignored.
void free_buffer(const std::uint8_t* data, std::size_t) { delete[] data; }

// The size is taken after opening, and the read must deliver exactly that many bytes. A file that
// shrank meanwhile fails as a short read; if it grew, only the first size bytes are read.
std::expected<std::unique_ptr<std::uint8_t[]>, std::string> read_whole(
    const std::filesystem::path& path, std::size_t& size) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::unexpected(fmt::format(CANNOT_READ, path.string(), std::strerror(errno)));
  std::error_code error;
  size = static_cast<std::size_t>(std::filesystem::file_size(path, error));
  if (error) return std::unexpected(fmt::format(CANNOT_READ, path.string(), error.message()));
  // Not value-initialised: every byte is overwritten by the read.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size == 0 ? 1 : size]);
  if (std::fread(buffer.get(), 1, size, file.get()) != size) {
    return std::unexpected(fmt::format(CANNOT_READ, path.string(), "short read"));
  }
  return buffer;
}

}  // namespace

std::expected<void, std::string> read_in_pieces(
    const std::filesystem::path& path,
    const std::function<void(std::span<const std::uint8_t>)>& piece) {
  constexpr std::size_t PIECE_SIZE = 64 * 1024;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::unexpected(fmt::format(CANNOT_READ, path.string(), std::strerror(errno)));
  std::vector<std::uint8_t> buffer(PIECE_SIZE);
  // fread answers 0 at end of file and on error alike, so ferror below tells them apart; the last
  // piece may be shorter, and an empty file never calls the callback.
  while (std::size_t length = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    piece(std::span(buffer.data(), length));
  }
  if (std::ferror(file.get())) {
    return std::unexpected(fmt::format(CANNOT_READ, path.string(), "read error"));
  }
  return {};
}

std::expected<PackageFile, std::string> PackageFile::open(const std::filesystem::path& path) {
#ifdef KESTOL_RELEASE_HAS_MMAP
  // Mapping hands the hash the file's pages where they already lie in the page cache, without a
  // copy into a buffer of our own.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format(CANNOT_READ, path.string(), std::strerror(errno)));
  struct stat status {};
  // A failed fstat, a non-regular file or a zero size skips mapping and falls through to
  // read_whole; a length-0 mmap would fail.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    auto size = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    // If mmap fails, the code goes on to read the file into a buffer instead of failing.
    if (mapped != MAP_FAILED) {
      return PackageFile(static_cast<const std::uint8_t*>(mapped), size,
                         [](const std::uint8_t* data, std::size_t length) {
                           ::munmap(const_cast<std::uint8_t*>(data), length);
                         });
    }
  } else {
    ::close(fd);
  }
#endif
  std::size_t size = 0;
  auto buffer = read_whole(path, size);
  if (!buffer) return std::unexpected(buffer.error());
  return PackageFile(buffer->release(), size, free_buffer);
}

}  // namespace kestol::release

// Package files read for verification: streamed in pieces, or held in memory whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace kestol::release {

// Reads a file from start to end in pieces of a size that stays in the processor's cache, handing
// each to `piece`.
std::expected<void, std::string> read_in_pieces(
    const std::filesystem::path& path,
    const std::function<void(std::span<const std::uint8_t>)>& piece);

// A package file held in memory whole: mapped where the system can map it, read otherwise.
class PackageFile {
 public:
  static std::expected<PackageFile, std::string> open(const std::filesystem::path& path);

  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  using Releaser = void (*)(const std::uint8_t*, std::size_t);
  struct Deleter {
    std::size_t size;
    Releaser release;
    void operator()(const std::uint8_t* data) const { release(data, size); }
  };
  PackageFile(const std::uint8_t* data, std::size_t size, Releaser release)
      : data_(data, Deleter{size, release}), size_(size) {}

  std::unique_ptr<const std::uint8_t, Deleter> data_;
  std::size_t size_;
};

}  // namespace kestol::release

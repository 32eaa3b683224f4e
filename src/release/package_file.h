// A package file held in memory for verification: mapped where the system can map it, read
// otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace kestol::release {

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

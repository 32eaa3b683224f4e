// The update package: its kind by its first bytes, and a zip archive unpacked into a folder.
// Any bytes are refused with a message or unpacked so that nothing lands beside the folder and
// no link inside it points out of it.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "updater/install.h"
#include "updater/zip_archive.h"

namespace {

namespace fs = std::filesystem;

bool is_inside(const fs::path& path, const fs::path& folder) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestol::updater;
  // A folder of this process's own for the archive and what it unpacks to, removed after each
  // input.
  const fs::path root = fs::temp_directory_path() / ("kestol-fuzz-zip-" + std::to_string(getpid()));
  const fs::path archive = root / "package";
  const fs::path outer = root / "outer";
  const fs::path folder = outer / "folder";
  std::error_code ignored;
  fs::remove_all(outer, ignored);
  fs::create_directories(folder);
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  auto kind = package_kind_of(std::span(data, size));
  if (!kind && kind.error().message.empty()) kestol::fuzz::finding("a refusal without a message");

  auto extracted = extract_zip(archive, folder, std::uint64_t{1} << 20);
  if (!extracted && extracted.error().message.empty()) {
    kestol::fuzz::finding("a refused archive without a message");
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(outer)) {
    if (entry.path() != folder) kestol::fuzz::finding("an entry landed beside the folder");
  }
  const fs::path real_folder = fs::canonical(folder);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink() && !is_inside(fs::weakly_canonical(entry.path()), real_folder)) {
      kestol::fuzz::finding("a link points out of the folder", entry.path().string());
    }
  }
  fs::remove_all(root, ignored);
  return 0;
}

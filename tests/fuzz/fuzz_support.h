// Helpers shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace kestol::fuzz {

// A seed file of corpus/ (as "NAME/FILE"), for targets that pair the input with a fixed real
// counterpart, such as a signature for a fuzzed key.
inline std::string seed_file(std::string_view relative) {
  std::string path = std::string(KESTOL_FUZZ_CORPUS) + "/" + std::string(relative);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "fuzz: cannot read the seed file %s\n", path.c_str());
    std::abort();
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Stops the run as a finding: libFuzzer saves the input that led here.
[[noreturn]] inline void finding(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz finding: %.*s\n  %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace kestol::fuzz

// The update feed: any body either fails with a message or gives a release whose package can be
// chosen for a build, whose description can be written, and whose date has been checked.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "updater/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestol::updater;
  static const BuildFacts builds[] = {
      {"0.1.2", "windows", "x86_64", "nsis"},
      {"0.1.2", "windows", "x86_64", "msi"},
      {"1.0.0-beta.1+5", "linux", "aarch64", "deb"},
  };
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto document = parse_json(body);
  if (!document) {
    if (document.error().message.empty()) kestol::fuzz::finding("a JSON failure without a text");
    return 0;
  }
  auto release = read_release(*document);
  if (!release) {
    if (release.error().message.empty()) kestol::fuzz::finding("a feed failure without a text");
    return 0;
  }
  if (describe(*release).empty()) kestol::fuzz::finding("an empty description");
  if (release->pub_date && !check_date_time(*release->pub_date)) {
    kestol::fuzz::finding("a release kept a date that does not check", *release->pub_date);
  }
  for (const BuildFacts& build : builds) {
    (void)platform_keys(build);
    auto package = choose_package(*release, build);
    if (!package && package.error().message.empty()) {
      kestol::fuzz::finding("no package and no text");
    }
  }
  return 0;
}

// The minisign public-key reader: any key file, given as the configuration carries it (base64
// of the whole file) and as raw text in its place, is refused with a message or read; a key
// that reads checks a real signature of the seed package.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestol::updater;
  static const std::string signature =
      encode_base64(kestol::fuzz::seed_file("minisign_signature/prehashed.minisig"));
  static const std::string package = "fuzz package\n";
  std::string_view file(reinterpret_cast<const char*>(data), size);
  for (const std::string& pubkey : {encode_base64(file), std::string(file)}) {
    auto check = SignatureCheck::begin(signature, pubkey);
    if (!check) {
      if (check.error().message.empty()) kestol::fuzz::finding("a refusal without a message");
      continue;
    }
    auto verified =
        check->verify(std::span(reinterpret_cast<const uint8_t*>(package.data()), package.size()));
    if (!verified && verified.error().message.empty()) {
      kestol::fuzz::finding("a failed check without a message");
    }
  }
  return 0;
}

// The minisign signature reader: any signature file, given as the feed carries it (base64 of
// the whole file) and as raw text in its place, is refused with a message or read and checked
// against the seed package with a real key, whole and in pieces, with the same outcome.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestol::updater;
  static const std::string pubkey =
      encode_base64(kestol::fuzz::seed_file("minisign_pubkey/key.pub"));
  static const std::string package = "fuzz package\n";
  const std::span bytes(reinterpret_cast<const uint8_t*>(package.data()), package.size());
  std::string_view file(reinterpret_cast<const char*>(data), size);
  for (const std::string& signature : {encode_base64(file), std::string(file)}) {
    auto check = SignatureCheck::begin(signature, pubkey);
    if (!check) {
      if (check.error().message.empty()) kestol::fuzz::finding("a refusal without a message");
      continue;
    }
    auto whole = check->verify(bytes);
    if (check->prehashed()) {
      auto again = SignatureCheck::begin(signature, pubkey);
      if (!again) kestol::fuzz::finding("a signature read once only");
      again->update(bytes.first(5));
      again->update(bytes.subspan(5));
      auto pieces = again->finish();
      if (whole.has_value() != pieces.has_value() || (whole && *whole != *pieces)) {
        kestol::fuzz::finding("the package in pieces checks otherwise than whole");
      }
    }
    if (!whole) {
      if (whole.error().message.empty()) kestol::fuzz::finding("a failed check without a message");
      continue;
    }
    (void)signed_version(*whole);
    (void)check_signed_version(*whole, "1.2.3", true);
    (void)check_signed_version(*whole, "v1.2.4", false);
  }
  return 0;
}

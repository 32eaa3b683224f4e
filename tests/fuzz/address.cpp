// Addresses: any input, alone or against one of a few bases, either fails with a description or
// gives an address whose href parses again to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "url/url.h"

namespace {

using kestol::url::Url;

void check_same_record(const Url& a, const Url& b) {
  auto same = [&](std::string_view part, std::string_view x, std::string_view y) {
    if (x != y) {
      kestol::fuzz::finding(part, std::string(x) + " became " + std::string(y) + " in " + a.href());
    }
  };
  same("href", a.href(), b.href());
  same("protocol", a.protocol(), b.protocol());
  same("username", a.username(), b.username());
  same("password", a.password(), b.password());
  same("host", a.host(), b.host());
  same("hostname", a.hostname(), b.hostname());
  same("port", a.port(), b.port());
  same("pathname", a.pathname(), b.pathname());
  same("search", a.search(), b.search());
  same("hash", a.hash(), b.hash());
  same("origin", a.origin().serialize(), b.origin().serialize());
  same("origin string", kestol::url::origin_string(a), kestol::url::origin_string(b));
  if (a.has_host() != b.has_host() || a.port_number() != b.port_number()) {
    kestol::fuzz::finding("host or port", a.href());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Url bases[] = {
      *Url::parse("https://user:pw@kestol.example:8443/a/b?c#d"),
      *Url::parse("file:///C:/a/b"),
      *Url::parse("kestol://localhost/index.html"),
      *Url::parse("mailto:support@kestol.example"),
  };
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the base: none, or one of the four.
  const Url* base = nullptr;
  if (!input.empty()) {
    unsigned choice = static_cast<unsigned char>(input.front()) % 5;
    input.remove_prefix(1);
    if (choice > 0) base = &bases[choice - 1];
  }
  auto url = Url::parse(input, base);
  if (!url) {
    if (url.error().message.empty()) kestol::fuzz::finding("a failure without a description");
    return 0;
  }
  auto again = Url::parse(url->href());
  if (!again)
    kestol::fuzz::finding("the href does not parse", url->href() + ": " + again.error().message);
  check_same_record(*url, *again);
  // Any address is a base for a fragment.
  if (!url->join("#f")) kestol::fuzz::finding("a fragment does not join", url->href());
  return 0;
}

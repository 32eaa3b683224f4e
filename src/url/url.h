// Addresses parsed, joined and serialised by the rules of the WHATWG URL Standard.
// No exception leaves this library; every failure is a value with a short description.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestol::url {

struct Error {
  std::string message;  // what was wrong, in a few words ("invalid host", "missing scheme", ...)
};

// The origin of an address: a (scheme, host, port) tuple, or opaque.
struct Origin {
  bool opaque = true;
  std::string scheme;              // without ":"
  std::string host;                // serialised host ("example.com", "[::1]", "127.0.0.1")
  std::optional<uint16_t> port;    // absent when the scheme's default (or none) applies

  // The ASCII serialisation: "scheme://host[:port]" with no trailing "/", or "null".
  std::string serialize() const;
};

class Url {
 public:
  // The basic URL parser, for absolute input or input relative to `base`.
  static std::expected<Url, Error> parse(std::string_view input, const Url* base = nullptr);

  // This address as the base of `input`: the same as parse(input, this).
  std::expected<Url, Error> join(std::string_view input) const;

  // The serialisation (the href).
  const std::string& href() const { return href_; }

  // The parts a page sees through its address object, with the same names and forms.
  std::string_view protocol() const;   // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;       // hostname, plus ":port" when a port is named
  std::string_view hostname() const;
  std::string_view port() const;       // "" when absent or the scheme's default
  std::string_view pathname() const;
  std::string_view search() const;     // "" or "?..."
  std::string_view hash() const;       // "" or "#..."

  std::string_view scheme() const;     // protocol without ":" (lower case)
  std::optional<uint16_t> port_number() const;  // absent when absent or default
  bool has_host() const;
  bool is_special() const;              // http, https, ws, wss, ftp, file

  Origin origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  // Offsets into href_; the implementation keeps whatever it needs to answer the getters.
  std::string href_;
  uint32_t scheme_end_ = 0;     // index of ':' after the scheme
  uint32_t username_end_ = 0;
  uint32_t host_start_ = 0;
  uint32_t host_end_ = 0;
  uint32_t port_start_ = 0;     // index of the port digits, or host_end_ when none
  uint32_t pathname_start_ = 0;
  uint32_t search_start_ = 0;   // index of '?', or pathname end when none
  uint32_t hash_start_ = 0;     // index of '#', or href_.size() when none
  std::optional<uint16_t> port_;
  bool has_host_ = false;       // host is non-null (possibly empty)
  bool has_credentials_ = false;
  bool opaque_path_ = false;    // the path is one opaque string (mailto:, data:, about:blank)
  friend struct Parser;
};

// The origin string: scheme, "://", host (empty when the address has none), and ":" port only
// when the address names a non-default port. "kestol://localhost", "https://kestol.example:8443".
std::string origin_string(const Url& url);

// Same origin: schemes, hosts and ports equal, a missing port standing for the scheme's default;
// an address whose origin is opaque (about:blank, data:, ...) is never of the same origin.
bool same_origin(const Url& a, const Url& b);

}  // namespace kestol::url

/*
 * Keeps a parsed address as one serialised href string plus 32-bit offsets marking where each
 * component begins or ends, so every accessor is a slice of that string. Parser::build serialises
 * a record from the parser and fills in the offsets; Parser::record_of rebuilds a record from a
 * Url so it can act as the base of a later parse. Url::parse bounds the input length, runs the
 * basic parser and turns allocation failures and other exceptions into Error values. origin and
 * same_origin derive the origin tuple from the scheme, host and port.
 */
#include "url/url.h"

#include <limits>
#include <new>

#include "url/record.h"

namespace kestol::url {

namespace {

constexpr std::string_view kTooLong = "address too long";
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr std::string_view kInternal = "internal error";

// Offsets are 32-bit; any href that fits is accepted. Percent-encoding at most triples a byte.
constexpr size_t kMaxHref = std::numeric_limits<uint32_t>::max();

// Clamps both ends into the string and an inverted range to empty, so any offsets give a valid
// view.
std::string_view slice(const std::string& s, size_t begin, size_t end) {
  if (begin > s.size()) begin = s.size();
  if (end > s.size()) end = s.size();
  if (end < begin) end = begin;
  return std::string_view(s).substr(begin, end - begin);
}

}  // namespace

// Turns records into Urls (serialising them and noting where each part lies) and back.
struct Parser {
  static std::expected<Url, Error> build(const detail::Record& r) {
    Url url;
    std::string& href = url.href_;
    href.reserve(r.scheme.size() + r.username.size() + r.password.size() +
                 (r.host ? r.host->size() : 0) + r.opaque_path.size() +
                 r.path.serialization().size() + (r.query ? r.query->size() : 0) +
                 (r.fragment ? r.fragment->size() : 0) + 16);
    href = r.scheme;
    // scheme_end_ is the offset of the ':' after the scheme.
    url.scheme_end_ = static_cast<uint32_t>(href.size());
    href += ':';
    if (r.host) {
      href += "//";
      url.has_host_ = true;
      url.has_credentials_ = !r.username.empty() || !r.password.empty();
      if (url.has_credentials_) {
        href += r.username;
        url.username_end_ = static_cast<uint32_t>(href.size());
        if (!r.password.empty()) {
          href += ':';
          href += r.password;
        }
        href += '@';
      } else {
        // Without credentials username_end_ equals host_start_, just after "//".
        url.username_end_ = static_cast<uint32_t>(href.size());
      }
      url.host_start_ = static_cast<uint32_t>(href.size());
      href += *r.host;
      url.host_end_ = static_cast<uint32_t>(href.size());
      // Equal to host_end_ unless a port follows, in which case it moves past the ':'.
      url.port_start_ = url.host_end_;
      if (r.port) {
        href += ':';
        url.port_start_ = static_cast<uint32_t>(href.size());
        href += std::to_string(*r.port);
        url.port_ = r.port;
      }
    } else {
      // Without a host every authority offset collapses onto the position after the scheme's ':'.
      url.username_end_ = url.host_start_ = url.host_end_ = url.port_start_ =
          static_cast<uint32_t>(href.size());
      // Keeps a path that starts with an empty segment from reading as an authority.
      if (!r.has_opaque_path && r.path.size() > 1 && r.path[0].empty()) href += "/.";
    }
    url.opaque_path_ = r.has_opaque_path;
    // Set after any "/." prefix, so pathname() excludes it: path segments "" and "x" serialise as
    // "s:/.//x" with pathname "//x".
    url.pathname_start_ = static_cast<uint32_t>(href.size());
    if (r.has_opaque_path) {
      href += r.opaque_path;
    } else {
      href += r.path.serialization();
    }
    url.search_start_ = static_cast<uint32_t>(href.size());
    if (r.query) {
      href += '?';
      href += *r.query;
    }
    // With no query search_start_ equals hash_start_; a query makes it at least one byte, the '?',
    // greater.
    url.hash_start_ = static_cast<uint32_t>(href.size());
    if (r.fragment) {
      href += '#';
      href += *r.fragment;
    }
    if (href.size() > kMaxHref) return std::unexpected(Error{std::string(kTooLong)});
    return url;
  }

  static detail::Record record_of(const Url& url) {
    detail::Record r;
    r.scheme = std::string(url.scheme());
    r.username = std::string(url.username());
    r.password = std::string(url.password());
    if (url.has_host_) r.host = std::string(url.hostname());
    r.port = url.port_;
    std::string_view path = url.pathname();
    if (url.opaque_path_) {
      r.has_opaque_path = true;
      r.opaque_path = std::string(path);
    } else if (!path.empty()) {
      // "/a/b" is the segments "a" and "b"; no segment holds a "/".
      size_t start = 1;
      // Splits on '/' after the leading one: "/" is one empty segment, "//x" the segments "" and
      // "x".
      for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
          r.path.push_back(path.substr(start, i - start));
          start = i + 1;
        }
      }
    }
    // The slice skips the '?', so a bare "?" gives an empty query rather than none.
    if (url.search_start_ < url.hash_start_) {
      r.query = std::string(slice(url.href_, url.search_start_ + 1, url.hash_start_));
    }
    if (url.hash_start_ < url.href_.size()) {
      r.fragment = std::string(slice(url.href_, url.hash_start_ + 1, url.href_.size()));
    }
    return r;
  }
};

std::expected<Url, Error> Url::parse(std::string_view input, const Url* base) {
  try {
    // Oversized input is refused before parsing.
    if (input.size() > kMaxHref / 3) return std::unexpected(Error{std::string(kTooLong)});
    std::optional<detail::Record> base_record;
    // A base is converted back to a record on every call, costing time in proportion to its href.
    if (base) base_record = Parser::record_of(*base);
    auto record = detail::basic_parse(input, base_record ? &*base_record : nullptr);
    if (!record) return std::unexpected(std::move(record.error()));
    return Parser::build(*record);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{std::string(kOutOfMemory)});
  } catch (...) {
    return std::unexpected(Error{std::string(kInternal)});
  }
}

std::expected<Url, Error> Url::join(std::string_view input) const { return parse(input, this); }

std::string_view Url::protocol() const { return slice(href_, 0, scheme_end_ + 1); }

std::string_view Url::scheme() const { return slice(href_, 0, scheme_end_); }

std::string_view Url::username() const {
  if (!has_credentials_) return {};
  // The username starts after the ':' and the "//" that follow the scheme.
  return slice(href_, scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const {
  // With no password host_start_ is just one past username_end_, past the '@', so the range is
  // empty; otherwise the slice drops the ':' and the '@'.
  if (!has_credentials_ || username_end_ + 1 >= host_start_) return {};
  return slice(href_, username_end_ + 1, host_start_ - 1);
}

std::string_view Url::host() const {
  if (!has_host_) return {};
  // Unlike hostname, this runs to the path and so includes ":port".
  return slice(href_, host_start_, pathname_start_);
}

std::string_view Url::hostname() const {
  if (!has_host_) return {};
  return slice(href_, host_start_, host_end_);
}

std::string_view Url::port() const {
  if (!port_) return {};
  return slice(href_, port_start_, pathname_start_);
}

std::string_view Url::pathname() const { return slice(href_, pathname_start_, search_start_); }

std::string_view Url::search() const {
  // search() includes the '?'; hash() below likewise includes the '#'.
  if (hash_start_ <= search_start_ + 1) return {};  // no query, or an empty one
  return slice(href_, search_start_, hash_start_);
}

std::string_view Url::hash() const {
  if (href_.size() <= static_cast<size_t>(hash_start_) + 1) return {};  // none, or empty
  return slice(href_, hash_start_, href_.size());
}

std::optional<uint16_t> Url::port_number() const { return port_; }

bool Url::has_host() const { return has_host_; }

bool Url::is_special() const { return detail::is_special_scheme(scheme()); }

Origin Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    // The origin of a blob address is that of the address its path names, when that is an
    // http or https one.
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return Origin{};
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    return Origin{false, std::string(s), std::string(hostname()), port_};
  }
  return Origin{};  // file and every non-special scheme: opaque
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string origin_string(const Url& url) {
  std::string out = std::string(url.scheme()) + "://" + std::string(url.hostname());
  if (auto port = url.port_number()) out += ":" + std::to_string(*port);
  return out;
}

bool same_origin(const Url& a, const Url& b) {
  Origin x = a.origin();
  Origin y = b.origin();
  // An opaque origin equals nothing here, not even itself.
  if (x.opaque || y.opaque) return false;
  return x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

}  // namespace kestol::url

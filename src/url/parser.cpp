// The basic URL parser of the WHATWG URL Standard (without state override), state by state.
// It works on UTF-8 bytes: every code point the states look at is ASCII, and every non-ASCII
// code point is percent-encoded byte by byte in every encode set, so byte-wise processing gives
// the standard's result. Each state consumes the input once (a few states look back over the
// current buffer once), so parsing is linear in the input's length.
#include <cstdint>
#include <string>

#include "text/utf8.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/record.h"

namespace kestol::url::detail {
namespace {

// Failures are views of string literals, so they stay valid after the machine is gone; host
// errors, built at run time, go through keep.
constexpr std::string_view kMissingScheme = "missing scheme";
constexpr std::string_view kMissingHost = "missing host";
constexpr std::string_view kInvalidCredentials = "missing host after credentials";
constexpr std::string_view kInvalidPort = "invalid port";
constexpr std::string_view kPortOutOfRange = "port out of range";

constexpr int kEof = -1;

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Accepts ':' or '|' after the letter, as in "c|"; the normalized form accepts ':' only.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// Segments are tested after path encoding, which leaves '%' and '.' unchanged.
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

bool is_double_dot(std::string_view s) {
  auto dot_at = [&](size_t& i) {
    if (i < s.size() && s[i] == '.') {
      i += 1;
      return true;
    }
    if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '2' &&
        (s[i + 2] == 'e' || s[i + 2] == 'E')) {
      i += 3;
      return true;
    }
    return false;
  };
  // Matches are "..", ".%2e", "%2e." and "%2e%2e" with either case of e, so any length but 2, 4 or
  // 6 fails at once.
  if (s.size() < 2 || s.size() > 6) return false;
  size_t i = 0;
  return dot_at(i) && dot_at(i) && i == s.size();
}

void shorten_path(Record& url) {
  if (url.path.empty()) return;
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  url.path.pop_back();
}

class StateMachine {
 public:
  // Keeps only views of the input and the base record; both must stay alive until run returns.
  StateMachine(std::string_view input, const Record* base) : input_(input), base_(base) {}

  std::expected<Record, Error> run() {
    const auto n = static_cast<int64_t>(input_.size());
    // Runs one step past the end so every state sees kEof; a state that decrements pointer_ has
    // the same byte read again under its new state.
    for (pointer_ = 0; pointer_ <= n; ++pointer_) {
      int c = pointer_ < n ? static_cast<unsigned char>(input_[pointer_]) : kEof;
      if (auto error = step(c)) return std::unexpected(Error{std::string(*error)});
    }
    return std::move(url_);
  }

 private:
  using Failure = std::optional<std::string_view>;

  // Indices out of range, negative ones included, read as kEof, so lookahead needs no bounds
  // check.
  int at(int64_t i) const {
    return i >= 0 && i < static_cast<int64_t>(input_.size()) ? static_cast<unsigned char>(input_[i])
                                                             : kEof;
  }
  // special_ follows the scheme only through this method.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  // The letter pair must be followed by the end or by '/', '\\', '?' or '#': "c:/x" and "c|"
  // qualify, "c:x" does not.
  bool starts_with_windows_drive_letter(int64_t p) const {
    int64_t remaining = static_cast<int64_t>(input_.size()) - p;
    if (remaining < 2 || !is_ascii_alpha(at(p)) || (at(p + 1) != ':' && at(p + 1) != '|')) {
      return false;
    }
    if (remaining == 2) return true;
    int next = at(p + 2);
    return next == '/' || next == '\\' || next == '?' || next == '#';
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  Failure step(int c) {
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          // A first byte that is no letter is read again in no_scheme.
          --pointer_;
        }
        return {};

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::file;
          } else if (special_ && base_ && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special_) {
            state_ = State::special_authority_slashes;
          } else if (at(pointer_ + 1) == '/') {
            state_ = State::path_or_authority;
            ++pointer_;
          } else {
            url_.has_opaque_path = true;
            state_ = State::opaque_path;
          }
        } else {
          buffer_.clear();
          state_ = State::no_scheme;
          // The loop's increment restarts at byte 0 in no_scheme, which never returns here, so the
          // input is re-read at most once.
          pointer_ = -1;
        }
        return {};

      case State::no_scheme:
        // Against an opaque-path base only a lone fragment can resolve.
        if (!base_ || (base_->has_opaque_path && c != '#')) return kMissingScheme;
        if (base_->has_opaque_path && c == '#') {
          set_scheme(base_->scheme);
          url_.has_opaque_path = true;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment = "";
          state_ = State::fragment;
        } else if (base_->scheme == "file") {
          state_ = State::file;
          --pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        return {};

      case State::special_relative_or_authority:
        // Two slashes begin a new authority; anything else resolves against the base.
        if (c == '/' && at(pointer_ + 1) == '/') {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        return {};

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return {};

      case State::relative:
        // Reached only via no_scheme or special_relative_or_authority, both of which require
        // base_.
        set_scheme(base_->scheme);
        if (c == '/' || (special_ && c == '\\')) {
          state_ = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = "";
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path(url_);
            state_ = State::path;
            --pointer_;
          }
        }
        return {};

      case State::relative_slash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          // A single slash keeps the base's authority but starts the path from the root.
          copy_authority_from_base();
          state_ = State::path;
          --pointer_;
        }
        return {};

      case State::special_authority_slashes:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          // Missing slashes are tolerated; ignore_slashes then skips any run of slashes or
          // backslashes.
          state_ = State::special_authority_ignore_slashes;
          --pointer_;
        }
        return {};

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        return {};

      case State::authority:
        if (c == '@') {
          // Only the last '@' ends the credentials: for "a:b@c@h" the first gives username "a" and
          // password "b", and the second appends "%40c" to the password.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username,
                           static_cast<unsigned char>(b), EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return kInvalidCredentials;
          // Rewinds so the host state re-reads the bytes after the last '@': at '/' in "u@h/", the
          // buffer "h" moves the pointer back to the '@'.
          pointer_ -= static_cast<int64_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        return {};

      case State::host:
        // Colons within brackets belong to an IPv6 literal such as "[::1]".
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return kMissingHost;
          auto host = parse_host(buffer_, !special_);
          if (!host) return keep(host.error());
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          --pointer_;
          // An empty host fails only for special schemes.
          if (special_ && buffer_.empty()) return kMissingHost;
          auto host = parse_host(buffer_, !special_);
          if (!host) return keep(host.error());
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        return {};

      case State::port:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (!buffer_.empty()) {
            uint32_t port = 0;
            // Checked per digit, so the value stays below 65535 * 10 + 10 and cannot wrap; "0080"
            // reads as 80.
            for (char d : buffer_) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return kPortOutOfRange;
            }
            auto fallback = default_port(url_.scheme);
            if (fallback && *fallback == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::path_start;
          --pointer_;
        } else {
          return kInvalidPort;
        }
        return {};

      case State::file:
        set_scheme("file");
        // The host starts empty rather than absent; a file base or the file host state may replace
        // it.
        url_.host = "";
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = "";
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // An input such as "d|/x" starts from a new drive, so it replaces the base path
            // instead of shortening it.
            if (!starts_with_windows_drive_letter(pointer_)) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state_ = State::path;
            --pointer_;
          }
        } else {
          state_ = State::path;
          --pointer_;
        }
        return {};

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(pointer_) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::path;
          --pointer_;
        }
        return {};

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The buffer stays: it becomes the path's first segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer_, !special_);
            if (!host) return keep(host.error());
            // "localhost" becomes the empty host.
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return {};

      case State::path_start:
        // For special schemes one leading slash or backslash is consumed and any other byte is
        // re-read as the first segment.
        if (special_) {
          state_ = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --pointer_;
        }
        return {};

      case State::path:
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          // slash tells whether more segments follow; only a dot segment at the end leaves an
          // empty trailing segment.
          bool slash = c == '/' || (special_ && c == '\\');
          if (is_double_dot(buffer_)) {
            shorten_path(url_);
            // "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
            if (!slash) url_.path.push_back("");
          } else if (is_single_dot(buffer_)) {
            if (!slash) url_.path.push_back("");
          } else {
            // Only a first file segment such as "c|" is normalized, to "c:".
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = "";
            state_ = State::fragment;
          }
        } else {
          // Encoding as bytes arrive keeps "%2e" as typed for the dot tests above.
          append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
        }
        return {};

      case State::opaque_path:
        if (c == '?') {
          url_.query = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        } else if (c == ' ') {
          int next = at(pointer_ + 1);
          // A space stays literal unless the next byte is '?' or '#'.
          url_.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        return {};

      case State::query:
        if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          // The rest of the query up to "#" in one go.
          size_t end = input_.find('#', static_cast<size_t>(pointer_));
          if (end == std::string_view::npos) end = input_.size();
          append_encoded(*url_.query, input_.substr(pointer_, end - pointer_),
                         special_ ? EncodeSet::special_query : EncodeSet::query);
          // The loop's increment then lands on the '#' or the end, so the query is appended in one
          // call.
          pointer_ = static_cast<int64_t>(end) - 1;
        }
        return {};

      case State::fragment:
        if (c != kEof) {
          append_encoded(*url_.fragment, input_.substr(pointer_), EncodeSet::fragment);
          // The rest of the input is the fragment; the next step sees kEof.
          pointer_ = static_cast<int64_t>(input_.size()) - 1;
        }
        return {};
    }
    return {};
  }

  // Host errors carry their own description; it is kept alive in the machine.
  std::string_view keep(const Error& error) {
    // Each host failure overwrites this slot; step returns right after filling it.
    host_error_ = error.message;
    return host_error_;
  }

  std::string_view input_;
  const Record* base_;
  Record url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  std::string host_error_;
  // Signed so it can sit at -1, which the no-scheme restart needs before the loop's increment.
  int64_t pointer_ = 0;
  bool special_ = false;
  // An '@' after the first makes the earlier one part of the credentials.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// Bytes 0x00 to 0x20 only; bytes of non-ASCII code points are above 0x7F and never stripped.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

// file counts as special, so file addresses take backslashes as separators.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<Record, Error> basic_parse(std::string_view input, const Record* base) {
  // Copies are made only when the input needs them.
  std::string replaced;
  // The lossy copy lives in `replaced` until this function returns, outlasting the state machine
  // that views it.
  if (!text::is_utf8(input)) {
    replaced = text::utf8_lossy(input);
    input = replaced;
  }
  // Leading and trailing C0 control or space are stripped; tab and newline removed throughout.
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  // A copy is made only when needed; "ht\ntp:" reads as "http:".
  if (input.find_first_of("\t\n\r") != std::string_view::npos) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input = cleaned;
  }
  // Every view the machine holds, into the input copies and the base, lives until run returns the
  // record.
  return StateMachine(input, base).run();
}

}  // namespace kestol::url::detail

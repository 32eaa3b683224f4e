/*
 * Reads JSON text into an nlohmann::json value by recursive descent. value looks at the next
 * character and hands over to object, array, string, number or a literal, all moving one shared
 * position, pos_, forward. The first failure is stored in error_ and later ones leave it alone, so
 * the result names the earliest byte that went wrong. path_ holds the keys from the top down to
 * the value being read, which lets object record the first repeated key in duplicate_ while
 * keeping only the first value given for it.
 */
#include "updater/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>
#include "text/utf8.h"

namespace kestol::updater {
namespace {

using nlohmann::json;

constexpr std::string_view NOT_JSON = "the update response is not valid JSON: {} at byte {}";
constexpr std::string_view TOO_DEEP = "the update response nests values more than {} levels deep";

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<JsonDocument, Error> read() {
    JsonDocument document;
    skip_space();
    // Every path on which value returns false sets error_ first, so here it holds the first
    // failure.
    if (!value(document.value, 0)) return std::unexpected(*error_);
    skip_space();
    // Whitespace after the value is allowed, other text is not: 1 2 fails at byte 2.
    if (pos_ != text_.size()) return fail("unexpected text after the value");
    document.duplicate = std::move(duplicate_);
    return document;
  }

 private:
  std::unexpected<Error> fail(std::string_view what) {
    // Only the first failure is stored, with pos_ at that moment as its byte; later calls return
    // it unchanged.
    if (!error_) error_ = Error{fmt::format(NOT_JSON, what, pos_)};
    return std::unexpected(*error_);
  }
  bool failed(std::string_view what) {
    fail(what);
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Returning '\0' at the end lets callers look ahead without a bounds check; no branch accepts it
  // as a token, so running out of text ends in a failure.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as tru compares unequal instead
    // of reading past the end.
    if (text_.substr(pos_, word.size()) != word) return failed("expected a value");
    pos_ += word.size();
    return true;
  }

  bool value(json& out, std::size_t depth) {
    switch (peek()) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return failed(at_end() ? "unexpected end of the text" : "expected a value");
    }
  }

  bool enter(std::size_t depth) {
    // depth counts the containers around this one, 0 at the top, so 128 nested levels pass and a
    // 129th fails. Unlike the errors from fail, this one carries no byte position.
    if (depth + 1 > MAX_JSON_NESTING) {
      if (!error_) error_ = Error{fmt::format(TOO_DEEP, MAX_JSON_NESTING)};
      return false;
    }
    return true;
  }

  bool object(json& out, std::size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;
    out = json::object();
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_space();
      if (peek() != '"') return failed("expected a key in double quotes");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (peek() != ':') return failed("expected ':' after a key");
      ++pos_;
      skip_space();
      // The key is pushed before its value is read, so a repeat found anywhere inside that value
      // is recorded with the full path.
      path_.push_back(key);
      json member;
      if (!value(member, depth + 1)) return false;
      // The check runs after the member's value is read, so a repeat nested inside that value is
      // found first: {"a":1,"a":{"b":1,"b":2}} records a, b rather than a. The first value given
      // for a key is the one kept.
      if (out.contains(key)) {
        if (!duplicate_) duplicate_ = path_;
      } else {
        out.emplace(std::move(key), std::move(member));
      }
      path_.pop_back();
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return failed("expected ',' or '}' in an object");
    }
  }

  bool array(json& out, std::size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;
    out = json::array();
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    path_.emplace_back("[]");
    while (true) {
      skip_space();
      json item;
      if (!value(item, depth + 1)) return false;
      out.push_back(std::move(item));
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        path_.pop_back();
        return true;
      }
      return failed("expected ',' or ']' in an array");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<std::uint32_t> hex4() {
    // With fewer than four characters left this fails without moving pos_; pos_ moves only after
    // all four are hex digits.
    if (text_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_digit(text_[pos_ + i]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return value;
  }

  // One well-formed UTF-8 sequence at pos_.
  bool utf8_sequence(std::string& out) {
    std::size_t length = text::utf8_sequence_length(text_, pos_);
    if (length == 0) return failed("invalid UTF-8");
    out.append(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // the opening quote
    while (true) {
      if (at_end()) return failed("a string is not closed");
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Bytes below 0x20 must come escaped; a raw tab or newline inside a string fails.
      if (c < 0x20) return failed("a control character in a string");
      if (c >= 0x80) {
        if (!utf8_sequence(out)) return false;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      char escape = peek();
      // pos_ moves past the escape letter before the switch; the default branch steps back so the
      // error names the bad letter's byte.
      ++pos_;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto code = hex4();
          if (!code) return failed("an invalid \\u escape");
          if (*code >= 0xDC00 && *code <= 0xDFFF) return failed("a lone surrogate in \\u escapes");
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return failed("a lone surrogate in \\u escapes");
            pos_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
              return failed("a lone surrogate in \\u escapes");
            }
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          // A surrogate pair arrives here already combined: D83D then DE00 give 0x10000 + (0x3D <<
          // 10) + 0x200 = 0x1F600, appended as one UTF-8 sequence.
          text::append_utf8(out, *code);
          break;
        }
        default: --pos_; return failed("an invalid escape in a string");
      }
    }
  }

  bool digits() {
    std::size_t start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool number(json& out) {
    std::size_t start = pos_;
    bool negative = peek() == '-';
    if (negative) ++pos_;
    std::size_t integer_start = pos_;
    // A leading 0 takes no more integer digits, so in 01 the 1 is left over and the read fails at
    // the next check for a separator or the end.
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return failed("expected a digit");
    }
    std::size_t integer_digits = pos_ - integer_start;
    bool integral = true;
    if (peek() == '.') {
      ++pos_;
      integral = false;
      if (!digits()) return failed("expected a digit after '.'");
    }
    long long exponent = 0;
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      integral = false;
      bool exponent_negative = peek() == '-';
      if (peek() == '+' || peek() == '-') ++pos_;
      std::size_t exponent_start = pos_;
      if (!digits()) return failed("expected a digit in an exponent");
      // The exponent stops growing at 1,000,000,000, which keeps long long from overflowing on a
      // long run of digits; an exponent that size is far past a double's range either way.
      for (std::size_t i = exponent_start; i < pos_ && exponent < 1'000'000'000; ++i) {
        exponent = exponent * 10 + (text_[i] - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // A number without a fraction or exponent is tried first as an exact 64-bit value, negatives
    // as int64 and others as uint64; one beyond that range falls through to a double.
    if (integral) {
      if (negative) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
          out = value;
          return true;
        }
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
          out = value;
          return true;
        }
      }
    }
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // Example: 1e400 has one integer digit and exponent 400, a magnitude of 401, and reads as
    // infinity. 0.5e-400 has a zero integer part, a magnitude of -400, and reads as 0.0. A leading
    // minus sign flips either result.
    if (error == std::errc::result_out_of_range) {
      // Too large when the number's order of magnitude is above zero, too small otherwise.
      bool zero_integer = integer_digits == 1 && text_[integer_start] == '0';
      long long magnitude = (zero_integer ? 0 : static_cast<long long>(integer_digits)) + exponent;
      value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
      if (negative) value = -value;
    } else if (error != std::errc() || end != last) {
      return failed("an invalid number");
    }
    out = value;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string> path_;
  std::optional<std::vector<std::string>> duplicate_;
  std::optional<Error> error_;
};

}  // namespace

std::expected<JsonDocument, Error> parse_json(std::string_view text) {
  try {
    return Reader(text).read();
  } catch (const std::exception& error) {
    // Only running out of memory can throw here.
    return std::unexpected(Error{error.what()});
  }
}

}  // namespace kestol::updater

/*
 * Builds one 256-entry table per percent-encode set at compile time, each set extending another
 * with a few extra bytes, and encodes or decodes through them. table_for maps an EncodeSet to its
 * table, and both append_encoded overloads write a marked byte as '%' followed by two upper-case
 * hex digits. percent_decode reverses this for well-formed escapes and copies everything else.
 */
#include "url/percent_encoding.h"

#include <array>

namespace kestol::url::detail {
namespace {

using Table = std::array<bool, 256>;

constexpr Table make_table(std::string_view extra, const Table* base) {
  Table table{};
  for (int b = 0; b < 256; ++b) {
    // Without a base the set is the C0 control set: bytes up to 0x1F and every byte above 0x7E,
    // which covers DEL and all non-ASCII bytes.
    table[b] = base ? (*base)[b] : (b <= 0x1F || b > 0x7E);
  }
  for (char c : extra) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr Table kC0Control = make_table("", nullptr);
constexpr Table kFragment = make_table(" \"<>`", &kC0Control);
constexpr Table kQuery = make_table(" \"#<>", &kC0Control);
constexpr Table kSpecialQuery = make_table("'", &kQuery);
constexpr Table kPath = make_table("?`{}^", &kQuery);
// Each set contains the one it is built on, so userinfo encodes everything path, query and C0
// control do.
constexpr Table kUserinfo = make_table("/:;=@[\\]|", &kPath);

const Table& table_for(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control:
      return kC0Control;
    case EncodeSet::fragment:
      return kFragment;
    case EncodeSet::query:
      return kQuery;
    case EncodeSet::special_query:
      return kSpecialQuery;
    case EncodeSet::path:
      return kPath;
    case EncodeSet::userinfo:
      return kUserinfo;
  }
  return kC0Control;
}

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Callers check is_ascii_hex first, so what remains is 'A' to 'F'.
  return c - 'A' + 10;
}

}  // namespace

bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool in_encode_set(EncodeSet set, unsigned char byte) { return table_for(set)[byte]; }

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (table_for(set)[byte]) {
    out += '%';
    // Byte 0xE2 is written "%E2", a space "%20".
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  } else {
    out += static_cast<char>(byte);
  }
}

void append_encoded(std::string& out, std::string_view input, EncodeSet set) {
  const Table& table = table_for(set);
  for (char ch : input) {
    auto byte = static_cast<unsigned char>(ch);
    if (table[byte]) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // A '%' without two hex digits after it is copied as is: "%4" and "%zz" stay, "%41" becomes
    // "A".
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace kestol::url::detail

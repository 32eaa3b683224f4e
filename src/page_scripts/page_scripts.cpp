/*
 * Fills the start marker template and escapes values as script string literals; the other scripts
 * and the app page are returned as compiled in. A compile-time check requires each of the five
 * slots to appear exactly once in the template, which the single-pass filler relies on.
 * script_string_literal walks its input one UTF-8 sequence at a time through decode_utf8. It
 * escapes quotes, backslashes and common controls by name, and writes every code point that
 * is_printable rejects in hex.
 */
#include "page_scripts/page_scripts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "page_assets.h"

namespace kestol::page_scripts {
namespace {

constexpr std::string_view APP_ORIGIN_SLOT = "__KESTOL_SLOT_APP_ORIGIN__";
constexpr std::string_view WEB_ORIGIN_SLOT = "__KESTOL_SLOT_WEB_ORIGIN__";
constexpr std::string_view START_ADDRESS_SLOT = "__KESTOL_SLOT_START_ADDRESS__";
constexpr std::string_view FRAME_MODE_SLOT = "__KESTOL_SLOT_FRAME_MODE__";
constexpr std::string_view TITLEBAR_SLOT = "__KESTOL_SLOT_TITLEBAR__";

// Written out by hand: the library's find is not a constant expression under the sanitizers.
constexpr std::size_t occurrences(std::string_view text, std::string_view token) {
  // Counts overlapping matches, so occurrences("aaa", "aa") is 2.
  std::size_t count = 0;
  for (std::size_t at = 0; at + token.size() <= text.size(); ++at) {
    std::size_t matched = 0;
    while (matched < token.size() && text[at + matched] == token[matched]) ++matched;
    if (matched == token.size()) ++count;
  }
  return count;
}

// build_start_marker takes the first match of each slot, so exactly one match per slot is
// required.
static_assert(occurrences(assets::START_MARKER_TEMPLATE, APP_ORIGIN_SLOT) == 1 &&
                  occurrences(assets::START_MARKER_TEMPLATE, WEB_ORIGIN_SLOT) == 1 &&
                  occurrences(assets::START_MARKER_TEMPLATE, START_ADDRESS_SLOT) == 1 &&
                  occurrences(assets::START_MARKER_TEMPLATE, FRAME_MODE_SLOT) == 1 &&
                  occurrences(assets::START_MARKER_TEMPLATE, TITLEBAR_SLOT) == 1,
              "scripts/start_marker.js must hold each of its five slots exactly once");

// Both ends inclusive.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Characters that would be invisible, or would break or reorder the script's text, if written
// as they are.
constexpr CodePointRange NON_PRINTABLE[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool is_printable(char32_t code_point) {
  // For example, 0x1FFFF & 0xFFFE is 0xFFFE and is rejected, while 0xFFFD & 0xFFFE is 0xFFFC and
  // goes on to the table.
  if ((code_point & 0xFFFE) == 0xFFFE) return false;  // the last two code points of every plane
  return std::none_of(std::begin(NON_PRINTABLE), std::end(NON_PRINTABLE),
                      [&](const CodePointRange& range) {
                        return range.first <= code_point && code_point <= range.last;
                      });
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The UTF-8 sequence at the start of `text`, or nothing when it is not one (overlong forms,
// surrogates and values past U+10FFFF included).
std::optional<Decoded> decode_utf8(std::string_view text) {
  // Requires non-empty text; script_string_literal only calls it with at below the value's size.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) return Decoded{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    // The lead's payload bits start the value. For the bytes C3 A9, 0xC3 & 0x1F is 3, then (3 <<
    // 6) | (0xA9 & 0x3F) is 0xE9.
    length = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    // Continuation bytes used as leads, and leads from 0xF8 up.
    return std::nullopt;
  }
  // A sequence cut off by the end of the text.
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, which is below the two-byte minimum of 0x80.
  if (code_point < smallest || code_point > 0x10FFFF) return std::nullopt;
  // UTF-16 surrogate halves are not valid code points in UTF-8.
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return std::nullopt;
  return Decoded{code_point, length};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string script_string_literal(std::string_view value) {
  std::string literal;
  literal.reserve(value.size() + 2);
  literal += '"';
  for (std::size_t at = 0; at < value.size();) {
    const auto decoded = decode_utf8(value.substr(at));
    if (!decoded) {
      // Advances by one byte, so each invalid byte gets its own replacement.
      literal += "\\u{fffd}";
      at += 1;
      continue;
    }
    const std::size_t next = at + decoded->length;
    switch (decoded->code_point) {
      case U'"': literal += "\\\""; break;
      case U'\\': literal += "\\\\"; break;
      case U'\n': literal += "\\n"; break;
      case U'\r': literal += "\\r"; break;
      case U'\t': literal += "\\t"; break;
      // The digit test looks at the raw byte after the NUL; "\0" followed by a digit would
      // otherwise read as an octal escape.
      case U'\0': literal += next < value.size() && is_digit(value[next]) ? "\\u{0}" : "\\0"; break;
      default:
        if (is_printable(decoded->code_point)) {
          // Copies the original bytes, which are already valid UTF-8, instead of encoding them
          // again.
          literal += value.substr(at, decoded->length);
        } else {
          literal += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(decoded->code_point));
        }
    }
    at = next;
  }
  literal += '"';
  return literal;
}

std::string build_start_marker(std::string_view app_origin, std::string_view web_origin_ascii,
                               std::string_view start_address, std::string_view frame_mode,
                               std::string_view titlebar_script) {
  struct Fill {
    std::string_view slot;
    std::string text;
    std::size_t at = 0;
  };
  // The title-bar text is script code, not a value, so it goes in unquoted.
  std::array<Fill, 5> fills{{
      {APP_ORIGIN_SLOT, script_string_literal(app_origin)},
      {WEB_ORIGIN_SLOT, script_string_literal(web_origin_ascii)},
      {START_ADDRESS_SLOT, script_string_literal(start_address)},
      {FRAME_MODE_SLOT, script_string_literal(frame_mode)},
      {TITLEBAR_SLOT, std::string(titlebar_script)},
  }};
  const std::string_view script = assets::START_MARKER_TEMPLATE;
  for (auto& fill : fills) fill.at = script.find(fill.slot);
  // One pass through the template, so that a value which happens to contain a slot's name is
  // never filled in turn.
  std::ranges::sort(fills, {}, &Fill::at);
  std::string filled;
  std::size_t copied = 0;
  for (const auto& fill : fills) {
    // Copies the template text between the end of the previous slot and the start of this one.
    filled += script.substr(copied, fill.at - copied);
    filled += fill.text;
    copied = fill.at + fill.slot.size();
  }
  // The rest of the template after the last slot.
  filled += script.substr(copied);
  return filled;
}

std::string_view titlebar_script() { return assets::TITLEBAR_SCRIPT; }

std::string_view drag_region_script() { return assets::DRAG_REGION_SCRIPT; }

std::string link_click_script(std::string_view open_function) {
  // Produces the asset text followed by "(open_function);", so the asset is applied as a function
  // to the given expression.
  return fmt::format("{}({});\n", assets::LINK_CLICK_SCRIPT, open_function);
}

std::string_view app_page() { return assets::APP_PAGE; }

}  // namespace kestol::page_scripts

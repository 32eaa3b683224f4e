// A strict reader of JSON text (RFC 8259) for documents that come from a server: UTF-8 only,
// nesting bounded, every key given twice anywhere remembered, and numbers too large or too small
// for a double kept as numbers rather than refused, since they may stand under keys nobody reads.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/error.h"

namespace kestol::updater {

inline constexpr std::size_t MAX_JSON_NESTING = 128;

struct JsonDocument {
  nlohmann::json value;
  // The first key that an object of the document gives twice, wherever it stands: the keys from
  // the top down to it, "[]" for an array item ({"list": [{"b": 1, "b": 2}]} gives list, [], b).
  std::optional<std::vector<std::string>> duplicate;
};

// Fails, in plain words with the byte where the text goes wrong, when `text` is not one JSON
// value, or nests arrays and objects more than MAX_JSON_NESTING deep. A number beyond the range
// of a double reads as an infinity of its sign, one too small as zero.
std::expected<JsonDocument, Error> parse_json(std::string_view text);

}  // namespace kestol::updater

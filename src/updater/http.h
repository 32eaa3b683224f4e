// One GET request through libcurl, with a fresh client each time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/cancel.h"
#include "updater/error.h"
#include "updater/settings.h"

namespace kestol::updater {

// Called with each chunk's length and the announced total length, if the server named one.
using OnChunk = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;

struct HttpResponse {
  long status = 0;
  // The whole body for a status from 200 to 299; empty for any other (its body is not read).
  std::vector<std::uint8_t> body;
};

// The text of a transfer stopped through its cancel token.
inline constexpr std::string_view TRANSFER_CANCELLED = "the update transfer was cancelled";

// Follows redirects; checks certificates and host names unless the settings' dangerous switches
// say otherwise. Fails with the HTTP client's own text.
std::expected<HttpResponse, Error> http_get(const std::string& address, std::string_view accept,
                                            const TransportSettings& transport,
                                            const OnChunk& on_chunk, const CancelToken& cancel);

// The status code and its reason phrase: "404 Not Found".
std::string status_text(long status);

// "kestol-updater/0.1.2".
std::string user_agent();

}  // namespace kestol::updater

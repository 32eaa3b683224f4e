// GET requests of the updater, through the system's HTTP client: libcurl on Linux
// (http_curl.cpp), WinHTTP on Windows (platform/win32/http_transport.cpp). Both keep the rules
// below and fail with the texts made here, so that a record reads the same on either system.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/cancel.h"
#include "updater/error.h"
#include "updater/settings.h"

namespace kestol::updater {

// Called with each chunk's length and the announced total length, if the server named one.
using OnChunk = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;

// Receives the body of a response with a status from 200 to 299, piece by piece; an error stops
// the transfer and becomes its result.
using OnBody = std::function<std::expected<void, Error>(std::span<const std::uint8_t> piece)>;

// The most a body may hold, and the error for one that holds more.
struct BodyLimit {
  std::uint64_t max_bytes;
  std::string too_large;
};

// The text of a transfer stopped through its cancel token.
inline constexpr std::string_view TRANSFER_CANCELLED = "the update transfer was cancelled";

// One GET. Follows redirects, but never from https to plain http (unless insecure transport is
// allowed); checks certificates and host names unless the settings' dangerous switches say
// otherwise. A body larger than `limit` is refused by its announced length or as it streams. A
// connection not made within the transport's connect time-out, and a request during which no
// byte arrives for its stall time-out, fail. Gives the final status; the body of any status
// outside 200 to 299 is not read. Fails with the HTTP client's own text, or with the error that
// `on_body` returned.
std::expected<long, Error> http_get(const std::string& address, std::string_view accept,
                                    const TransportSettings& transport, const BodyLimit& limit,
                                    const OnBody& on_body, const OnChunk& on_chunk,
                                    const CancelToken& cancel);

// Redirects followed for one request, at most.
inline constexpr int MAX_REDIRECTS = 10;

// "no data arrived from the server for 60 seconds; ...".
std::string stall_text(std::chrono::milliseconds stall_timeout);

// A connection (TCP, and TLS for https) not made within `limit`.
std::string connect_timeout_text(std::chrono::milliseconds limit);

// A request that took longer than the transport's `timeout` as a whole.
std::string request_timeout_text(std::chrono::milliseconds limit);

// A redirect from https to `target`, which is not https.
std::string insecure_redirect_text(std::string_view target);

// More than MAX_REDIRECTS redirects.
std::string too_many_redirects_text();
// A body that ended `missing` bytes before the length its response announced.
std::string partial_body_text(std::uint64_t missing);

// The extra trust anchor file that could not be read.
std::string ca_file_text(std::string_view path);

// The text of an HTTP client that could not be started.
inline constexpr std::string_view CLIENT_INIT_FAILED = "the HTTP client could not be started";

// Whether `headers` holds one named `name`, whatever its case.
bool has_header(const std::vector<Header>& headers, std::string_view name);

// The status code and its reason phrase: "404 Not Found".
std::string status_text(long status);

// "kestol-updater/0.1.2".
std::string user_agent();

}  // namespace kestol::updater

// What both HTTP transports share: the user agent, status texts and the texts of the failures
// that the updater's own rules cause.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "config/config.h"
#include "updater/http.h"

namespace kestol::updater {
namespace {

// Joined with config::VERSION by user_agent, giving the "name/version" form.
constexpr std::string_view SERVICE_NAME = "kestol-updater";
constexpr std::string_view CA_FILE_UNREADABLE = "the certificate file {} could not be read";
// The {:g} fields take seconds as a double, so a time-out of 60000 ms is written as 60 and one of
// 2500 ms as 2.5.
constexpr std::string_view STALLED =
    "no data arrived from the server for {:g} seconds; the transfer was given up";
constexpr std::string_view CONNECT_TIMED_OUT =
    "no connection to the server could be made within {:g} seconds; the request was given up";
constexpr std::string_view REQUEST_TIMED_OUT =
    "the request took longer than {:g} seconds; it was given up";
constexpr std::string_view INSECURE_REDIRECT =
    "the server redirected a secure (https) request to {}, which is not https; the redirect was "
    "refused";
// Filled by too_many_redirects_text with MAX_REDIRECTS, so the number in the text follows that
// constant.
constexpr std::string_view TOO_MANY_REDIRECTS = "Maximum ({}) redirects followed";
// libcurl's words for a body that ended before its announced length.
constexpr std::string_view PARTIAL_BODY = "transfer closed with {} bytes remaining to read";

// Divides in floating point so that parts of a second survive: 1500 ms gives 1.5, not 1.
double seconds(std::chrono::milliseconds duration) {
  return static_cast<double>(duration.count()) / 1000.0;
}

// Gives an empty phrase for any code not listed, which status_text takes as the sign to print the
// number alone.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace

std::string status_text(long status) {
  std::string_view reason = reason_phrase(status);
  // 404 gives "404 Not Found"; 299, which has no phrase here, gives "299".
  return reason.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
}

std::string user_agent() { return fmt::format("{}/{}", SERVICE_NAME, config::VERSION); }

std::string stall_text(std::chrono::milliseconds stall_timeout) {
  return fmt::format(STALLED, seconds(stall_timeout));
}

std::string connect_timeout_text(std::chrono::milliseconds limit) {
  return fmt::format(CONNECT_TIMED_OUT, seconds(limit));
}

std::string request_timeout_text(std::chrono::milliseconds limit) {
  return fmt::format(REQUEST_TIMED_OUT, seconds(limit));
}

std::string insecure_redirect_text(std::string_view target) {
  // An empty target, as when the redirecting response sent no Location header, is named "another
  // address".
  return fmt::format(INSECURE_REDIRECT, target.empty() ? "another address" : target);
}

std::string partial_body_text(std::uint64_t missing) { return fmt::format(PARTIAL_BODY, missing); }

std::string too_many_redirects_text() { return fmt::format(TOO_MANY_REDIRECTS, MAX_REDIRECTS); }

std::string ca_file_text(std::string_view path) { return fmt::format(CA_FILE_UNREADABLE, path); }

// Compares whole names with both sides lowered, so "accept" matches "Accept" but "Accept-Encoding"
// does not, since ranges::equal also requires equal lengths.
bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const Header& header) {
    return std::ranges::equal(header.name, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
  });
}

}  // namespace kestol::updater

// The updater's GET requests through WinHTTP, the system's HTTP client: its TLS, its certificate
// store and its proxy settings. Redirects are followed here, one hop at a time, so that the same
// rules hold as with the Linux transport and the same texts come out.
#include <windows.h>

#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/win32/text.h"
#include "updater/http.h"
#include "url/url.h"

namespace kestol::updater {
namespace {

using Clock = std::chrono::steady_clock;
using win32::narrow;
using win32::widen;

constexpr DWORD READ_PIECE = 64 * 1024;
constexpr std::size_t MAX_LOCATION = 2048;
// How often the watch looks at the cancel token and the deadlines.
constexpr std::chrono::milliseconds WATCH_STEP{50};

constexpr std::string_view NOT_HTTP = "{} is not an http or https address";
constexpr std::string_view BAD_REDIRECT =
    "the server redirected the request to {}, which is not an http or https address";
constexpr std::string_view CA_FILE_UNSUPPORTED =
    "a certificate file ({}) cannot be added to the trusted authorities on Windows; import the "
    "authority into the user's Root certificate store instead";
constexpr std::string_view CERTIFICATE_REFUSED = "the certificate of {} was refused: {}";
constexpr std::string_view UNTRUSTED_AUTHORITY =
    "it is not issued by a trusted certificate authority";
constexpr std::string_view WRONG_HOST = "it is issued for another host name";
constexpr std::string_view OUT_OF_DATE = "it has expired or is not yet valid";
constexpr std::string_view REVOKED = "it has been revoked";
constexpr std::string_view WRONG_USAGE = "it is not meant for a server";
constexpr std::string_view NOT_VALID = "it is not valid";
constexpr std::string_view SECURE_CHANNEL_FAILED =
    "the secure connection to {} could not be made: {}";
constexpr std::string_view REQUEST_FAILED = "the request to {} failed: {}";

struct InternetDeleter {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

bool is_success(DWORD status) { return status >= 200 && status <= 299; }
bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

DWORD milliseconds(std::chrono::milliseconds duration) {
  return static_cast<DWORD>(std::clamp<std::int64_t>(duration.count(), 1, 0x7fffffff));
}

// The texts of the WinHTTP codes a transfer meets most, in the program's words on every system
// (Wine's WinHTTP has no message table); others come from the system.
std::string winhttp_error_text(DWORD code) {
  std::string_view text;
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "the server's name could not be resolved"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: text = "no connection to the server could be made"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "the connection to the server was reset or ended";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "the server's response could not be read";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text = "the TLS handshake failed or the server's certificate was refused";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE: text = "the server's certificate was refused"; break;
    case ERROR_WINHTTP_OPERATION_CANCELLED: text = "the request was cancelled"; break;
    default: break;
  }
  if (!text.empty()) return fmt::format("{} (WinHTTP error {})", text, code);
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer ? buffer : L"", length);
  if (buffer) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return win32::os_error_text(code);
  return fmt::format("{} (WinHTTP error {})", narrow(message), code);
}

// Why a certificate was refused, from the flags of a secure failure or from the error itself.
std::string_view certificate_problem(DWORD error, DWORD flags) {
  if (error == ERROR_WINHTTP_SECURE_INVALID_CA || (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA))
    return UNTRUSTED_AUTHORITY;
  if (error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
      (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID))
    return WRONG_HOST;
  if (error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
      (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID))
    return OUT_OF_DATE;
  if (error == ERROR_WINHTTP_SECURE_CERT_REVOKED ||
      (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED))
    return REVOKED;
  if (error == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE ||
      (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE))
    return WRONG_USAGE;
  if (error == ERROR_WINHTTP_SECURE_INVALID_CERT ||
      (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT))
    return NOT_VALID;
  return {};
}

// What one hop learns from WinHTTP's notices: whether the connection was made (TCP, and TLS for
// https) and why a secure connection failed.
struct HopNotices {
  Clock::time_point started = Clock::now();
  DWORD stall_timeout = 0;
  std::atomic<bool> connected = false;
  std::atomic<DWORD> secure_failure = 0;
};

void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD status, void* info,
                        DWORD length) {
  auto* notices = reinterpret_cast<HopNotices*>(context);
  if (notices == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
    notices->connected = true;
    // Connected: from here on the wait for the response is bounded by the stall time-out, where
    // the handshake was bounded by the connect time-out.
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &notices->stall_timeout,
                     sizeof notices->stall_timeout);
  } else if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr &&
             length >= sizeof(DWORD)) {
    notices->secure_failure = *static_cast<const DWORD*>(info);
  }
}

// Closes the request of the current hop from another thread when the transfer is cancelled, when
// the whole request runs out of time, or when its connection is not made in time: closing the
// handle ends the call that waits on it. The request is handed to the watch while it waits and
// taken back after; whichever closes it, the other does not.
class Watch {
 public:
  enum class Reason { None, Cancelled, TimedOut, ConnectTimedOut };

  Watch(const CancelToken& cancel, std::optional<Clock::time_point> deadline)
      : cancel_(cancel),
        deadline_(deadline),
        thread_([this](std::stop_token stop) { run(stop); }) {}
  ~Watch() {
    thread_.request_stop();
    wake_.notify_all();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  void arm(HINTERNET request, const HopNotices& notices, Clock::time_point connect_deadline) {
    std::lock_guard lock(mutex_);
    request_ = request;
    notices_ = &notices;
    connect_deadline_ = connect_deadline;
  }
  // The request back, or nothing when the watch has closed it.
  HINTERNET disarm() {
    std::lock_guard lock(mutex_);
    return std::exchange(request_, nullptr);
  }
  Reason reason() {
    std::lock_guard lock(mutex_);
    return reason_;
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      wake_.wait_for(lock, WATCH_STEP);
      if (request_ == nullptr) continue;
      Clock::time_point now = Clock::now();
      if (cancel_.cancelled()) {
        reason_ = Reason::Cancelled;
      } else if (deadline_ && now >= *deadline_) {
        reason_ = Reason::TimedOut;
      } else if (!notices_->connected && now >= connect_deadline_) {
        reason_ = Reason::ConnectTimedOut;
      } else {
        continue;
      }
      WinHttpCloseHandle(std::exchange(request_, nullptr));
    }
  }

  const CancelToken& cancel_;
  const std::optional<Clock::time_point> deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  HINTERNET request_ = nullptr;
  const HopNotices* notices_ = nullptr;
  Clock::time_point connect_deadline_;
  Reason reason_ = Reason::None;
  std::jthread thread_;  // last: it starts once everything above is in place
};

// The request of one hop, handed to the watch while it lives.
class WatchedRequest {
 public:
  WatchedRequest(Watch& watch, HINTERNET request, const HopNotices& notices,
                 Clock::time_point connect_deadline)
      : watch_(watch), request_(request) {
    watch_.arm(request, notices, connect_deadline);
  }
  ~WatchedRequest() {
    if (HINTERNET back = watch_.disarm()) WinHttpCloseHandle(back);
  }
  WatchedRequest(const WatchedRequest&) = delete;
  WatchedRequest& operator=(const WatchedRequest&) = delete;
  HINTERNET get() const { return request_; }

 private:
  Watch& watch_;
  HINTERNET request_;
};

std::optional<std::wstring> query_text(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  text.resize(size / sizeof(wchar_t));
  return text;
}

std::optional<std::uint64_t> content_length(HINTERNET request) {
  auto text = query_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text) return std::nullopt;
  std::string digits = narrow(*text);
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

// One session per request, as the Linux transport makes a fresh client each time.
std::expected<Internet, Error> open_session(const TransportSettings& transport) {
  std::wstring agent = widen(user_agent());
  HINTERNET session = nullptr;
  if (transport.proxy) {
    std::wstring proxy = widen(*transport.proxy);
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                          WINHTTP_NO_PROXY_BYPASS, 0);
  } else {
    // The system's proxy settings as Windows 8.1 and later find them; before that, the ones
    // set for WinHTTP.
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
      session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    }
  }
  if (session == nullptr) return std::unexpected(Error{std::string(CLIENT_INIT_FAILED)});
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // Systems without TLS 1.3 refuse the pair.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return Internet(session);
}

struct HopResult {
  DWORD status = 0;
  std::string location;  // the Location header of a redirect
};

class Transfer {
 public:
  Transfer(const TransportSettings& transport, std::string_view accept, const BodyLimit& limit,
           const OnBody& on_body, const OnChunk& on_chunk, const CancelToken& cancel)
      : transport_(transport),
        accept_(accept),
        limit_(limit),
        on_body_(on_body),
        on_chunk_(on_chunk),
        cancel_(cancel),
        watch_(cancel, transport.timeout ? std::optional(Clock::now() + *transport.timeout)
                                         : std::nullopt) {}

  std::expected<HopResult, Error> hop(HINTERNET session, const url::Url& address);

 private:
  // The error of a failed WinHTTP call on the current hop.
  Error failure(DWORD error, const HopNotices& notices, const url::Url& address);
  std::expected<void, Error> read_body(HINTERNET request, const HopNotices& notices,
                                       const url::Url& address);

  const TransportSettings& transport_;
  std::string_view accept_;
  const BodyLimit& limit_;
  const OnBody& on_body_;
  const OnChunk& on_chunk_;
  const CancelToken& cancel_;
  Watch watch_;
};

Error Transfer::failure(DWORD error, const HopNotices& notices, const url::Url& address) {
  if (cancel_.cancelled()) return Error{std::string(TRANSFER_CANCELLED)};
  std::chrono::milliseconds connect_limit = transport_.connect_timeout;
  if (transport_.timeout) connect_limit = std::min(connect_limit, *transport_.timeout);
  switch (watch_.reason()) {
    case Watch::Reason::Cancelled: return Error{std::string(TRANSFER_CANCELLED)};
    case Watch::Reason::TimedOut: return Error{request_timeout_text(*transport_.timeout)};
    case Watch::Reason::ConnectTimedOut: return Error{connect_timeout_text(connect_limit)};
    case Watch::Reason::None: break;
  }
  // A connection still not made once its time is up failed for the time, whatever broke off
  // the handshake (Wine reports a handshake cut short as a failed one).
  if (!notices.connected && Clock::now() - notices.started >= connect_limit) {
    return Error{connect_timeout_text(connect_limit)};
  }
  // Wine passes the socket's own time-out on.
  if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) {
    if (!notices.connected) return Error{connect_timeout_text(connect_limit)};
    return Error{stall_text(transport_.stall_timeout)};
  }
  std::string host(address.host());
  std::string_view problem = certificate_problem(error, notices.secure_failure);
  if (!problem.empty()) return Error{fmt::format(CERTIFICATE_REFUSED, host, problem)};
  if (error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
    return Error{fmt::format(SECURE_CHANNEL_FAILED, host, winhttp_error_text(error))};
  }
  return Error{fmt::format(REQUEST_FAILED, host, winhttp_error_text(error))};
}

std::expected<HopResult, Error> Transfer::hop(HINTERNET session, const url::Url& address) {
  bool secure = address.scheme() == "https";
  std::wstring host = widen(address.hostname());
  INTERNET_PORT port = address.port_number().value_or(secure ? INTERNET_DEFAULT_HTTPS_PORT
                                                             : INTERNET_DEFAULT_HTTP_PORT);
  Internet connection(WinHttpConnect(session, host.c_str(), port, 0));
  if (!connection) {
    return std::unexpected(
        Error{fmt::format(REQUEST_FAILED, address.host(), winhttp_error_text(GetLastError()))});
  }
  std::wstring target = widen(fmt::format("{}{}", address.pathname(), address.search()));
  // The address is already in its normal, percent-encoded form.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (secure ? WINHTTP_FLAG_SECURE : 0);
  HINTERNET raw_request =
      WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (raw_request == nullptr) {
    return std::unexpected(
        Error{fmt::format(REQUEST_FAILED, address.host(), winhttp_error_text(GetLastError()))});
  }
  HopNotices notices;
  WatchedRequest request(watch_, raw_request, notices,
                         notices.started + transport_.connect_timeout);

  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  DWORD disabled = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
  DWORD ignored = 0;
  if (transport_.dangerous_accept_invalid_certs) {
    ignored |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
               SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  }
  if (transport_.dangerous_accept_invalid_hostnames)
    ignored |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (secure && ignored != 0) {
    WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &ignored, sizeof ignored);
  }
  DWORD connect = milliseconds(transport_.connect_timeout);
  DWORD stall = milliseconds(transport_.stall_timeout);
  if (transport_.timeout) {
    connect = std::min(connect, milliseconds(*transport_.timeout));
    stall = std::min(stall, milliseconds(*transport_.timeout));
  }
  WinHttpSetTimeouts(request.get(), static_cast<int>(connect), static_cast<int>(connect),
                     static_cast<int>(stall), static_cast<int>(stall));
  // The response's headers, and with Wine the TLS handshake as well, are waited for under this
  // one; it is the connect time-out until the connection is made (on_status).
  notices.stall_timeout = stall;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &connect,
                   sizeof connect);
  WinHttpSetStatusCallback(
      request.get(), on_status,
      WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);

  std::string headers;
  if (!has_header(transport_.headers, "Accept")) headers += fmt::format("Accept: {}\r\n", accept_);
  for (const Header& header : transport_.headers) {
    headers += fmt::format("{}: {}\r\n", header.name, header.value);
  }
  std::wstring wide_headers = widen(headers);
  if (!WinHttpSendRequest(request.get(), wide_headers.c_str(), static_cast<DWORD>(-1L),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, reinterpret_cast<DWORD_PTR>(&notices)) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return std::unexpected(failure(GetLastError(), notices, address));
  }

  HopResult result;
  DWORD size = sizeof result.status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &result.status, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(failure(GetLastError(), notices, address));
  }
  if (is_redirect(result.status)) {
    if (auto location = query_text(request.get(), WINHTTP_QUERY_LOCATION)) {
      result.location = narrow(*location).substr(0, MAX_LOCATION);
      return result;
    }
  }
  // The body of any other status is not read.
  if (!is_success(result.status)) return result;
  if (auto read = read_body(request.get(), notices, address); !read) {
    return std::unexpected(read.error());
  }
  return result;
}

std::expected<void, Error> Transfer::read_body(HINTERNET request, const HopNotices& notices,
                                               const url::Url& address) {
  std::optional<std::uint64_t> total = content_length(request);
  // One announced above the limit is refused before it is stored.
  if (total && *total > limit_.max_bytes) return std::unexpected(Error{limit_.too_large});
  std::vector<std::uint8_t> buffer(READ_PIECE);
  std::uint64_t received = 0;
  for (;;) {
    if (cancel_.cancelled()) return std::unexpected(Error{std::string(TRANSFER_CANCELLED)});
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) {
      return std::unexpected(failure(GetLastError(), notices, address));
    }
    if (available == 0) break;
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer.data(), std::min(available, READ_PIECE), &read)) {
      return std::unexpected(failure(GetLastError(), notices, address));
    }
    if (read == 0) break;
    received += read;
    if (received > limit_.max_bytes) return std::unexpected(Error{limit_.too_large});
    try {
      if (auto taken = on_body_(std::span(buffer.data(), read)); !taken) {
        return std::unexpected(taken.error());
      }
      if (on_chunk_) on_chunk_(read, total);
    } catch (const std::exception& error) {
      return std::unexpected(Error{error.what()});
    }
  }
  // A connection that ends before the announced length is a failed transfer, not a shorter body
  // (Wine's WinHTTP reports such an end as the body's end).
  if (total && received < *total)
    return std::unexpected(Error{partial_body_text(*total - received)});
  return {};
}

}  // namespace

std::expected<long, Error> http_get(const std::string& address, std::string_view accept,
                                    const TransportSettings& transport, const BodyLimit& limit,
                                    const OnBody& on_body, const OnChunk& on_chunk,
                                    const CancelToken& cancel) {
  if (!transport.ca_file.empty()) {
    return std::unexpected(Error{fmt::format(CA_FILE_UNSUPPORTED, transport.ca_file)});
  }
  auto current = url::Url::parse(address);
  if (!current || (current->scheme() != "https" && current->scheme() != "http")) {
    return std::unexpected(Error{fmt::format(NOT_HTTP, address)});
  }
  // An https request may only be redirected to https, unless plain http is allowed.
  bool secure_only =
      current->scheme() == "https" && !transport.dangerous_insecure_transport_protocol;
  auto session = open_session(transport);
  if (!session) return std::unexpected(session.error());

  Transfer transfer(transport, accept, limit, on_body, on_chunk, cancel);
  for (int redirects = 0;; ++redirects) {
    auto hop = transfer.hop(session->get(), *current);
    if (!hop) return std::unexpected(hop.error());
    if (hop->location.empty()) return static_cast<long>(hop->status);
    if (redirects == MAX_REDIRECTS) return std::unexpected(Error{too_many_redirects_text()});
    auto next = url::Url::parse(hop->location, &*current);
    if (!next || (next->scheme() != "https" && next->scheme() != "http")) {
      return std::unexpected(Error{fmt::format(BAD_REDIRECT, hop->location)});
    }
    if (secure_only && next->scheme() != "https") {
      return std::unexpected(Error{insecure_redirect_text(hop->location)});
    }
    current = std::move(*next);
  }
}

}  // namespace kestol::updater

// The updater's GET requests through libcurl, with a fresh client each time. The client and its
// TLS library are loaded by the first request, not with the program: the update task asks for
// them only a while after the window's first page is up.
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "updater/http.h"
#include "updater/runtime_library.h"

namespace kestol::updater {
namespace {

// The functions used of libcurl, and of the OpenSSL it makes its TLS connections with.
struct Curl {
  // Each pointer starts null and is filled by the bind calls in load_curl; lib() hands the set out
  // only after every bind and the global set-up succeeded, so the rest of the file calls them
  // without checks.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::SSL_CTX_get_cert_store) ssl_ctx_get_cert_store = nullptr;
  decltype(&::BIO_new_file) bio_new_file = nullptr;
  decltype(&::BIO_free) bio_free = nullptr;
  decltype(&::PEM_X509_INFO_read_bio) pem_x509_info_read_bio = nullptr;
  decltype(&::X509_STORE_add_cert) x509_store_add_cert = nullptr;
  decltype(&::X509_INFO_free) x509_info_free = nullptr;
  // The typed STACK_OF(X509_INFO) helpers are inline wrappers over these untyped stack functions,
  // so the deleter and add_trust_anchors cast the stack and call them directly.
  decltype(&::OPENSSL_sk_num) sk_num = nullptr;
  decltype(&::OPENSSL_sk_value) sk_value = nullptr;
  decltype(&::OPENSSL_sk_pop_free) sk_pop_free = nullptr;
};

// The names the libraries are installed under, for the versions whose headers this is built
// with.
static_assert(LIBCURL_VERSION_MAJOR >= 7 && LIBCURL_VERSION_MAJOR <= 8);
// libcurl 7 and 8 both install under this soname, which is why one name covers the range the
// assertion allows.
constexpr const char* CURL_LIBRARY = "libcurl.so.4";
static_assert(OPENSSL_VERSION_MAJOR == 3);
constexpr const char* SSL_LIBRARY = "libssl.so.3";
constexpr const char* CRYPTO_LIBRARY = "libcrypto.so.3";

// Opens the three libraries in order, resolves every symbol, then runs libcurl's global set-up;
// the first failure in that order is returned, so a missing libssl is reported even though libcurl
// itself opened.
std::expected<Curl, Error> load_curl() {
  auto curl = RuntimeLibrary::open(CURL_LIBRARY);
  if (!curl) return std::unexpected(curl.error());
  // libcurl needs these two itself: opening them here only finds them.
  auto ssl = RuntimeLibrary::open(SSL_LIBRARY);
  if (!ssl) return std::unexpected(ssl.error());
  auto crypto = RuntimeLibrary::open(CRYPTO_LIBRARY);
  if (!crypto) return std::unexpected(crypto.error());
  Curl api;
  // The initializer list evaluates every bind before the loop checks any, so one missing symbol
  // does not stop the others from being bound; only the first failure in list order is returned.
  for (auto bound : {
           curl->bind("curl_global_init", api.global_init),
           curl->bind("curl_easy_init", api.easy_init),
           curl->bind("curl_easy_cleanup", api.easy_cleanup),
           curl->bind("curl_easy_setopt", api.easy_setopt),
           curl->bind("curl_easy_perform", api.easy_perform),
           curl->bind("curl_easy_getinfo", api.easy_getinfo),
           curl->bind("curl_easy_strerror", api.easy_strerror),
           curl->bind("curl_slist_append", api.slist_append),
           curl->bind("curl_slist_free_all", api.slist_free_all),
           ssl->bind("SSL_CTX_get_cert_store", api.ssl_ctx_get_cert_store),
           crypto->bind("BIO_new_file", api.bio_new_file),
           crypto->bind("BIO_free", api.bio_free),
           crypto->bind("PEM_X509_INFO_read_bio", api.pem_x509_info_read_bio),
           crypto->bind("X509_STORE_add_cert", api.x509_store_add_cert),
           crypto->bind("X509_INFO_free", api.x509_info_free),
           crypto->bind("OPENSSL_sk_num", api.sk_num),
           crypto->bind("OPENSSL_sk_value", api.sk_value),
           crypto->bind("OPENSSL_sk_pop_free", api.sk_pop_free),
       }) {
    if (!bound) return std::unexpected(bound.error());
  }
  // The global set-up, once, before the first client.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return std::unexpected(Error{std::string(CLIENT_INIT_FAILED)});
  return api;
}

// Loaded by the first request; a failure stays the answer of every later one.
const std::expected<Curl, Error>& curl_library() {
  // A function-local static is initialised once, even when requests on several threads arrive
  // together, so load_curl and curl_global_init run at most once per process and a failure is
  // never retried.
  static const std::expected<Curl, Error> library = [] {
    auto loaded = load_curl();
    // A failure of the global set-up keeps its CLIENT_INIT_FAILED text as it is; a library that
    // could not be opened or a symbol that could not be bound is reworded by library_failure_text
    // with "the HTTP client" as its subject.
    if (!loaded && loaded.error().message != CLIENT_INIT_FAILED)
      return std::expected<Curl, Error>(
          std::unexpected(Error{library_failure_text("the HTTP client", loaded.error())}));
    return loaded;
  }();
  return library;
}

// Only asked for once the library has loaded.
const Curl& lib() { return *curl_library(); }

// These deleters call through lib(), so they are only valid once curl_library() has succeeded;
// http_get checks that before it creates anything they own.
struct CurlDeleter {
  void operator()(CURL* handle) const { lib().easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { lib().slist_free_all(list); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { lib().bio_free(bio); }
};
struct InfoStackDeleter {
  // Frees every X509_INFO left in the stack and then the stack itself, with the free function cast
  // to the untyped form the generic call takes.
  void operator()(STACK_OF(X509_INFO) * infos) const {
    lib().sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(infos),
                      reinterpret_cast<OPENSSL_sk_freefunc>(lib().x509_info_free));
  }
};

bool is_success(long status) { return status >= 200 && status <= 299; }

using Clock = std::chrono::steady_clock;

// The state of one request, shared by the three callbacks through their user pointer; it lives on
// http_get's stack for the whole easy_perform, and its pointer members refer to http_get's own
// arguments.
struct Transfer {
  CURL* handle = nullptr;
  const BodyLimit* limit = nullptr;
  const OnBody* on_body = nullptr;
  const OnChunk* on_chunk = nullptr;
  const CancelToken* cancel = nullptr;
  std::chrono::milliseconds stall_timeout{};
  // Set inside the callbacks and read after easy_perform returns, to tell apart the reasons a
  // transfer was stopped.
  bool started = false;
  bool stopped_for_status = false;
  bool stalled = false;
  // Counts the current chunk too, since it is added before the limit check.
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  // The last moment a byte moved in either direction (or the request began).
  Clock::time_point last_progress = Clock::now();
  // The download and upload counters libcurl reported at the previous progress call; a change in
  // either counts as progress.
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  std::optional<Error> failure;  // a failure inside a callback, reported after the transfer
  std::string location;          // the Location header of the last response that had one
};

// At the first chunk the status and the announced length are known: a body that is not wanted
// is not read, and one announced above the limit is refused before it is stored.
bool start_body(Transfer& transfer) {
  long status = 0;
  lib().easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // Returning false makes on_write return 0, which ends the transfer with CURLE_WRITE_ERROR;
  // because stopped_for_status is set, http_get then gives the status as its result rather than an
  // error.
  if (!is_success(status)) {
    transfer.stopped_for_status = true;
    return false;
  }
  // A length of -1 means none was announced; only the running count in on_write then holds the
  // limit. With max_bytes 1000 and an announced 1500, the body is refused before its first byte
  // reaches on_body.
  curl_off_t length = -1;
  lib().easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) {
    transfer.total = static_cast<std::uint64_t>(length);
    if (*transfer.total > transfer.limit->max_bytes) {
      transfer.failure = Error{transfer.limit->too_large};
      return false;
    }
  }
  return true;
}

// The second argument is unnamed because libcurl passes 1 there, so length is the byte count of
// the chunk; any return other than length ends the transfer.
std::size_t on_write(char* data, std::size_t, std::size_t length, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // http_get checks the token first after easy_perform, so this stop is reported as
  // TRANSFER_CANCELLED and not as a write error.
  if (transfer.cancel->cancelled()) return 0;
  // No exception may travel back through libcurl's C frames, so any thrown by the callbacks is
  // stored and returned after the transfer.
  try {
    if (!transfer.started) {
      transfer.started = true;
      if (!start_body(transfer)) return 0;
    }
    transfer.received += length;
    // With max_bytes 100, 90 bytes already received and a chunk of 20, the count reaches 110 and
    // the whole chunk is refused without reaching on_body.
    if (transfer.received > transfer.limit->max_bytes) {
      transfer.failure = Error{transfer.limit->too_large};
      return 0;
    }
    auto piece = std::span(reinterpret_cast<const std::uint8_t*>(data), length);
    if (auto taken = (*transfer.on_body)(piece); !taken) {
      transfer.failure = taken.error();
      return 0;
    }
    // on_chunk is optional: an empty function is skipped, and it is told only of chunks on_body
    // accepted.
    if (*transfer.on_chunk) (*transfer.on_chunk)(length, transfer.total);
  } catch (const std::exception& error) {
    transfer.failure = Error{error.what()};
    return 0;
  }
  return length;
}

// Called once per header line, line ending included, for every response of a redirect chain, so
// location ends up holding the Location of the last response that sent one.
std::size_t on_header(char* data, std::size_t, std::size_t length, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, length);
  constexpr std::string_view LOCATION = "location:";
  if (line.size() > LOCATION.size() &&
      std::ranges::equal(line.substr(0, LOCATION.size()), LOCATION, [](char a, char b) {
        // Only the header's character is lowered, since the prefix it is compared with is already
        // lower case.
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    line.remove_prefix(LOCATION.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Trailing whitespace includes the CR and LF that end the line.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
      line.remove_suffix(1);
    }
    // The value is capped at 2048 characters so the error text built from it stays bounded; an
    // empty value stays empty and is worded as "another address" later.
    transfer.location = std::string(line.substr(0, 2048));
  }
  // Returning the full length tells libcurl the line was taken; anything else would abort the
  // transfer.
  return length;
}

// Called about once a second while nothing moves, and often while bytes do.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& transfer = *static_cast<Transfer*>(user);
  // A non-zero return aborts the transfer; the cancel token and the stalled flag are checked in
  // http_get before the libcurl result, so the abort is reported by its cause.
  if (transfer.cancel->cancelled()) return 1;
  Clock::time_point now = Clock::now();
  // With a 60 second stall time-out and counters unchanged since t = 0 s, the first call at t >=
  // 60 s sets stalled; any byte moving in either direction restarts the clock.
  if (down != transfer.last_down || up != transfer.last_up) {
    transfer.last_down = down;
    transfer.last_up = up;
    transfer.last_progress = now;
  } else if (now - transfer.last_progress >= transfer.stall_timeout) {
    transfer.stalled = true;
    return 1;
  }
  return 0;
}

// Adds the certificates of the extra trust anchor file to those the client already trusts.
CURLcode add_trust_anchors(CURL*, void* ssl_context, void* user) {
  // The string comes from CURLOPT_SSL_CTX_DATA, set to the settings' ca_file, which outlives the
  // transfer.
  const auto& ca_file = *static_cast<const std::string*>(user);
  std::unique_ptr<BIO, BioDeleter> bio(lib().bio_new_file(ca_file.c_str(), "r"));
  // Both read failures return CURLE_SSL_CACERT_BADFILE, which http_get turns into ca_file_text for
  // this path.
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
      lib().pem_x509_info_read_bio(bio.get(), nullptr, nullptr, nullptr));
  if (!infos) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = lib().ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(infos.get());
  int added = 0;
  // An entry counts only if it carries a certificate and the store accepted it.
  for (int i = 0; i < lib().sk_num(stack); ++i) {
    const auto* info = static_cast<const X509_INFO*>(lib().sk_value(stack, i));
    if (info->x509 != nullptr && lib().x509_store_add_cert(store, info->x509) == 1) ++added;
  }
  // A file that parses but yields no usable certificate is treated as unreadable, not as an empty
  // addition.
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Whether the last connection got as far as it needs to carry a request: TCP for http, and the
// TLS handshake as well for https.
bool connected(CURL* curl, const std::string& address) {
  curl_off_t time = 0;
  lib().easy_getinfo(
      curl, address.starts_with("https:") ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T,
      &time);
  // A time of 0 means that stage of the connection was never reached.
  return time > 0;
}

}  // namespace

std::expected<long, Error> http_get(const std::string& address, std::string_view accept,
                                    const TransportSettings& transport, const BodyLimit& limit,
                                    const OnBody& on_body, const OnChunk& on_chunk,
                                    const CancelToken& cancel) {
  // The first request ever made is the one that loads the libraries, and a load failure is
  // returned here on every call.
  if (const auto& loaded = curl_library(); !loaded) return std::unexpected(loaded.error());
  std::unique_ptr<CURL, CurlDeleter> handle(lib().easy_init());
  if (!handle) return std::unexpected(Error{std::string(CLIENT_INIT_FAILED)});
  CURL* curl = handle.get();

  curl_slist* raw_headers = nullptr;
  // When an append fails, the list built so far is kept and only that header is lost.
  auto append_header = [&](const std::string& line) {
    if (curl_slist* grown = lib().slist_append(raw_headers, line.c_str())) raw_headers = grown;
  };
  // The default Accept is added only when the caller's headers lack one, whatever its case, so a
  // caller's own Accept replaces it.
  if (!has_header(transport.headers, "Accept")) append_header(fmt::format("Accept: {}", accept));
  for (const Header& header : transport.headers) {
    append_header(fmt::format("{}: {}", header.name, header.value));
  }
  // The list is owned only once it is complete, since each append may return a new head.
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw_headers);

  // An https request may only be redirected to https, unless plain http is allowed.
  bool secure_only =
      address.starts_with("https:") && !transport.dangerous_insecure_transport_protocol;

  Transfer transfer;
  transfer.handle = curl;
  transfer.limit = &limit;
  transfer.on_body = &on_body;
  transfer.on_chunk = &on_chunk;
  transfer.cancel = &cancel;
  transfer.stall_timeout = transport.stall_timeout;
  // libcurl fills this with a detailed message on failure; it stays in scope until the result is
  // read below.
  char error_text[CURL_ERROR_SIZE] = {};

  lib().easy_setopt(curl, CURLOPT_URL, address.c_str());
  lib().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  lib().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // With https only, a redirect to http makes libcurl fail with CURLE_UNSUPPORTED_PROTOCOL, which
  // is recognised below as a refused redirect.
  lib().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure_only ? "https" : "http,https");
  lib().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib().easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
  // libcurl copies string options, so the temporary returned by user_agent() may end with this
  // statement; the header list is not copied and lives in headers until http_get returns.
  lib().easy_setopt(curl, CURLOPT_USERAGENT, user_agent().c_str());
  lib().easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // Keeps libcurl's time-outs from relying on signals, as a program with several threads needs.
  lib().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  lib().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER,
                    transport.dangerous_accept_invalid_certs ? 0L : 1L);
  // A value of 2 makes libcurl check that the certificate names the host; 0 turns the check off.
  lib().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST,
                    transport.dangerous_accept_invalid_hostnames ? 0L : 2L);
  if (!transport.ca_file.empty()) {
    lib().easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_trust_anchors);
    lib().easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &transport.ca_file);
  }
  lib().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                    static_cast<long>(transport.connect_timeout.count()));
  if (transport.timeout) {
    lib().easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(transport.timeout->count()));
  }
  if (transport.proxy) lib().easy_setopt(curl, CURLOPT_PROXY, transport.proxy->c_str());
  lib().easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  lib().easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  lib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  lib().easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // The transfer-info callback, which carries both the stall check and cancelling, is called only
  // while progress reporting is on.
  lib().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib().easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  // Blocks until the transfer ends; every callback above runs on this thread in the meantime.
  CURLcode result = lib().easy_perform(curl);

  // The order matters: an abort by cancelling, by a callback's failure or by a stall also shows up
  // as a libcurl error code, so these causes are checked before that code.
  if (cancel.cancelled()) return std::unexpected(Error{std::string(TRANSFER_CANCELLED)});
  if (transfer.failure) return std::unexpected(*transfer.failure);
  if (transfer.stalled) return std::unexpected(Error{stall_text(transport.stall_timeout)});
  long status = 0;
  lib().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // This write error was the refusal of a body outside 200 to 299, so the status is a valid
  // answer.
  if (result == CURLE_WRITE_ERROR && transfer.stopped_for_status) return status;
  if (result != CURLE_OK) {
    if (result == CURLE_SSL_CACERT_BADFILE && !transport.ca_file.empty()) {
      return std::unexpected(Error{ca_file_text(transport.ca_file)});
    }
    // With a connect time-out of 10 s and a whole-request time-out of 5 s, a connection never made
    // is reported with 5 seconds.
    if (result == CURLE_OPERATION_TIMEDOUT && !connected(curl, address)) {
      // The limit on the whole request may have ended the connection attempt first.
      auto limit = transport.timeout ? std::min(*transport.timeout, transport.connect_timeout)
                                     : transport.connect_timeout;
      return std::unexpected(Error{connect_timeout_text(limit)});
    }
    // A time-out after the connection stood can only be the limit on the whole request.
    if (result == CURLE_OPERATION_TIMEDOUT && transport.timeout) {
      return std::unexpected(Error{request_timeout_text(*transport.timeout)});
    }
    if (result == CURLE_TOO_MANY_REDIRECTS)
      return std::unexpected(Error{too_many_redirects_text()});
    // Under https only, a 3xx status with this code is the refused redirect, named by the Location
    // captured in on_header.
    if (result == CURLE_UNSUPPORTED_PROTOCOL && secure_only && status >= 300 && status <= 399) {
      return std::unexpected(Error{insecure_redirect_text(transfer.location)});
    }
    // The error buffer is preferred because it names the particular failure; libcurl's generic
    // text for the code is the fallback when the buffer stayed empty.
    std::string text = error_text[0] != '\0' ? error_text : lib().easy_strerror(result);
    return std::unexpected(Error{std::move(text)});
  }
  // The status of the final response, after any redirects were followed.
  return status;
}

}  // namespace kestol::updater

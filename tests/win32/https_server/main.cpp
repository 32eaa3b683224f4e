// A test server for the Windows update check: serves the files of a folder over HTTPS (or plain
// HTTP without --cert) on 127.0.0.1 and a free port, and a few answers no file can give:
//
//   /redirect?to=URL   302 to URL
//   /oversize          a body of 1 MiB and one byte, with its length announced
//   /endless           a body without end and without an announced length
//   /stall             announces 4 KiB, sends 1 KiB, then nothing for ten seconds
//   /truncated         announces 4 KiB, sends 1 KiB, and closes the connection
//   /silent            takes the request and answers nothing for ten seconds
//   /slow/NAME         the file NAME in pieces of 100 bytes, 300 ms apart
//   /vanish/NAME       announces the length of the file NAME, sends its first half, and ends the
//                      server: the server is gone in the middle of the download
//
// https-test-server --root DIR --port-file FILE [--port N] [--cert PEM --key PEM] [--log FILE]
// listens on port N (a free one without it), writes its port to FILE once it listens, and each
// request to the log as a line of its path, user agent and Accept header, separated by tabs. It
// runs until a signal ends it.
//
// The port is its own: no other socket may listen on it beside the server (a second server of
// the same user given that port fails to start rather than taking half its connections). The
// server waits on a client as long as the client's own limits allow (a minute for each read and
// write): a client that is slow to go on with its handshake or to read on a busy machine is not
// cut off by the server. On standard error it notes each TLS handshake that starts, ends or
// fails, with the time since the server started, so that a failed connection explains itself.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t MEBIBYTE = 1024 * 1024;
// How long the server waits on a client to send or to take what it is sent: longer than any
// limit the clients under test keep to, so that they, not the server, give up.
constexpr time_t CLIENT_PATIENCE_SECONDS = 60;

const auto started = std::chrono::steady_clock::now();

// Notes what the TLS handshake of a connection (by its socket) does, on standard error.
void note_tls(const SSL* ssl, int where, int value) {
  const char* what = nullptr;
  std::string detail;
  if (where & SSL_CB_HANDSHAKE_START) {
    what = "handshake started";
  } else if (where & SSL_CB_HANDSHAKE_DONE) {
    what = "handshake done";
  } else if (where & SSL_CB_ALERT) {
    what = (where & SSL_CB_READ) ? "alert received" : "alert sent";
    detail =
        std::string(SSL_alert_type_string_long(value)) + " " + SSL_alert_desc_string_long(value);
  } else if ((where & SSL_CB_EXIT) && value <= 0 && !SSL_is_init_finished(ssl) &&
             SSL_want(ssl) == SSL_NOTHING) {
    what = "handshake failed";
    detail = SSL_state_string_long(ssl);
  }
  if (what == nullptr) return;
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "%.3f s: connection %d: %s%s%s\n", seconds, SSL_get_fd(ssl), what,
               detail.empty() ? "" : ": ", detail.c_str());
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A file of the root folder by its request path; nothing for a path that leaves the folder.
std::optional<fs::path> file_of(const fs::path& root, const std::string& request_path) {
  fs::path relative = fs::path(request_path).relative_path();
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  fs::path path = root / relative;
  if (!fs::is_regular_file(path)) return std::nullopt;
  return path;
}

// Waits while the client is connected, ten seconds at most.
void hold(httplib::DataSink& sink) {
  for (int i = 0; i < 100 && sink.is_writable(); ++i) std::this_thread::sleep_for(100ms);
}

// Answers the file of the root folder at `request_path` with its whole length announced, its
// body handed out by `piece`: given the body and how much of it was sent, it writes the next
// piece (false: the connection is closed). A 404 where there is no such file.
void serve_in_pieces(
    const fs::path& root, const std::string& request_path, httplib::Response& response,
    std::function<bool(const std::string&, std::size_t, httplib::DataSink&)> piece) {
  auto file = file_of(root, request_path);
  if (!file) {
    response.status = 404;
    return;
  }
  auto body = std::make_shared<std::string>(read_file(*file));
  response.set_content_provider(
      body->size(), "application/octet-stream",
      [body, piece = std::move(piece)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return piece(*body, offset, sink);
      });
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  if (!options.contains("--root") || !options.contains("--port-file")) {
    std::fputs(
        "usage: https-test-server --root DIR --port-file FILE [--port N] [--cert PEM --key PEM] "
        "[--log FILE]\n",
        stderr);
    return 2;
  }
  const fs::path root = options["--root"];
  std::unique_ptr<httplib::Server> server;
  if (options.contains("--cert")) {
    server =
        std::make_unique<httplib::SSLServer>(options["--cert"].c_str(), options["--key"].c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    std::fputs("https-test-server: the certificate or key cannot be used\n", stderr);
    return 1;
  }
  if (auto* secure = dynamic_cast<httplib::SSLServer*>(server.get())) {
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    SSL_CTX_set_info_callback(secure->ssl_context(), note_tls);
  }
  // Without SO_REUSEPORT, which the library sets by default and which would let another
  // process of the same user listen on this port too and take some of its connections.
  server->set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_read_timeout(CLIENT_PATIENCE_SECONDS);
  server->set_write_timeout(CLIENT_PATIENCE_SECONDS);
  std::mutex log_lock;
  std::ofstream log;
  if (options.contains("--log")) log.open(options["--log"], std::ios::app);

  server->Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    if (log.is_open()) {
      std::lock_guard guard(log_lock);
      log << request.path << '\t' << request.get_header_value("User-Agent") << '\t'
          << request.get_header_value("Accept") << std::endl;
    }
    const std::string& path = request.path;
    if (path == "/redirect") {
      response.status = 302;
      response.set_header("Location", request.get_param_value("to"));
    } else if (path == "/oversize") {
      response.set_content(std::string(MEBIBYTE + 1, 'x'), "application/octet-stream");
    } else if (path == "/endless") {
      response.set_chunked_content_provider(
          "application/octet-stream",
          [piece = std::string(64 * 1024, 'x')](std::size_t, httplib::DataSink& sink) {
            return sink.write(piece.data(), piece.size());
          });
    } else if (path == "/stall") {
      response.set_content_provider(4096, "application/octet-stream",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) {
                                        std::string piece(1024, 's');
                                        return sink.write(piece.data(), piece.size());
                                      }
                                      hold(sink);
                                      return false;
                                    });
    } else if (path == "/truncated") {
      response.set_content_provider(4096, "application/octet-stream",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;  // the connection is closed
                                      std::string piece(1024, 't');
                                      return sink.write(piece.data(), piece.size());
                                    });
    } else if (path == "/silent") {
      // No status line for ten seconds, far longer than the client waits.
      std::this_thread::sleep_for(10s);
      response.status = 503;
    } else if (path.starts_with("/slow/")) {
      serve_in_pieces(root, path.substr(5), response,
                      [](const std::string& body, std::size_t offset, httplib::DataSink& sink) {
                        if (offset > 0) std::this_thread::sleep_for(300ms);
                        return sink.write(body.data() + offset,
                                          std::min<std::size_t>(100, body.size() - offset));
                      });
    } else if (path.starts_with("/vanish/")) {
      serve_in_pieces(root, path.substr(7), response,
                      [](const std::string& body, std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= body.size() / 2) {
                          // The half that was written has reached the socket; the process ends
                          // with the connection open, as a server that crashes or loses its
                          // machine.
                          std::_Exit(0);
                        }
                        return sink.write(body.data() + offset, body.size() / 2 - offset);
                      });
    } else if (auto file = file_of(root, path)) {
      response.set_content(read_file(*file), path.ends_with(".json") ? "application/json"
                                                                     : "application/octet-stream");
    } else {
      response.status = 404;
    }
  });

  int port = 0;
  if (options.contains("--port")) {
    port = std::atoi(options["--port"].c_str());
    if (port <= 0 || !server->bind_to_port("127.0.0.1", port)) port = -1;
  } else {
    port = server->bind_to_any_port("127.0.0.1");
  }
  if (port <= 0) {
    std::fputs("https-test-server: cannot bind to 127.0.0.1\n", stderr);
    return 1;
  }
  {
    fs::path port_file = options["--port-file"];
    std::ofstream(fs::path(port_file).concat(".part")) << port << "\n";
    fs::rename(fs::path(port_file).concat(".part"), port_file);
  }
  server->listen_after_bind();
  return 0;
}

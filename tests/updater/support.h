// Real fixtures for the updater's tests: a temporary folder, a certificate authority and server
// certificates made with openssl, minisign keys and signatures made with minisign, HTTPS and
// HTTP servers on loopback, and a log sink that keeps every record.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "updater/settings.h"

namespace kestol::updater::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with its standard output and error captured; throws when it cannot start.
CommandResult run_command(const std::vector<std::string>& argv);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Points TMPDIR at `folder` while it lives and then puts back what was there, so that what a
// test makes under the system's temporary folder lands in a folder of its own. The world below
// is made first: made during the change, its folder would go with the test's.
class TemporaryFolderChange {
 public:
  explicit TemporaryFolderChange(const std::filesystem::path& folder);
  ~TemporaryFolderChange();
  TemporaryFolderChange(const TemporaryFolderChange&) = delete;
  TemporaryFolderChange& operator=(const TemporaryFolderChange&) = delete;

 private:
  std::optional<std::string> saved_;
};

struct ServerCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A minisign key pair made by `minisign -G -W`.
class MinisignKey {
 public:
  // Makes a key pair named `name` in `dir`.
  MinisignKey(const TempDir& dir, std::string_view name);
  // Makes a key pair named `name` in `folder`, or names the one made there earlier.
  static MinisignKey make(const std::filesystem::path& folder, std::string_view name);
  static MinisignKey made(const std::filesystem::path& folder, std::string_view name);
  // Base64 of the public-key file, as the settings carry it.
  std::string pubkey() const;
  const std::filesystem::path& pubkey_file() const { return public_; }
  // The .minisig file `minisign -S` writes for `package`; `legacy` asks for the "Ed" form.
  std::string sign(const Bytes& package, const std::string& trusted_comment,
                   bool legacy = false) const;

 private:
  MinisignKey(const std::filesystem::path& folder, std::string_view name, bool make);
  std::filesystem::path public_;
  std::filesystem::path secret_;
};

// The certificates and keys the tests share, all files of one folder. Making them is most of
// what a test process would otherwise spend (a dozen openssl and minisign runs), so a ctest run
// makes them once: the test updater.world.make writes them into a folder of the build tree,
// named to every updater test in KESTOL_UPDATER_TEST_WORLD, and updater.world.remove removes it
// after the last one. A test program started without that variable makes a world of its own.
// The certificates are valid for two days, so a world is made anew for every run.
struct World {
  // Makes the files of a world in `folder`, an existing folder, and names them.
  static World make(const std::filesystem::path& folder);
  // Names the files of the world made in `folder` earlier; throws when one is missing.
  static World made(const std::filesystem::path& folder);

  std::filesystem::path dir;
  std::filesystem::path ca_file;  // the authority the clients are told to trust
  ServerCertificate trusted;      // for 127.0.0.1 and localhost, from that authority
  ServerCertificate untrusted;    // for 127.0.0.1, from an authority nobody trusts
  ServerCertificate wrong_host;   // from the trusted authority, for another host name
  MinisignKey key;
  MinisignKey other_key;

 private:
  World(const std::filesystem::path& folder, bool make);
};
// The variable that names a world made for the whole test run.
inline constexpr const char* SHARED_WORLD_VARIABLE = "KESTOL_UPDATER_TEST_WORLD";
// The run's world when KESTOL_UPDATER_TEST_WORLD names one, else one made for this process.
const World& world();

struct Route {
  Route(int status = 200, std::string body = {},
        std::string content_type = "application/octet-stream", std::string location = {})
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        location(std::move(location)) {}
  int status;
  std::string body;
  std::string content_type;
  std::string location;  // a redirect target, with status 3xx
};

// An HTTP or HTTPS server on 127.0.0.1 and an ephemeral port, serving the routes a test sets.
class Server {
 public:
  // Plain HTTP without a certificate.
  // `port` 0 picks a free one.
  explicit Server(const ServerCertificate* certificate = &world().trusted, int port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void route(const std::string& path, Route route);
  // A handler of the test's own, for streaming responses.
  void handle(const std::string& path, httplib::Server::Handler handler);
  std::string url(std::string_view path) const;
  int port() const { return port_; }
  // The requests received for a path, with their headers.
  std::vector<httplib::Headers> requests(const std::string& path) const;
  // Every request path received, in order, and the request targets as sent.
  std::vector<std::string> paths() const;
  std::vector<std::string> targets() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> loop_ended_ = false;
  int port_ = 0;
  bool secure_;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, httplib::Server::Handler> handlers_;
  struct Received {
    std::string path;
    std::string target;
    httplib::Headers headers;
  };
  std::vector<Received> requests_;
};

// Keeps every record written while it lives.
class LogCapture {
 public:
  struct Entry {
    log::Level level;
    std::string target;
    std::string text;
    bool operator==(const Entry&) const = default;
  };
  LogCapture();
  ~LogCapture();
  std::vector<Entry> entries() const;
  std::vector<Entry> at(log::Level level) const;

 private:
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
};

// Settings of a build "windows-x86_64-nsis" at version 0.1.2 that trusts the test authority.
Settings test_settings(std::vector<std::string> endpoints, const std::string& pubkey);

}  // namespace kestol::updater::testing

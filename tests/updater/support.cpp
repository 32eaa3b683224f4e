/*
 * Implements the fixtures support.h declares by running real programs and a real server.
 * run_command starts a program with its output sent to files in a scratch folder and returns what
 * it wrote; the openssl and minisign steps go through it and throw on a nonzero exit. A World
 * either makes an authority, three server certificates and two minisign keys in a folder, or
 * checks that a world made there earlier has its files; world() builds one lazily, in the folder
 * the shared-world variable names or else in a TempDir kept until the process ends. Server records
 * each request and answers from a handler or a route under one mutex, on a listening thread
 * started by its constructor and stopped by its destructor.
 */
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "updater/minisign.h"

// Handed to posix_spawnp so the child inherits this process's environment, including PATH and any
// TMPDIR a test has set.
extern char** environ;

namespace kestol::updater::testing {
namespace {

// The message carries the program's name, its standard error and then its standard output, so a
// failing openssl or minisign run shows its own text in the test's failure.
void run_or_throw(const std::vector<std::string>& argv) {
  CommandResult result = run_command(argv);
  if (result.exit_code != 0) {
    throw std::runtime_error(argv.front() + " failed: " + result.err + result.out);
  }
}

// A key and a certificate for `subject_alt_name`, signed by the authority in `ca`/`ca_key`.
ServerCertificate make_certificate(const std::filesystem::path& dir, const std::string& name,
                                   const std::filesystem::path& ca,
                                   const std::filesystem::path& ca_key,
                                   const std::string& subject_alt_name) {
  // The certificate and key land in `dir` under `name`; the request and the extensions file are
  // left there beside them.
  ServerCertificate out{dir / (name + ".pem"), dir / (name + ".key")};
  auto request = dir / (name + ".csr");
  auto extensions = dir / (name + ".ext");
  write_file(extensions, "subjectAltName=" + subject_alt_name +
                             "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // Makes an unencrypted P-256 key (-nodes) and a signing request for it in one step.
  run_or_throw({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", out.key, "-out", request, "-subj", "/CN=" + name});
  // -CAcreateserial writes a serial file beside the authority on first use; -days 2 is the two-day
  // validity the World comment relies on.
  run_or_throw({"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
                "-CAcreateserial", "-out", out.cert, "-days", "2", "-extfile", extensions});
  return out;
}

// A self-signed authority: its certificate and key.
std::pair<std::filesystem::path, std::filesystem::path> make_authority(
    const std::filesystem::path& dir, const std::string& name) {
  auto cert = dir / (name + ".pem");
  auto key = dir / (name + ".key");
  // Self-signed, with a critical CA:TRUE and keyCertSign, which the authority needs to sign the
  // server certificates made with it.
  run_or_throw({"openssl",
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:prime256v1",
                "-nodes",
                "-keyout",
                key,
                "-out",
                cert,
                "-days",
                "2",
                "-subj",
                "/CN=" + name,
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
  return {cert, key};
}

// A file of a world made earlier; its absence means the world was not made, or not whole.
void require_file(const std::filesystem::path& file) {
  // A folder or a missing path at that name both count as absent.
  if (!std::filesystem::is_regular_file(file)) {
    throw std::runtime_error("the updater tests' shared world lacks " + file.string() +
                             "; the test updater.world.make makes it");
  }
}

}  // namespace

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  // Reads the whole file as bytes; the extra parentheses keep the first argument from being parsed
  // as a function declaration.
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // trunc drops the earlier content, so writing a shorter or altered package replaces the old one
  // entirely.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Checked after the write, so a failed open and a failed write both throw.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

CommandResult run_command(const std::vector<std::string>& argv) {
  // Output goes to files rather than pipes, so a child that writes a lot cannot stall on a full
  // pipe while this process waits for it.
  TempDir outputs;
  auto out_path = outputs / "out";
  auto err_path = outputs / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a tool that tries to read from it gets end of input instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers; the strings belong to `argv`, which outlives the spawn.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH for the program name and returns an error number rather than setting errno.
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv.front());
  int status = 0;
  // Waits again when a signal interrupts the wait, so the child is always reaped before its files
  // are read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  CommandResult result;
  // A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9) gives
  // 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700;
  // temp_directory_path follows TMPDIR, so a TemporaryFolderChange moves where this lands.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestol-updater-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

TemporaryFolderChange::TemporaryFolderChange(const std::filesystem::path& folder) {
  // Makes the world before TMPDIR changes, so a world this process makes for itself is not put in,
  // and removed with, the test's folder.
  world();
  // saved_ stays empty when TMPDIR was unset, and the destructor then unsets it instead of setting
  // it to nothing.
  if (const char* tmpdir = std::getenv("TMPDIR")) saved_ = tmpdir;
  ::setenv("TMPDIR", folder.c_str(), 1);
}

TemporaryFolderChange::~TemporaryFolderChange() {
  if (saved_) {
    ::setenv("TMPDIR", saved_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

MinisignKey::MinisignKey(const TempDir& dir, std::string_view name)
    : MinisignKey(dir.path(), name, true) {}

MinisignKey::MinisignKey(const std::filesystem::path& folder, std::string_view name, bool make)
    : public_(folder / (std::string(name) + ".pub")),
      secret_(folder / (std::string(name) + ".key")) {
  // -W makes a key without a password, so signing later needs no input; the other branch only
  // checks that both files exist.
  if (make) {
    run_or_throw({"minisign", "-G", "-W", "-p", public_, "-s", secret_});
  } else {
    require_file(public_);
    require_file(secret_);
  }
}

MinisignKey MinisignKey::make(const std::filesystem::path& folder, std::string_view name) {
  return MinisignKey(folder, name, true);
}

MinisignKey MinisignKey::made(const std::filesystem::path& folder, std::string_view name) {
  return MinisignKey(folder, name, false);
}

// The base64 covers the whole public-key file, comment line included.
std::string MinisignKey::pubkey() const { return encode_base64(read_file(public_)); }

std::string MinisignKey::sign(const Bytes& package, const std::string& trusted_comment,
                              bool legacy) const {
  TempDir scratch;
  auto file = scratch / "package";
  auto signature = scratch / "package.minisig";
  // minisign signs files, so the bytes are written to a scratch file first; the signature is read
  // back before the scratch folder goes.
  write_file(file, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
  std::vector<std::string> argv = {"minisign", "-S", "-s",      secret_, "-m",
                                   file,       "-x", signature, "-t",    trusted_comment};
  if (legacy) argv.push_back("-l");
  run_or_throw(argv);
  return read_file(signature);
}

// Each certificate path is the one make_certificate writes for that name, so the checking branch
// can test those paths without making anything.
World::World(const std::filesystem::path& folder, bool make)
    : dir(folder),
      ca_file(folder / "Kestol Test CA.pem"),
      trusted{folder / "trusted.pem", folder / "trusted.key"},
      untrusted{folder / "untrusted.pem", folder / "untrusted.key"},
      wrong_host{folder / "wrong-host.pem", folder / "wrong-host.key"},
      key(make ? MinisignKey::make(folder, "release") : MinisignKey::made(folder, "release")),
      other_key(make ? MinisignKey::make(folder, "other") : MinisignKey::made(folder, "other")) {
  if (make) {
    auto [ca, ca_key] = make_authority(dir, "Kestol Test CA");
    auto [other_ca, other_ca_key] = make_authority(dir, "Unknown CA");
    trusted = make_certificate(dir, "trusted", ca, ca_key, "IP:127.0.0.1,DNS:localhost");
    untrusted = make_certificate(dir, "untrusted", other_ca, other_ca_key, "IP:127.0.0.1");
    wrong_host = make_certificate(dir, "wrong-host", ca, ca_key, "DNS:wrong.example");
    ca_file = ca;
  } else {
    // Checks the certificates and the authority's certificate; the minisign files were already
    // checked when the keys were built, and the authorities' keys are not needed afterwards.
    for (const ServerCertificate* made : {&trusted, &untrusted, &wrong_host}) {
      require_file(made->cert);
      require_file(made->key);
    }
    require_file(ca_file);
  }
}

World World::make(const std::filesystem::path& folder) { return World(folder, true); }

World World::made(const std::filesystem::path& folder) { return World(folder, false); }

const World& world() {
  // The static is built once, on the first call, however many tests ask; an empty variable counts
  // as unset.
  static const World instance = [] {
    const char* shared = std::getenv(SHARED_WORLD_VARIABLE);
    if (shared != nullptr && *shared != '\0') return World::made(shared);
    // A static inside the lambda, so the folder lives as long as the World that names its files
    // and is removed when the process ends.
    static const TempDir own;
    return World::make(own.path());
  }();
  return instance;
}

Server::Server(const ServerCertificate* certificate, int port) : secure_(certificate != nullptr) {
  if (certificate) {
    server_ =
        std::make_unique<httplib::SSLServer>(certificate->cert.c_str(), certificate->key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // is_valid fails, for example, when the certificate or key cannot be loaded.
  if (!server_->is_valid()) throw std::runtime_error("the test server could not be set up");
  // The library gives a client 5 seconds for its TLS handshake and its request, and 5 for each
  // write of an answer. In the middle of its handshake the client checks this server's chain
  // against the system's trust store, which it loads for every connection: a third of a second
  // on a quiet machine, and handshakes of more than 2 seconds were seen under the sanitizers on
  // a fully busy one, where 5 seconds come within reach and the server would cut the client off
  // (a failed check, with no time-out of the client's to explain it). The tests' clients get
  // limits that no load comes near.
  server_->set_read_timeout(std::chrono::seconds(60));
  server_->set_write_timeout(std::chrono::seconds(60));
  // One handler for every GET path; the lookup below picks what answers.
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    httplib::Server::Handler handler;
    std::optional<Route> found;
    {
      std::lock_guard lock(mutex_);
      // Every request is recorded before the lookup, so the ones answered with 404 show up in
      // paths() too.
      requests_.push_back({request.path, request.target, request.headers});
      // The handler is copied under the lock and called after it is released, so a slow streaming
      // handler does not hold up route(), handle() or other requests.
      if (auto it = handlers_.find(request.path); it != handlers_.end()) handler = it->second;
      if (auto it = routes_.find(request.path); it != routes_.end()) found = it->second;
    }
    // A handler set for a path takes precedence over a route for the same path.
    if (handler) return handler(request, response);
    if (!found) {
      response.status = 404;
      return;
    }
    response.status = found->status;
    if (!found->location.empty()) response.set_header("Location", found->location);
    // A 204 answer carries no body.
    if (found->status != 204) response.set_content(found->body, found->content_type);
  });
  // Port 0 lets the library pick one and return it, negative on failure; a given port only reports
  // success, so it is recorded as given or as -1.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) throw std::runtime_error("the test server could not bind");
  // listen_after_bind blocks until stop(); loop_ended_ is set when it returns so that the wait
  // below also ends if the loop fails to start.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    loop_ended_ = true;
  });
  // stop() only reaches a loop that has started, so the server is not handed out before.
  while (!server_->is_running() && !loop_ended_) std::this_thread::yield();
}

// stop() makes the listening call return, which the join then waits for.
Server::~Server() {
  server_->stop();
  thread_.join();
}

void Server::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

void Server::handle(const std::string& path, httplib::Server::Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::string Server::url(std::string_view path) const {
  return (secure_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

std::vector<httplib::Headers> Server::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<httplib::Headers> out;
  for (const Received& request : requests_) {
    if (request.path == path) out.push_back(request.headers);
  }
  return out;
}

std::vector<std::string> Server::paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Received& request : requests_) out.push_back(request.path);
  return out;
}

std::vector<std::string> Server::targets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Received& request : requests_) out.push_back(request.target);
  return out;
}

LogCapture::LogCapture() {
  // The sink holds its own copies of the shared pointers and takes the mutex, since records may
  // come from other threads such as a server's.
  log::set_sink([mutex = mutex_, entries = entries_](const log::Record& record) {
    std::lock_guard lock(*mutex);
    entries->push_back({record.level, std::string(record.target), std::string(record.text)});
  });
}

// An empty sink replaces the capturing one, so nothing is written into this object after it is
// gone.
LogCapture::~LogCapture() { log::set_sink({}); }

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard lock(*mutex_);
  return *entries_;
}

std::vector<LogCapture::Entry> LogCapture::at(log::Level level) const {
  std::vector<Entry> out;
  for (const Entry& entry : entries()) {
    if (entry.level == level) out.push_back(entry);
  }
  return out;
}

// Version 0.1.2 makes a feed offering 0.1.3 newer, and app_name is the prefix of the staged update
// folders.
Settings test_settings(std::vector<std::string> endpoints, const std::string& pubkey) {
  Settings settings;
  settings.endpoints = std::move(endpoints);
  settings.verify.pubkey = pubkey;
  settings.transport.ca_file = world().ca_file.string();
  settings.build = BuildFacts{"0.1.2", "windows", "x86_64", "nsis"};
  settings.app_name = "케스톨";
  return settings;
}

}  // namespace kestol::updater::testing

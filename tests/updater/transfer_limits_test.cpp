// What a hostile or broken server can make a check or a download hold or wait for: bodies larger
// than the limits, endless bodies, servers that stall before answering or in the middle of a
// body, and redirects away from https.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>

#include "support.h"
#include "updater/http.h"
#include "updater/minisign.h"
#include "updater/updater.h"
#include "updater_steps.h"

namespace kestol::updater::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Releases the handlers a test left waiting, so that the server can stop. Shared with the
// handlers, which may outlive the test body on the server's threads.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  // Waits until the gate opens; false once it has.
  bool wait_closed(std::chrono::milliseconds step) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, step, [&] { return open; });
    return !open;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

class TransferLimitsTest : public ::testing::Test {
 protected:
  ~TransferLimitsTest() override { gate->release(); }

  bool temp_is_empty() const { return std::filesystem::is_empty(temp.path()); }

  // The cases about sizes and redirects keep the stall limit as shipped, which no load on the
  // machine reaches; only the cases about stalls shorten it.
  Settings settings() {
    Settings settings = test_settings({server.url("/feed")}, world().key.pubkey());
    settings.transport.max_package_bytes = 1024 * 1024;
    return settings;
  }
  Settings stalling_settings() {
    Settings settings = this->settings();
    settings.transport.stall_timeout = 1500ms;
    return settings;
  }

  void publish(const std::string& package_path) {
    json feed = {{"version", "0.1.3"},
                 {"url", server.url(package_path)},
                 {"signature", encode_base64(world().key.sign(bytes_of("MZ"), "version:0.1.3"))}};
    server.route("/feed", Route{200, feed.dump(), "application/json"});
  }

  // A body of `piece` repeated without end and without an announced length.
  void serve_endless(const std::string& path, std::size_t piece_size) {
    server.handle(path, [gate = gate, piece_size](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider(
          "application/octet-stream",
          [gate, piece = std::string(piece_size, 'x')](std::size_t, httplib::DataSink& sink) {
            return !gate->open && sink.write(piece.data(), piece.size());
          });
    });
  }

  // Sends `first` bytes of the body, then nothing until the gate opens.
  void serve_stalling(const std::string& path, std::size_t announced, std::size_t first) {
    server.handle(path, [=, gate = gate](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(announced, "application/octet-stream",
                             [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < first) {
                                 std::string piece(first - offset, 's');
                                 return sink.write(piece.data(), piece.size());
                               }
                               while (gate->wait_closed(100ms) && sink.is_writable()) {
                               }
                               return false;
                             });
    });
  }

  // Takes the request and answers nothing, not even a status line, until the gate opens.
  void serve_silence(const std::string& path) {
    server.handle(path, [gate = gate](const httplib::Request&, httplib::Response& r) {
      while (gate->wait_closed(100ms)) {
      }
      r.status = 503;
    });
  }

  TempDir temp;
  // Downloads go to a temporary folder of the test's own, where nothing else comes and goes.
  TemporaryFolderChange into_temp{temp.path()};
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  LogCapture records;
  Server server;
  const std::string stalled = stall_text(1500ms);
};

TEST_F(TransferLimitsTest, FeedLargerThanOneMebibyteIsRefused) {
  const std::string too_large =
      "the update feed is larger than 1 MiB, the most a feed may hold; it was not read";
  // Announced by its length, and endless without one.
  server.route("/feed", Route{200, std::string(MAX_FEED_BYTES + 1, ' '), "application/json"});
  auto announced = check(settings());
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().message, too_large);

  serve_endless("/feed", 64 * 1024);
  auto endless = check(settings());
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message, too_large);

  // Exactly at the limit is read.
  json feed = {{"version", "0.1.3"}, {"url", "https://127.0.0.1/k.exe"}, {"signature", "c2ln"}};
  std::string text = feed.dump();
  text += std::string(MAX_FEED_BYTES - text.size(), ' ');
  server.handle("/feed", {});
  server.route("/feed", Route{200, text, "application/json"});
  auto exact = check(settings());
  EXPECT_TRUE(exact) << exact.error().message;
}

TEST_F(TransferLimitsTest, PackageAboveTheLimitIsRefusedAndLeavesNothing) {
  const std::string too_large =
      "the update package is larger than 1 MiB, the most a package may hold; the download was "
      "given up";
  serve_endless("/endless.exe", 64 * 1024);
  publish("/endless.exe");
  auto endless = download(settings());
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message, too_large);

  // One byte over, announced: refused before the body is stored.
  serve_stalling("/announced.exe", 1024 * 1024 + 1, 4096);
  publish("/announced.exe");
  auto announced = download(settings());
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().message, too_large);

  EXPECT_TRUE(temp_is_empty()) << "a download folder was left behind";
}

TEST_F(TransferLimitsTest, StalledServersFailWithTheStallError) {
  // A feed that is never answered, a feed and a package that stop after 1 KiB.
  serve_silence("/feed");
  auto silent = check(stalling_settings());
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, stalled);

  serve_stalling("/feed", 4096, 1024);
  auto half_feed = check(stalling_settings());
  ASSERT_FALSE(half_feed);
  EXPECT_EQ(half_feed.error().message, stalled);

  server.handle("/feed", {});
  serve_stalling("/stalling.exe", 64 * 1024, 1024);
  publish("/stalling.exe");
  auto package = download(stalling_settings());
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message, stalled);

  serve_silence("/silent.exe");
  publish("/silent.exe");
  auto silent_package = download(stalling_settings());
  ASSERT_FALSE(silent_package);
  EXPECT_EQ(silent_package.error().message, stalled);
  EXPECT_TRUE(temp_is_empty()) << "a download folder was left behind";
}

TEST_F(TransferLimitsTest, SlowButMovingDownloadIsNeverCut) {
  // Twenty pieces, 300 ms apart: longer than the stall limit in all, but never a pause near it,
  // even on a machine so busy that a piece comes late.
  const Bytes package = [] {
    Bytes bytes(20 * 100, 'm');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
  }();
  server.handle(
      "/slow.exe", [&package, gate = gate](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(
            package.size(), "application/octet-stream",
            [&package, gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset > 0 && !gate->wait_closed(300ms)) return false;
              return sink.write(reinterpret_cast<const char*>(package.data()) + offset, 100);
            });
      });
  json feed = {{"version", "0.1.3"},
               {"url", server.url("/slow.exe")},
               {"signature", encode_base64(world().key.sign(package, "version:0.1.3"))}};
  server.route("/feed", Route{200, feed.dump(), "application/json"});
  Settings patient = settings();
  patient.transport.stall_timeout = 4s;
  auto staged = download(patient);
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(read_file(staged->package_path()), std::string(package.begin(), package.end()));
}

TEST_F(TransferLimitsTest, ConnectionThatIsNeverCompletedFailsAtTheConnectTimeOut) {
  // A listener that accepts at the TCP level and never speaks TLS.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  Settings settings = test_settings(
      {fmt::format("https://127.0.0.1:{}/feed", ntohs(address.sin_port))}, world().key.pubkey());
  settings.transport.connect_timeout = 1000ms;
  settings.transport.stall_timeout = 60s;
  auto result = check(settings);
  close(listener);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "no connection to the server could be made within 1 seconds; the request was given up");
}

TEST_F(TransferLimitsTest, RedirectFromHttpsToHttpIsRefusedWithTheReason) {
  Server plain(nullptr);
  plain.route("/kestol.exe", Route{200, "MZ"});
  server.route("/to-http", Route{302, "", "text/plain", plain.url("/kestol.exe")});
  publish("/to-http");
  auto result = download(settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the server redirected a secure (https) request to " +
                                        plain.url("/kestol.exe") +
                                        ", which is not https; the redirect was refused");
  EXPECT_TRUE(plain.paths().empty());
}

}  // namespace
}  // namespace kestol::updater::testing

// The updater on Windows, through WinHTTP, against real HTTPS servers on loopback (a program of
// the build machine; update_check.sh starts them, makes the feeds and signs the packages). The
// test authority is in the Root store of the run's Wine prefix; the untrusted server's authority
// is not.
//
// Set by update_check.sh:
//   KESTOL_TEST_TRUSTED    https://127.0.0.1:PORT, a certificate from the trusted authority
//   KESTOL_TEST_UNTRUSTED  https://127.0.0.1:PORT, a certificate from an unknown authority
//   KESTOL_TEST_PLAIN      http://127.0.0.1:PORT
//   KESTOL_TEST_PUBKEY     base64 of the release key's .pub file
//   KESTOL_TEST_PACKAGE    the package that feed.json offers, to compare with the download
//   KESTOL_TEST_PLAIN_LOG  the request paths the plain server received
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/http.h"
#include "updater/updater.h"
#include "updater_steps.h"

namespace kestol::updater {
namespace {

using namespace std::chrono_literals;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

Settings settings_for(const std::string& endpoint) {
  Settings settings;
  settings.endpoints = {endpoint};
  settings.verify.pubkey = environment("KESTOL_TEST_PUBKEY");
  settings.build = BuildFacts{"0.1.2", "windows", "x86_64", "nsis"};
  settings.app_name = "Kestol";
  settings.transport.stall_timeout = 1500ms;
  return settings;
}

using testing::check;
using testing::download;

const std::string trusted = environment("KESTOL_TEST_TRUSTED");

TEST(UpdateCheckTest, FeedAndPackageArriveFromATrustedServerAndVerify) {
  auto updater = obtain(settings_for(trusted + "/feed.json"));
  ASSERT_TRUE(updater) << updater.error().message;
  auto update = updater->check();
  ASSERT_TRUE(update) << update.error().message;
  ASSERT_TRUE(*update);
  EXPECT_EQ((*update)->version, "0.1.3");
  EXPECT_EQ((*update)->platform, "windows-x86_64-nsis");
  auto staged = updater->download(**update);
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(read_file(kestol::system::utf8(staged->package_path())),
            read_file(environment("KESTOL_TEST_PACKAGE")));
  auto verified = staged->verify();
  EXPECT_TRUE(verified) << verified.error().message;
}

TEST(UpdateCheckTest, CertificateOfAnUnknownAuthorityIsRefused) {
  // The same server program as the trusted one, with a certificate of another authority. Wine
  // reports the refused chain as a failed handshake; Windows names the reason ("the certificate
  // of ... was refused: it is not issued by a trusted certificate authority").
  std::string untrusted = environment("KESTOL_TEST_UNTRUSTED");
  auto result = check(settings_for(untrusted + "/feed.json"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "the secure connection to " + untrusted.substr(std::string("https://").size()) +
                " could not be made: the TLS handshake failed or the server's certificate was "
                "refused (WinHTTP error 12157)");
}

TEST(UpdateCheckTest, RedirectFromHttpsToHttpIsRefusedWithItsTarget) {
  std::string target = environment("KESTOL_TEST_PLAIN") + "/package.exe";
  auto result = download(settings_for(trusted + "/redirect.json"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the server redirected a secure (https) request to " + target +
                                        ", which is not https; the redirect was refused");
  EXPECT_EQ(read_file(environment("KESTOL_TEST_PLAIN_LOG")), "");
}

TEST(UpdateCheckTest, BodiesAboveTheLimitsAreRefused) {
  const std::string feed_too_large =
      "the update feed is larger than 1 MiB, the most a feed may hold; it was not read";
  const std::string package_too_large =
      "the update package is larger than 1 MiB, the most a package may hold; the download was "
      "given up";
  // Announced by its length, and endless without one.
  for (std::string_view path : {"/oversize", "/endless"}) {
    auto feed = check(settings_for(trusted + std::string(path)));
    ASSERT_FALSE(feed) << path;
    EXPECT_EQ(feed.error().message, feed_too_large) << path;
  }
  for (std::string_view feed : {"/oversize.json", "/endless.json"}) {
    Settings settings = settings_for(trusted + std::string(feed));
    settings.transport.max_package_bytes = 1024 * 1024;
    auto package = download(settings);
    ASSERT_FALSE(package) << feed;
    EXPECT_EQ(package.error().message, package_too_large) << feed;
  }
}

TEST(UpdateCheckTest, StalledServersFailWithTheStallError) {
  for (std::string_view path : {"/silent", "/stall"}) {
    auto feed = check(settings_for(trusted + std::string(path)));
    ASSERT_FALSE(feed) << path;
    EXPECT_EQ(feed.error().message, stall_text(1500ms)) << path;
  }
  auto package = download(settings_for(trusted + "/stall.json"));
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message, stall_text(1500ms));
}

TEST(UpdateCheckTest, ConnectionClosedBeforeTheAnnouncedLengthFails) {
  // 1 KiB of the 4 KiB announced, then the server closes the connection: neither a feed nor a
  // package is taken for a shorter body.
  const std::string closed = "transfer closed with 3072 bytes remaining to read";
  auto feed = check(settings_for(trusted + "/truncated"));
  ASSERT_FALSE(feed);
  EXPECT_EQ(feed.error().message, closed);
  auto package = download(settings_for(trusted + "/truncated.json"));
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message, closed);
}

TEST(UpdateCheckTest, SlowButMovingDownloadIsNeverCut) {
  // Twenty pieces 300 ms apart: six seconds in all, never a pause near the stall limit.
  Settings settings = settings_for(trusted + "/slow.json");
  settings.transport.stall_timeout = 4s;
  auto staged = download(settings);
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(staged->package_size(), 2000u);
}

TEST(UpdateCheckTest, ConnectionThatIsNeverCompletedFailsAtTheConnectTimeOut) {
  // A listener that accepts at the TCP level and never speaks TLS.
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  Settings settings =
      settings_for("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/feed.json");
  settings.transport.connect_timeout = 1000ms;
  settings.transport.stall_timeout = 60s;
  auto started = std::chrono::steady_clock::now();
  auto result = check(settings);
  auto waited = std::chrono::steady_clock::now() - started;
  closesocket(listener);
  WSACleanup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "no connection to the server could be made within 1 seconds; the request was given up");
  // Well before the stall limit: the connect time-out ended it.
  EXPECT_LT(waited, 30s);
}

}  // namespace
}  // namespace kestol::updater

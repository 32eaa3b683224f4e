// The package request and the verification after it, against servers on loopback and packages
// signed by minisign.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <nlohmann/json.hpp>
#include <utility>

#include "support.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace kestol::updater::testing {
namespace {

using Level = log::Level;
using json = nlohmann::json;

// Fills the package with a fixed pseudo-random sequence, so every run serves the same bytes. Each
// byte takes the top eight bits of the running state, because the low bits of this kind of
// recurrence repeat quickly. The first two bytes are then forced to 'M','Z', the head that
// package_kind_of takes for an executable installer.
Bytes make_package(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 0x2545F491;
  for (auto& byte : bytes) {
    state = state * 1664525 + 1013904223;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  bytes[0] = 'M';
  bytes[1] = 'Z';
  return bytes;
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class DownloadTest : public ::testing::Test {
 protected:
  // Publishes a feed offering `version` at `package_url`, signed with `signature_file`.
  void publish(const std::string& package_url, const std::string& signature_file,
               std::string_view version = "0.1.3") {
    // The feed carries the signature file base64-encoded. Each call re-registers "/feed", so the
    // latest publish is what the next check sees.
    json feed = {
        {"version", version}, {"url", package_url}, {"signature", encode_base64(signature_file)}};
    server.route("/feed", Route{200, feed.dump(), "application/json"});
  }

  // Checks (expecting an update) and downloads it.
  std::expected<Bytes, Error> fetch(Settings settings, const OnChunk& on_chunk = {},
                                    const OnDone& on_done = {}) {
    // Runs the whole client path in order: obtain, check, download, then read the staged file
    // back. Any failure is returned as the error of the step that failed.
    auto updater = obtain(std::move(settings));
    if (!updater) return std::unexpected(updater.error());
    auto update = updater->check();
    if (!update) return std::unexpected(update.error());
    // A check that succeeds but offers nothing counts as a failure here, because every caller
    // expects an update.
    if (!*update) return std::unexpected(Error{"no update offered"});
    // Kept so tests can verify the downloaded bytes against the same descriptor afterwards.
    descriptor = **update;
    auto downloaded = updater->download(descriptor, on_chunk, on_done);
    if (!downloaded) return std::unexpected(downloaded.error());
    staged.emplace(std::move(*downloaded));
    // The result is read from the staged file on disk, so the tests compare what was written, not
    // only what arrived.
    return bytes_of(read_file(staged->package_path()));
  }
  std::expected<Bytes, Error> fetch() { return fetch(settings()); }
  // The feed points at the loopback server, and only world().key's public key is trusted.
  // Signatures from other_key must therefore fail.
  Settings settings() { return test_settings({server.url("/feed")}, world().key.pubkey()); }

  LogCapture records;
  // At 300 KiB and more, the transfer reaches the chunk callback more than once, which the first
  // test requires.
  const Bytes package = make_package(300 * 1024 + 17);
  Server server;
  UpdateDescriptor descriptor;
  // Set only after a download succeeds; until then it stays empty.
  std::optional<StagedUpdate> staged;
};

TEST_F(DownloadTest, DownloadsAndVerifiesBothSignatureForms) {
  // Runs once with the current signature form and once with the legacy one; both must verify.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    server.route("/kestol.exe", Route{200, as_text(package)});
    // The trusted comment's version matches the feed's default "0.1.3"; a mismatch would be
    // refused, as the next test shows.
    publish(server.url("/kestol.exe"), world().key.sign(package, "version:0.1.3", legacy));

    std::size_t received = 0;
    int chunks = 0;
    bool done_after_chunks = false;
    std::vector<std::optional<std::uint64_t>> totals;
    auto downloaded = fetch(
        settings(),
        [&](std::size_t length, std::optional<std::uint64_t> total) {
          received += length;
          ++chunks;
          totals.push_back(total);
        },
        [&] { done_after_chunks = received == package.size(); });
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_EQ(*downloaded, package);
    EXPECT_GT(chunks, 1);
    EXPECT_TRUE(done_after_chunks);
    // Each progress call reports the full size as the total, not only the first.
    for (const auto& total : totals) EXPECT_EQ(total, package.size());
    // What was staged verifies again before it is installed.
    EXPECT_TRUE(verify(*downloaded, descriptor));
    auto verified = staged->verify();
    EXPECT_TRUE(verified) << verified.error().message;
  }
  auto requests = server.requests("/kestol.exe");
  // Guards the [0] index below; the header lookups assume both headers are present.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].find("Accept")->second, "application/octet-stream");
  EXPECT_EQ(requests[0].find("User-Agent")->second, "kestol-updater/0.1.2");
  // An https package address must draw no warning at all.
  EXPECT_TRUE(records.at(Level::Warn).empty());
}

TEST_F(DownloadTest, RefusesPackagesThatDoNotVerify) {
  std::string good = world().key.sign(package, "timestamp:1\tversion:0.1.3");
  std::string tampered_comment = good;
  // 13 is the length of "version:0.1.3" (8 + 5). The edit changes only the trusted comment,
  // leaving the package and its signature untouched.
  tampered_comment.replace(tampered_comment.find("version:0.1.3"), 13, "version:0.1.9");
  Bytes tampered = package;
  // Flips a single bit in the middle byte; that alone must make verification fail.
  tampered[package.size() / 2] ^= 0x40;

  struct Case {
    std::string name;
    Bytes served;
    std::string signature_file;
    bool require_signed_version;
    std::string error;
  };
  const Case cases[] = {
      {"signed with another key", package, world().other_key.sign(package, "version:0.1.3"), false,
       "The signature was created with a different key than the one provided"},
      {"tampered package", tampered, good, false, "The signature verification failed"},
      {"tampered package, legacy", tampered, world().key.sign(package, "version:0.1.3", true),
       false, "The signature verification failed"},
      {"tampered trusted comment", package, tampered_comment, false,
       "The signature verification failed"},
      {"signed for another version", package, world().key.sign(package, "version:0.1.4"), false,
       "The update was signed for version 0.1.4 but the update endpoint announced version 0.1.3. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"signed version required", package, world().key.sign(package, "timestamp:1"), true,
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
       "`requireSignedVersion`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/kestol.exe", Route{200, as_text(c.served)});
    publish(server.url("/kestol.exe"), c.signature_file);
    Settings settings = this->settings();
    // Only the last case turns this on; its signature has a timestamp but no version.
    settings.verify.require_signed_version = c.require_signed_version;
    auto downloaded = fetch(settings);
    ASSERT_FALSE(downloaded);
    // The message is compared in full, so changing any wording breaks these cases.
    EXPECT_EQ(downloaded.error().message, c.error);
  }
}

TEST_F(DownloadTest, AcceptsTheSignedVersionWithLeadingVOrNone) {
  server.route("/kestol.exe", Route{200, as_text(package)});
  // The first comment has a leading "v" before the version. The second has no version field at all
  // and passes because require_signed_version is left as test_settings sets it.
  for (std::string comment : {"version:v0.1.3", "timestamp:1\tfile:kestol.exe\thashed"}) {
    SCOPED_TRACE(comment);
    publish(server.url("/kestol.exe"), world().key.sign(package, comment));
    auto downloaded = fetch();
    EXPECT_TRUE(downloaded) << downloaded.error().message;
  }
}

TEST_F(DownloadTest, HttpPackageAddressDrawsOneWarningAndIsStillDownloaded) {
  // Built with nullptr, this server serves plain http, as the expected warning below shows.
  Server plain(nullptr);
  plain.route("/kestol.exe", Route{200, as_text(package)});
  publish(plain.url("/kestol.exe"), world().key.sign(package, "version:0.1.3"));
  auto downloaded = fetch();
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(*downloaded, package);
  // Exactly one warning is expected, with this logger name and text.
  EXPECT_EQ(records.at(Level::Warn),
            (std::vector<LogCapture::Entry>{{Level::Warn, "kestol_updater",
                                             "the update download URL " + plain.url("/kestol.exe") +
                                                 " does not use the `https` protocol"}}));
}

TEST_F(DownloadTest, FailsWithTheStatusOfAMissingPackage) {
  for (auto [status, text] :
       {std::pair{404, "404 Not Found"}, {500, "500 Internal Server Error"}, {410, "410 Gone"}}) {
    server.route("/kestol.exe", Route{status, "nothing here"});
    publish(server.url("/kestol.exe"), world().key.sign(package, "version:0.1.3"));
    auto downloaded = fetch();
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message,
              fmt::format("`Download request failed with status: {}`", text));
  }
}

TEST_F(DownloadTest, FollowsRedirectsButNotFromHttpsToHttp) {
  Server plain(nullptr);
  plain.route("/kestol.exe", Route{200, as_text(package)});
  server.route("/kestol.exe", Route{200, as_text(package)});
  // A 302 from the https server to its own package must be followed.
  server.route("/latest", Route{302, "", "text/plain", server.url("/kestol.exe")});
  server.route("/to-http", Route{302, "", "text/plain", plain.url("/kestol.exe")});
  std::string signature = world().key.sign(package, "version:0.1.3");

  publish(server.url("/latest"), signature);
  auto downloaded = fetch();
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(*downloaded, package);

  publish(server.url("/to-http"), signature);
  EXPECT_FALSE(fetch());
  // The plain server saw no request at all, so the redirect to http is refused before it is
  // followed.
  EXPECT_TRUE(plain.paths().empty());
}

TEST_F(DownloadTest, CancelFromAnotherThreadStopsATransferInFlight) {
  // The package's first chunk is sent at once; the rest is held back until the test ends. The
  // state outlives the test body, since the server's thread may still be holding it.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  // The shared_ptr is copied into the handler, so the gate lives as long as the server thread
  // needs it, even after the test body returns.
  auto gate = std::make_shared<Gate>();
  server.handle("/slow.exe", [gate, this](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        package.size(), "application/octet-stream",
        [gate, data = package.data()](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The first call writes 4096 bytes at once. Later calls send nothing, which keeps the
          // transfer open.
          if (offset == 0) return sink.write(reinterpret_cast<const char*>(data), 4096);
          std::unique_lock lock(gate->mutex);
          // Waits at most 50 ms per call, so the provider keeps returning to check for release.
          gate->changed.wait_for(lock, std::chrono::milliseconds(50),
                                 [&] { return gate->released; });
          // Returning false ends the response; this happens once the test releases the gate or the
          // client has gone away.
          return !gate->released && sink.is_writable();
        });
  });
  publish(server.url("/slow.exe"), world().key.sign(package, "version:0.1.3"));
  auto updater = obtain(settings());
  ASSERT_TRUE(updater);
  auto update = updater->check();
  ASSERT_TRUE(update && *update);

  CancelToken cancel;
  std::promise<void> first_chunk;
  bool chunk_seen = false;
  auto download = std::async(std::launch::async, [&] {
    return updater->download(
        **update,
        [&](std::size_t, std::optional<std::uint64_t>) {
          // std::exchange ensures set_value runs only once, since a second call on the same
          // promise would throw.
          if (!std::exchange(chunk_seen, true)) first_chunk.set_value();
        },
        {}, cancel);
  });
  // Cancels only after data has arrived, so the cancel hits a transfer that is already in flight.
  first_chunk.get_future().wait();
  cancel.cancel();
  auto result = download.get();
  {
    std::lock_guard lock(gate->mutex);
    gate->released = true;
  }
  gate->changed.notify_all();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, TRANSFER_CANCELLED);
}

}  // namespace
}  // namespace kestol::updater::testing

// kestol-release, run as its users run it: outputs and exit statuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "support.h"
#include "updater/minisign.h"

namespace kestol::updater::testing {
namespace {

using json = nlohmann::json;

// Runs the built tool from the path KESTOL_RELEASE_TOOL, put in front as the program to run, and
// returns its exit status and both output streams as run_command collects them.
CommandResult release_tool(std::vector<std::string> args) {
  args.insert(args.begin(), KESTOL_RELEASE_TOOL);
  return run_command(args);
}

class ReleaseToolTest : public ::testing::Test {
 protected:
  // The constructor body runs after every member below is initialised, so dir, the file paths and
  // server all exist here. The signature is the prehashed form with a version field, which check
  // and verify compare with the announced version. /feed gets no route until a test publishes one.
  ReleaseToolTest() {
    write_file(package_file, std::string(package.begin(), package.end()));
    write_file(signature_file, world().key.sign(package, "timestamp:1\tversion:0.1.3"));
    server.route("/kestol.exe", Route{200, std::string(package.begin(), package.end())});
  }

  // The options of check and fetch for the test server's feed.
  std::vector<std::string> feed_options(std::string_view command) {
    // The target, arch and bundle options make the platform windows-x86_64-nsis, the key that the
    // map-form case publishes. The CA file is the world's, which the test server's certificate
    // must chain to.
    return {std::string(command),
            "--endpoint",
            server.url("/feed"),
            "--pubkey-file",
            world().key.pubkey_file(),
            "--cafile",
            world().ca_file,
            "--target",
            "windows",
            "--arch",
            "x86_64",
            "--bundle",
            "nsis"};
  }

  // Serves the document `kestol-release feed` prints for these arguments.
  void publish_with_tool(std::vector<std::string> extra) {
    // An ASSERT failure here returns only from this helper, so the calling test carries on with
    // the feed route unset or left from an earlier publish.
    std::vector<std::string> args = {
        "feed",        "--version", "0.1.3", "--url", server.url("/kestol.exe"), "--signature-file",
        signature_file};
    args.insert(args.end(), extra.begin(), extra.end());
    CommandResult feed = release_tool(args);
    ASSERT_EQ(feed.exit_code, 0) << feed.err;
    // Each publish replaces the route, so each case of a loop sees only its own document.
    server.route("/feed", Route{200, feed.out, "application/json"});
  }

  // dir must be declared before package_file and signature_file, which are initialised from it in
  // declaration order.
  TempDir dir;
  const Bytes package = bytes_of("MZ the installer of 0.1.3\n");
  const std::filesystem::path package_file = dir / "kestol-0.1.3.exe";
  const std::filesystem::path signature_file = dir / "kestol-0.1.3.exe.minisig";
  Server server;
};

// --current is not passed, yet the check reports 0.1.2 as the current version. The flat form has
// no platform and reports null, while the map form reports the key that matched the target
// options.
TEST_F(ReleaseToolTest, FeedPrintsDocumentsTheCheckAccepts) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::optional<std::string> platform;
  };
  const Case cases[] = {
      {"flat form", {"--notes", "고침", "--pub-date", "2024-05-01T12:00:00+09:00"}, std::nullopt},
      {"map form",
       {"--platform", "windows-x86_64-nsis", "--platform", "linux-x86_64"},
       "windows-x86_64-nsis"},
  };
  // Both cases run on one fixture, so the second publish overwrites the first feed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish_with_tool(c.extra);
    CommandResult check = release_tool(feed_options("check"));
    ASSERT_EQ(check.exit_code, 0) << check.err;
    json update = json::parse(check.out);
    EXPECT_EQ(update["version"], "0.1.3");
    EXPECT_EQ(update["current_version"], "0.1.2");
    EXPECT_EQ(update["url"], server.url("/kestol.exe"));
    // The feed carries the signature as base64 of the whole .minisig text, the form
    // verify_signature takes.
    EXPECT_EQ(update["signature"], encode_base64(read_file(signature_file)));
    EXPECT_EQ(update["platform"], c.platform ? json(*c.platform) : json(nullptr));
  }
}

// The errors name the document's fields, version and pub_date, not the options; a refused value
// exits 1 with nothing on standard output.
TEST_F(ReleaseToolTest, FeedRefusesWhatTheProgramWouldRefuse) {
  for (auto [option, value, error] :
       {std::tuple{"--version", "0.1",
                   "invalid value for `version`: unexpected end of input "
                   "while parsing patch version number"},
        {"--pub-date", "tomorrow",
         "invalid value for `pub_date`: expected a 4-digit year at byte 0"}}) {
    std::vector<std::string> args = {
        "feed",        "--version", "0.1.3", "--url", server.url("/kestol.exe"), "--signature-file",
        signature_file};
    // A bad version replaces the value after --version, so that option still appears once; the
    // pub-date case appends its option instead.
    if (std::string_view(option) == "--version") {
      args[2] = value;
    } else {
      args.insert(args.end(), {option, value});
    }
    CommandResult feed = release_tool(args);
    EXPECT_EQ(feed.exit_code, 1);
    EXPECT_EQ(feed.err, std::string(error) + "\n");
    EXPECT_EQ(feed.out, "");
  }
}

// With --current equal to the published 0.1.3 there is no newer release, which is success, with
// "no update" on standard output.
TEST_F(ReleaseToolTest, CheckAnswersNoUpdateOrTheError) {
  publish_with_tool({});
  std::vector<std::string> current = feed_options("check");
  current.insert(current.end(), {"--current", "0.1.3"});
  CommandResult none = release_tool(current);
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "no update\n");

  // A 500 answer is reported with a general message on standard error, without the status code.
  server.route("/feed", Route{500});
  CommandResult failed = release_tool(feed_options("check"));
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Could not fetch a valid release JSON from the remote\n");
}

// rest holds the url and signature fields every body shares, and entry wraps them as one platform
// entry.
TEST_F(ReleaseToolTest, CheckRefusesEveryKeyGivenTwice) {
  const std::string signature = encode_base64(read_file(signature_file));
  const std::string rest =
      fmt::format(R"("url": "{}", "signature": "{}")", server.url("/kestol.exe"), signature);
  const std::string entry = "{" + rest + "}";
  struct Case {
    std::string body;
    std::string error;
  };
  // The expected message names the first duplicate in document order, as a path. extra.a comes
  // before the repeated version, url or platform, and list[].b marks a key inside an array
  // element. With no nested duplicate, a repeated top-level key and a repeated platform key each
  // get their own message.
  const Case cases[] = {
      {R"({"extra": {"a": 1, "a": 2}, "version": "0.1.3", "version": "9.9.9", )" + rest + "}",
       "duplicate field `extra.a`"},
      {R"({"extra": {"a": 1, "a": 2}, "version": "0.1.3", )" + rest +
           R"(, "url": "https://127.0.0.1/other.exe"})",
       "duplicate field `extra.a`"},
      {R"({"extra": {"a": 1, "a": 2}, "version": "0.1.3", "platforms": {"windows-x86_64-nsis": )" +
           entry + R"(, "windows-x86_64-nsis": )" + entry + "}}",
       "duplicate field `extra.a`"},
      {R"({"list": [{"b": 1, "b": 2}], "version": "0.1.3", "version": "9.9.9", )" + rest + "}",
       "duplicate field `list[].b`"},
      {R"({"version": "0.1.3", "version": "9.9.9", )" + rest + "}", "duplicate field `version`"},
      {R"({"version": "0.1.3", "platforms": {"windows-x86_64-nsis": )" + entry +
           R"(, "windows-x86_64-nsis": )" + entry + "}}",
       "duplicate platform `windows-x86_64-nsis`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.route("/feed", Route{200, c.body, "application/json"});
    CommandResult check = release_tool(feed_options("check"));
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err, c.error + "\n");
  }

  // A number beyond range under an ignored key is skipped.
  server.route("/feed", Route{200, R"({"version": "0.1.3", "size": 1e999999, )" + rest + "}",
                              "application/json"});
  CommandResult check = release_tool(feed_options("check"));
  EXPECT_EQ(check.exit_code, 0) << check.err;
}

TEST_F(ReleaseToolTest, TimeoutBoundsARequestThatNeverEnds) {
  // The content provider runs on the server's thread and can still be called after this test body
  // moves on, so the flag is held through a shared_ptr that each lambda copy keeps alive.
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.handle("/feed", [released](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/json", [released](std::size_t, httplib::DataSink& sink) {
          // One byte every 200 ms: never a stall, never an end.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          // Returning false ends the response. That happens once the flag is set or a write fails,
          // so the server's thread is released after the tool has given up.
          return !*released && sink.write(" ", 1);
        });
  });
  // The limit bounds the connection as well (the tool has no limit of its own for that), and a
  // fresh process's TLS handshake took more than 2 seconds on a fully busy machine: the limit is
  // one that no handshake here comes near, so the case is always about the request.
  std::vector<std::string> args = feed_options("check");
  args.insert(args.end(), {"--timeout", "10"});
  auto started = std::chrono::steady_clock::now();
  // The tool must end on its own through its timeout; only after that is the flag set to let the
  // server finish the response.
  CommandResult check = release_tool(args);
  *released = true;
  // 30 seconds leaves room over the 10-second limit for process start and the TLS handshake on a
  // loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // A single request shows the tool gives up without retrying.
  EXPECT_EQ(server.requests("/feed").size(), 1u);
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_EQ(check.err, "the request took longer than 10 seconds; it was given up\n");
}

// A readable file that is not a .minisig is refused when the feed is made, with its path put
// before the parse error that verification reports.
TEST_F(ReleaseToolTest, FeedRefusesASignatureFileThatHoldsNoSignature) {
  write_file(dir / "notes.txt", "these are the release notes\n");
  CommandResult feed =
      release_tool({"feed", "--version", "0.1.3", "--url", server.url("/kestol.exe"),
                    "--signature-file", dir / "notes.txt"});
  EXPECT_EQ(feed.exit_code, 1);
  EXPECT_EQ(feed.out, "");
  EXPECT_EQ(feed.err,
            (dir / "notes.txt").string() +
                " does not hold a minisign signature: Invalid encoding in minisign data\n");
}

TEST_F(ReleaseToolTest, FetchWritesTheVerifiedPackage) {
  publish_with_tool({});
  std::vector<std::string> args = feed_options("fetch");
  args.insert(args.end(), {"--out", dir / "fetched.exe"});
  CommandResult fetched = release_tool(args);
  // fetch prints the same update JSON as check, then writes the verified package to the --out
  // path.
  ASSERT_EQ(fetched.exit_code, 0) << fetched.err;
  EXPECT_EQ(json::parse(fetched.out)["version"], "0.1.3");
  EXPECT_EQ(read_file(dir / "fetched.exe"), std::string(package.begin(), package.end()));

  // A package that no longer matches its signature is not written.
  server.route("/kestol.exe", Route{200, "MZ something else"});
  // --out is the last option, so replacing the last argument changes the output file while the
  // feed and its signature stay the same.
  args.back() = dir / "tampered.exe";
  CommandResult tampered = release_tool(args);
  EXPECT_EQ(tampered.exit_code, 1);
  EXPECT_EQ(tampered.err, "The signature verification failed\n");
  // The output file must not exist at all, not even partly written.
  EXPECT_FALSE(std::filesystem::exists(dir / "tampered.exe"));
}

// The last argument is the file to check, and --version, when given, is compared with the version
// in the trusted comment.
TEST_F(ReleaseToolTest, VerifyChecksALocalFile) {
  write_file(dir / "other.exe", "MZ another file");
  // The empty file is checked against the legacy signature below and must fail like any other
  // wrong content.
  write_file(dir / "empty.exe", "");
  const std::string legacy = dir / "legacy.minisig";
  write_file(legacy, world().key.sign(package, "version:0.1.3", true));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  const std::string pub = world().key.pubkey_file();
  const std::string sig = signature_file;
  const std::string mismatch =
      "The update was signed for version 0.1.3 but the update endpoint announced version 0.1.4. "
      "The endpoint response may have been tampered with to force installing a different "
      "release.\n";
  // --pubkey takes the key as base64 text, as world().key.pubkey() gives it, instead of a path.
  // v0.1.3 is accepted against the signed 0.1.3, and a mismatch gets check_signed_version's
  // message with the signed version first.
  const Case cases[] = {
      {{"--pubkey-file", pub, "--signature-file", sig, package_file}, 0, "verified\n", ""},
      {{"--pubkey", world().key.pubkey(), "--signature-file", sig, "--version", "v0.1.3",
        package_file},
       0,
       "verified\n",
       ""},
      {{"--pubkey-file", pub, "--signature-file", sig, "--version", "0.1.4", package_file},
       1,
       "",
       mismatch},
      {{"--pubkey-file", pub, "--signature-file", sig, dir / "other.exe"},
       1,
       "",
       "The signature verification failed\n"},
      // The legacy form covers the bytes themselves: the file is checked whole.
      {{"--pubkey-file", pub, "--signature-file", legacy, package_file}, 0, "verified\n", ""},
      {{"--pubkey-file", pub, "--signature-file", legacy, dir / "other.exe"},
       1,
       "",
       "The signature verification failed\n"},
      {{"--pubkey-file", pub, "--signature-file", legacy, dir / "empty.exe"},
       1,
       "",
       "The signature verification failed\n"},
      {{"--pubkey-file", world().other_key.pubkey_file(), "--signature-file", sig, package_file},
       1,
       "",
       "The signature was created with a different key than the one provided\n"},
  };
  // Each case gets verify put in front, and standard error is printed when the status is wrong.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "verify");
    CommandResult result = release_tool(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// Every mistake must give status 2, a message that starts with the tool's name and contains the
// usage text, and empty standard output. The mistakes include no command, an unknown command,
// missing options or values, an unknown option, both key sources, --out on check or missing on
// fetch, the wrong number of files for verify, a repeated option, and a timeout of zero or with a
// unit.
TEST_F(ReleaseToolTest, ExplainsUsageMistakes) {
  const std::string pub = world().key.pubkey_file();
  const std::vector<std::string> mistakes[] = {
      {},
      {"publish"},
      {"check"},
      {"check", "--endpoint", "https://127.0.0.1/feed"},
      {"check", "--endpoint", "https://127.0.0.1/feed", "--pubkey-file", pub, "--pubkey", "x"},
      {"check", "--endpoint", "https://127.0.0.1/feed", "--pubkey-file", pub, "--out", "f"},
      {"fetch", "--endpoint", "https://127.0.0.1/feed", "--pubkey-file", pub},
      {"check", "--endpoint"},
      {"check", "--frobnicate", "1"},
      {"verify", "--pubkey-file", pub, "--signature-file", "x.minisig"},
      {"verify", "--pubkey-file", pub, "file"},
      {"verify", "--pubkey-file", pub, "--signature-file", "x.minisig", "a", "b"},
      {"feed", "--version", "0.1.3", "--url", "https://127.0.0.1/k.exe"},
      {"feed", "--version", "0.1.3", "--version", "0.1.4"},
      {"check", "--endpoint", "https://127.0.0.1/feed", "--pubkey-file", pub, "--timeout", "0"},
      {"check", "--endpoint", "https://127.0.0.1/feed", "--pubkey-file", pub, "--timeout", "2s"},
  };
  for (const auto& args : mistakes) {
    CommandResult result = release_tool(args);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(result.err.starts_with("kestol-release: ")) << result.err;
    EXPECT_NE(result.err.find("\nusage:\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // An unknown package kind is refused with the list of kinds.
  CommandResult kind = release_tool(
      {"check", "--endpoint", "https://127.0.0.1/feed", "--pubkey-file", pub, "--bundle", "exe"});
  EXPECT_EQ(kind.exit_code, 2);
  EXPECT_TRUE(
      kind.err.starts_with("kestol-release: --bundle 'exe' is not a package kind; the "
                           "kinds are deb, rpm, appimage, msi, nsis\n"))
      << kind.err;

  // --help is not a mistake: the usage text goes to standard output with status 0.
  CommandResult help = release_tool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage:\n"));
}

// An unreadable signature file is a failure of the run, status 1, not a usage mistake, and the
// message names the path.
TEST_F(ReleaseToolTest, ReportsFilesThatCannotBeRead) {
  CommandResult result = release_tool({"verify", "--pubkey-file", world().key.pubkey_file(),
                                       "--signature-file", dir / "missing.minisig", package_file});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "cannot read " + (dir / "missing.minisig").string() + ": cannot open the file\n");
}

}  // namespace
}  // namespace kestol::updater::testing

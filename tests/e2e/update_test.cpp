// The update task in the real program: its records for each outcome of the check, a prompt end
// when the window closes during a download, and a deb build that leaves updates to the package
// manager. The feed is served over HTTPS on loopback with a
// certificate from a test authority, which the program trusts only because the test puts the
// authority into the system's certificate bundle, in a mount namespace of the program's own.
#include <gtest/gtest.h>

#include <sodium.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "harness.h"
#include "support.h"

namespace kestol::e2e {
namespace {

namespace fixtures = updater::testing;
using fixtures::Bytes;

constexpr const char* STAGED = "DEBUG kestol_updater: update 0.1.3 staged for installation at exit";
constexpr const char* INSTALL_REFUSED =
    "WARN kestol_desktop_lib: 업데이트 설치 실패: this build installs no update packages itself; "
    "the system's package manager updates it";

constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
constexpr std::string_view APP_PAGE_LOADED =
    "INFO kestol_desktop_lib: 페이지 Finished: kestol://localhost/index.html";

std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program trusts the system's bundle only; this run's bundle also holds the test CA.
    fixtures::write_file(bundle_, fixtures::read_file(SYSTEM_BUNDLE) +
                                      fixtures::read_file(fixtures::world().ca_file));
  }

  // The .minisig text of `package`, signed with the release key of the test build.
  std::string sign(const Bytes& package, const std::string& comment) {
    auto file = scratch_ / "package";
    fixtures::write_file(
        file, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    auto result = fixtures::run_command(
        {"minisign", "-S", "-s", KESTOL_E2E_RELEASE_KEY, "-m", file.string(), "-t", comment});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return fixtures::read_file(file.string() + ".minisig");
  }

  std::string feed(const std::string& version, const std::string& signature) {
    return fmt::format(R"({{"version": "{}", "notes": "test", "platforms": {{
        "linux-x86_64": {{"url": "{}", "signature": "{}"}},
        "windows-x86_64": {{"url": "{}", "signature": "{}"}}}}}})",
                       version, server_.url("/package"), base64(signature), server_.url("/package"),
                       base64(signature));
  }

  std::unique_ptr<Program> start(const char* executable = KESTOL_E2E_PROGRAM) {
    // The program's temporary folder is this test's own, so its staged updates can be seen.
    Environment environment = folders_.environment();
    environment["TMPDIR"] = temp_.string();
    // The feed is this test's server; the web origin, a port of the test's own that refuses
    // every connection.
    environment["KESTOL_TEST_UPDATE_PORT"] = std::to_string(server_.port());
    environment["KESTOL_TEST_WEB_PORT"] = std::to_string(web_origin_.port());
    auto program = std::make_unique<Program>(
        std::vector<std::string>{"unshare", "--mount", "sh", "-c",
                                 "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec "
                                 "\"$@\"",
                                 bundle_.string(), executable},
        environment);
    window_ = XWindow::of_process(program->pid());
    EXPECT_TRUE(window_) << "the program showed no window";
    return program;
  }

  // Closes the window with the drawn title bar's close button, as a user would, once the app
  // page (which draws the title bar) has loaded.
  void close_window(Program& program) {
    ASSERT_TRUE(window_);
    ASSERT_TRUE(program.wait_for_line(APP_PAGE_LOADED, 1, 60s));
    Rect area = window_->geometry();
    click({area.x + area.width - 23, area.y + 16});
  }

  // The program's own update records, in order.
  static std::vector<std::string> update_records(Program& program) {
    std::vector<std::string> found;
    for (const std::string& line : program.lines())
      if (line.find("kestol_desktop_lib: 업데이트") != std::string::npos ||
          line.find("kestol_desktop_lib: 새 판") != std::string::npos)
        found.push_back(line);
    return found;
  }

  bool served(const std::string& path) {
    return eventually([&] { return !server_.requests(path).empty(); });
  }

  // The folders the program has made in its temporary folder.
  // What updates left in the program's temporary folder. The single-instance rendezvous lies
  // there too, since the tests run the program without a runtime folder; it is not counted.
  std::vector<std::filesystem::path> temp_entries() const {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(temp_)) {
      if (entry.path().filename().string().starts_with("com.kestol.desktop-si")) continue;
      entries.push_back(entry.path());
    }
    return entries;
  }

  fixtures::TempDir scratch_;
  std::filesystem::path bundle_ = scratch_ / "ca-certificates.crt";
  std::filesystem::path temp_ = [this] {
    std::filesystem::create_directory(scratch_ / "tmp");
    return scratch_ / "tmp";
  }();
  UserFolders folders_;
  fixtures::Server server_{&fixtures::world().trusted};
  RefusingPort web_origin_;
  std::optional<XWindow> window_;
};

TEST_F(UpdateTest, NoUpdateWritesNoRecordAndAFailedCheckOneWarning) {
  struct Case {
    const char* name;
    fixtures::Route feed;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"the same version", {200, feed("0.1.2", sign({1}, "t")), "application/json"}, {}},
      {"no content", {204}, {}},
      {"a server error",
       {500, "oops", "text/plain"},
       {"WARN kestol_desktop_lib: 업데이트 확인 실패: Could not fetch a valid release JSON from "
        "the remote"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/desktop/stable.json", c.feed);
    auto program = start();
    ASSERT_TRUE(served("/desktop/stable.json"));
    // The service's own records tell when the check is over.
    ASSERT_TRUE(eventually([&] {
      for (const auto& line : program->lines())
        if (line.starts_with("DEBUG kestol_updater: parsed release response") ||
            line.starts_with("DEBUG kestol_updater: update endpoint returned 204") ||
            line.starts_with("ERROR kestol_updater: update endpoint did not respond"))
          return true;
      return false;
    }));
    close_window(*program);
    EXPECT_EQ(program->wait_exit(), 0);
    EXPECT_EQ(update_records(*program), c.records);
  }
}

TEST_F(UpdateTest, ANewerVersionIsDownloadedAndStagedOrRefusedWhenItsSignatureFails) {
  Bytes package(64 * 1024);
  randombytes_buf(package.data(), package.size());
  fixtures::MinisignKey stranger(scratch_, "stranger");
  struct Case {
    const char* name;
    std::string signature;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"signed with the release key",
       sign(package, "timestamp:1\tfile:kestol.deb\tversion:0.1.3"),
       {"INFO kestol_desktop_lib: 새 판 0.1.3 받는 중(지금 0.1.2)", INSTALL_REFUSED}},
      {"signed with another key",
       stranger.sign(package, "timestamp:1"),
       {"INFO kestol_desktop_lib: 새 판 0.1.3 받는 중(지금 0.1.2)",
        "WARN kestol_desktop_lib: 업데이트 받기 실패: The signature was created with a different "
        "key "
        "than the one provided"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/desktop/stable.json", {200, feed("v0.1.3", c.signature), "application/json"});
    server_.route("/package", {200, std::string(package.begin(), package.end())});
    auto program = start();
    // Staged, or refused with a warning: either way the task is over.
    ASSERT_TRUE(eventually(
        [&] { return program->count(STAGED) == 1 || update_records(*program).size() == 2; }));
    close_window(*program);
    EXPECT_EQ(program->wait_exit(), 0);
    EXPECT_EQ(update_records(*program), c.records);
    // Nothing is left behind when the update is refused, or when it is not installed at exit.
    EXPECT_TRUE(temp_entries().empty());
  }
}

TEST_F(UpdateTest, AVerifiedPackageIsStagedInAPrivateFolderOfItsOwn) {
  Bytes package(256 * 1024);
  randombytes_buf(package.data(), package.size());
  server_.route(
      "/desktop/stable.json",
      {200, feed("0.1.3", sign(package, "timestamp:1\tversion:0.1.3")), "application/json"});
  server_.route("/package", {200, std::string(package.begin(), package.end())});
  auto program = start();
  ASSERT_TRUE(served("/package"));
  // The staged folder holds the whole package once the download has verified it; until then it
  // may hold part of it.
  std::filesystem::path staged;
  ASSERT_TRUE(eventually([&] {
    for (const auto& folder : temp_entries()) {
      std::error_code error;
      if (std::filesystem::file_size(folder / "package", error) == package.size()) {
        staged = folder;
        return true;
      }
    }
    return false;
  }));
  std::string name = staged.filename().string();
  EXPECT_TRUE(name.starts_with("케스톨-0.1.3-updater-")) << name;
  EXPECT_EQ(std::filesystem::status(staged).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(fixtures::read_file(staged / "package"), std::string(package.begin(), package.end()));
  EXPECT_EQ(temp_entries().size(), 1u);

  // A Linux build leaves updates to the package manager: the staged update ends in the
  // installation warning at exit, and its folder is removed.
  ASSERT_TRUE(program->wait_for_line(STAGED));
  close_window(*program);
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_EQ(update_records(*program),
            (std::vector<std::string>{"INFO kestol_desktop_lib: 새 판 0.1.3 받는 중(지금 0.1.2)",
                                      INSTALL_REFUSED}));
  EXPECT_TRUE(temp_entries().empty());
}

// The files of a deb installation are dpkg's: the build names the newer version in one record and
// neither downloads nor stages anything, and its exit has nothing to warn about.
TEST_F(UpdateTest, ADebBuildRecordsTheNewerVersionAndDownloadsNothing) {
  Bytes package(64 * 1024);
  randombytes_buf(package.data(), package.size());
  server_.route(
      "/desktop/stable.json",
      {200, feed("0.1.3", sign(package, "timestamp:1\tversion:0.1.3")), "application/json"});
  server_.route("/package", {200, std::string(package.begin(), package.end())});
  auto program = start(KESTOL_E2E_DEB_PROGRAM);
  ASSERT_TRUE(served("/desktop/stable.json"));
  ASSERT_TRUE(eventually([&] { return !update_records(*program).empty(); }));
  close_window(*program);
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_EQ(
      update_records(*program),
      (std::vector<std::string>{"INFO kestol_desktop_lib: 새 판 0.1.3 나옴(지금 0.1.2): 시스템 "
                                "패키지 관리자로 업데이트한다"}));
  for (const std::string& line : program->lines())
    EXPECT_FALSE(line.starts_with("WARN ") || line.starts_with("ERROR ")) << line;
  EXPECT_TRUE(server_.requests("/package").empty());
  EXPECT_EQ(program->count(STAGED), 0);
  EXPECT_TRUE(temp_entries().empty());
}

TEST_F(UpdateTest, ClosingTheWindowDuringASlowDownloadEndsTheProgramPromptly) {
  std::atomic<bool> stop{false};
  server_.route("/desktop/stable.json",
                {200, feed("0.1.3", sign({1, 2, 3}, "timestamp:1")), "application/json"});
  // A large package that trickles in far slower than the test waits.
  server_.handle("/package", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(64 * 1024 * 1024, "application/octet-stream",
                                  [&](size_t, size_t, httplib::DataSink& sink) {
                                    static const std::string chunk(1024, 'k');
                                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                    return !stop && sink.write(chunk.data(), chunk.size());
                                  });
  });
  auto program = start();
  ASSERT_TRUE(served("/package"));
  ASSERT_TRUE(eventually([&] { return update_records(*program).size() == 1; }));
  close_window(*program);
  // Well before the download could end, and without waiting for the network.
  EXPECT_EQ(program->wait_exit(std::chrono::seconds(5)), 0);
  EXPECT_EQ(update_records(*program),
            (std::vector<std::string>{"INFO kestol_desktop_lib: 새 판 0.1.3 받는 중(지금 0.1.2)"}));
  // The partial download went with the task.
  EXPECT_TRUE(temp_entries().empty());
  stop = true;
}

}  // namespace
}  // namespace kestol::e2e

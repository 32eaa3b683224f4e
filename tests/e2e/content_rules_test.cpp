// The compiled content rules when they cannot be kept where they belong: the window compiles them
// for the run elsewhere, or loads nothing but the app page; either way it says why, and no
// address it refuses reaches a server.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop.h"

namespace kestol::e2e {
namespace {

namespace fs = std::filesystem;

// Takes every connection on a loopback port and resets it at once, before any answer.
class ResettingServer {
 public:
  explicit ResettingServer(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
      close(listener_);
      listener_ = -1;
      return;
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        const linger now{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        close(connection);
        ++resets_;
      }
    });
  }
  ~ResettingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  ResettingServer(const ResettingServer&) = delete;
  ResettingServer& operator=(const ResettingServer&) = delete;

  bool listening() const { return listener_ >= 0; }
  int resets() const { return resets_; }

 private:
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> resets_{0};
  std::thread thread_;
};

class ContentRulesTest : public DesktopTest {
 protected:
  int requested(std::string_view path) {
    return int(std::ranges::count_if(web->log(), [&](const std::string& line) {
      const auto target = line.substr(line.rfind(' ') + 1);
      return target == path || target.starts_with(std::string(path) + "?");
    }));
  }

  int lines_starting(std::string_view start) {
    return int(std::ranges::count_if(
        program->lines(), [&](const std::string& line) { return line.starts_with(start); }));
  }

  // The per-user cache folder of the program, and where it keeps its compiled rules.
  fs::path program_cache() const {
    return fs::path(*folders.environment().at("XDG_CACHE_HOME")) / "com.kestol.desktop";
  }
};

std::string not_stored(const fs::path& folder) {
  return fmt::format("WARN kestol_page: 콘텐츠 규칙을 저장하지 못함: {} (", folder.string());
}

constexpr std::string_view UNAVAILABLE = "WARN kestol_page: 콘텐츠 규칙을 만들지 못함: ";

TEST_F(ContentRulesTest, RulesThatCannotBeKeptAreCompiledForTheRunAndStillRefuseFirst) {
  struct Case {
    const char* name;
    fs::path file;  // a plain file in the way of the folders
  };
  const std::vector<Case> cases = {
      {"AFileWhereTheRulesFolderShouldBe", program_cache() / "content-rules"},
      {"AFileWhereTheProgramsCacheShouldBe", program_cache()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(program_cache(), ignored);
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << "in the way\n";
    web.reset();
    ASSERT_NO_FATAL_FAILURE(serve_web_origin());
    web->page("/logout", page("<p>signed out</p>"));
    ASSERT_NO_FATAL_FAILURE(
        start_on_dashboard("<form id='logout' method='post' action='/logout'></form>"));
    EXPECT_EQ(lines_starting(not_stored(program_cache() / "content-rules")), 1);
    EXPECT_EQ(lines_starting(UNAVAILABLE), 0);
    mark_document(dashboard());

    for (std::string_view how :
         {"location.href = '/logout';", "document.getElementById('logout').submit();"}) {
      SCOPED_TRACE(how);
      const size_t opened = folders.opened().size();
      act(dashboard(), how);
      EXPECT_TRUE(eventually([&] { return folders.opened().size() == opened + 1; }));
      // What this step opened, as a list: the stand-in may not have been called at all.
      const std::vector<std::string> addresses = folders.opened();
      EXPECT_EQ(std::vector(addresses.begin() + std::ptrdiff_t(std::min(opened, addresses.size())),
                            addresses.end()),
                std::vector<std::string>{web_origin() + "/logout"});
      EXPECT_TRUE(stays(dashboard()));
      EXPECT_EQ(requested("/logout"), 0);
    }

    // The connection drops mid-session, reset by the server: the window shows its own
    // no-connection screen with its title bar, never the engine's error page. The user moves on
    // only once the resetting server holds the port, so that the request cannot meet the port
    // closed in between (refused, not reset).
    const std::string next = web_origin() + "/dashboard/next";
    run(dashboard(), fmt::format("const button = document.createElement('button');"
                                 "button.id = 'next'; button.textContent = 'next';"
                                 "button.style.cssText = 'position: fixed; left: 40px; top: 200px;"
                                 "width: 160px; height: 48px; z-index: 2147483647;';"
                                 "button.onclick = () => {{ location.href = '{}'; }};"
                                 "document.body.append(button);",
                                 next));
    const Point link = centre_of(dashboard(), "document.getElementById('next')");
    web.reset();
    {
      ResettingServer resetting(web_port());
      ASSERT_TRUE(resetting.listening());
      click(link);
      EXPECT_TRUE(wait_loaded(fmt::format("kestol://localhost/index.html#{}", next)));
      EXPECT_GT(resetting.resets(), 0);
      EXPECT_TRUE(shows_colour({window->geometry().width / 2, 16}, BAND));
      EXPECT_EQ(program->count(page_finished(next)), 0);
    }
    program.reset();
    EXPECT_TRUE(fs::is_regular_file(c.file)) << "the file in the way was replaced";
  }
}

TEST_F(ContentRulesTest, WithNowhereToCompileTheRulesTheWindowLoadsOnlyTheAppPage) {
  fs::create_directories(program_cache().parent_path());
  std::ofstream(program_cache()) << "in the way\n";
  const fs::path no_temporary = program_cache().parent_path() / "no-temporary-folder";
  std::ofstream(no_temporary) << "in the way\n";
  environment_changes["TMPDIR"] = no_temporary.string();
  // The single-instance rendezvous needs a folder of its own then.
  const fs::path runtime = program_cache().parent_path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  environment_changes["XDG_RUNTIME_DIR"] = runtime.string();
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  web->page("/dashboard", page());
  ASSERT_NO_FATAL_FAILURE(start());

  EXPECT_TRUE(eventually([&] { return lines_starting(UNAVAILABLE) == 1; }));
  // The app page probes the web origin and, finding it, would go to the start address.
  EXPECT_TRUE(eventually([&] { return requested("/favicon.ico") > 0; }));
  EXPECT_FALSE(program->wait_for_line(page_started(dashboard()), 1, 5s));
  EXPECT_EQ(requested("/dashboard"), 0);
  EXPECT_TRUE(shows_colour({window->geometry().width / 2, 16}, BAND));
  EXPECT_TRUE(folders.opened().empty());
}

}  // namespace
}  // namespace kestol::e2e

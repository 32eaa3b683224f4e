// The app page in the real window: its probe of the web origin, its no-connection screen and
// retries, and the destination it accepts in its address fragment.
#include <fmt/format.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop.h"

namespace kestol::e2e {
namespace {

constexpr std::string_view APP_PAGE = "kestol://localhost/index.html";
constexpr int PROBE_TIMEOUT_SECONDS = 8;

// Any answer to the probe counts, even an error status.
class OfflinePageTest : public DesktopTest, public ::testing::WithParamInterface<int> {};

TEST_P(OfflinePageTest, AReachableOriginTakesTheWindowToTheStartAddressAndOutOfTheAppPage) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  if (GetParam() != 404) web->answer("/favicon.ico", GetParam());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  EXPECT_EQ(web->requests("/favicon.ico"), 1);
  EXPECT_TRUE(program->wait_for_line(page_finished(APP_PAGE)));
  // The app page replaced itself: there is nothing to go back to.
  EXPECT_EQ(run(dashboard(), "return history.length;"), 1);
  mark_document(dashboard());
  run(dashboard(), "history.back(); await new Promise((done) => setTimeout(done, 1000));");
  EXPECT_TRUE(stays(dashboard()));
  EXPECT_EQ(program->count(page_started(APP_PAGE)), 1);
}

INSTANTIATE_TEST_SUITE_P(FaviconAnswer, OfflinePageTest, ::testing::Values(404, 500));

TEST_F(OfflinePageTest, ASilentOriginGivesTheNoConnectionScreenAndRetriesRunOneAtATime) {
  std::optional<SilentServer> silent(std::in_place, web_port());
  ASSERT_TRUE(silent->listening()) << "another program holds the web origin's port";
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(eventually([&] { return silent->requests("/favicon.ico") == 1; }));
  const auto asked = std::chrono::steady_clock::now();

  // An empty surface until the probe gives up; the request reached the server a moment after
  // the page's timer started, so the screen follows a little less than 8 s after it.
  std::optional<Rect> offline;
  ASSERT_TRUE(eventually([&] { return (offline = retry_button()).has_value(); }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - asked,
            std::chrono::seconds(PROBE_TIMEOUT_SECONDS - 3));

  // A retry probes again; pressing the button while that probe runs starts nothing more.
  press_retry(*offline);
  ASSERT_TRUE(eventually([&] { return silent->requests("/favicon.ico") == 2; }));
  std::optional<Rect> connecting;
  EXPECT_TRUE(eventually([&] {
    connecting = retry_button();
    return connecting && connecting->width > offline->width + 8;
  })) << "the button never showed it was connecting";
  press_retry(*offline);
  press_retry(*offline);
  EXPECT_TRUE(eventually([&] { return retry_button() == offline; }, 30s));
  EXPECT_EQ(silent->requests("/favicon.ico"), 2);

  // Once the origin answers, a retry takes the window there.
  silent.reset();
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  web->page("/dashboard", page());
  press_retry(*offline);
  EXPECT_TRUE(wait_loaded(dashboard()));
  EXPECT_EQ(web->requests("/favicon.ico"), 1);
  EXPECT_EQ(run(dashboard(), "return history.length;"), 1);
}

TEST_F(OfflinePageTest, AFragmentNamingAPageOfTheWebOriginIsWhereTheWindowGoes) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string named = web_origin() + "/dashboard/named";
  web->page("/dashboard/named", page());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  // Nothing of the program adds a fragment; a page of the web origin sends the window back to
  // the app page with one.
  auto via_app_page = [&](std::string_view from, std::string_view fragment) {
    go(from, fmt::format("{}#{}", APP_PAGE, fragment));
  };
  via_app_page(dashboard(), named + "?x=1");
  EXPECT_TRUE(wait_loaded(named + "?x=1"));

  // Another origin, or no address at all: the start address.
  int at_start = 1;
  for (const std::string& fragment :
       {web->other_origin() + "/dashboard/named", std::string("not an address")}) {
    SCOPED_TRACE(fragment);
    via_app_page(named, fragment);
    EXPECT_TRUE(wait_loaded(dashboard(), ++at_start));
    go(dashboard(), named);
    EXPECT_TRUE(wait_loaded(named, at_start - 1));
  }
  EXPECT_EQ(web->requests("/dashboard/named"), 3)
      << "only the fragment of the web origin is followed";

  // A page of the web origin outside the in-window paths goes to the default browser, and the
  // app page stays, its box still hidden.
  const int probes = web->requests("/favicon.ico");
  via_app_page(named, web_origin() + "/pricing");
  EXPECT_TRUE(folders.wait_opened(web_origin() + "/pricing"));
  EXPECT_EQ(web->requests("/favicon.ico"), probes + 1);
  EXPECT_FALSE(retry_button().has_value());
  EXPECT_EQ(program->count(page_started(dashboard())), at_start);
}

// The processes below `ancestor` (the engine's helpers run inside bubblewrap, a level or two
// down) whose command name is `name`.
std::vector<pid_t> descendants_named(pid_t ancestor, std::string_view name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string number = entry.path().filename();
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    if (!std::getline(comm, command) || command != name) continue;
    pid_t pid = std::stoi(number);
    for (pid_t up = pid; up > 1;) {
      std::ifstream stat(fmt::format("/proc/{}/stat", up));
      std::string line;
      if (!std::getline(stat, line)) break;
      // The parent follows the command, which is in parentheses and may hold spaces.
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      char state;
      rest >> state >> up;
      if (up == ancestor) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

class PageProcessTest : public DesktopTest {};

TEST_F(PageProcessTest, APageProcessThatDiesWhileThePageIsIdleGivesWayToTheSamePageOnce) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard("<input id='name'>"));
  const std::vector<pid_t> pages = descendants_named(program->pid(), "WebKitWebProces");
  ASSERT_FALSE(pages.empty()) << "no web process below the program";
  for (pid_t page : pages) ::kill(page, SIGKILL);

  // The same page comes back in a new process, once, with its drawn title bar.
  EXPECT_TRUE(wait_loaded(dashboard(), 2));
  EXPECT_EQ(run(dashboard(), fmt::format("return !!{};", BAND_HOST)), true);
  EXPECT_EQ(program->count(page_started(dashboard())), 2);
}

}  // namespace
}  // namespace kestol::e2e

// The engine's DMA-BUF renderer, as the program decides on it from a start whose web process
// crashed: the program as built by default, with its per-user folders of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "harness.h"

namespace kestol::e2e {
namespace {

const std::string ENGINE = KESTOL_ENGINE_VERSION;
const std::string OFF_RECORD = fmt::format(
    "INFO kestol_renderer: DMA-BUF 렌더러를 끈다: 웹 엔진 {}로 시작했을 때 첫 페이지를 끝까지 "
    "불러오기 전에 웹 프로세스가 죽었다 (WEBKIT_FORCE_DMABUF_RENDERER=1로 시작하면 다시 켠다)",
    ENGINE);
const std::string APP_PAGE_LOADED =
    "INFO kestol_desktop_lib: 페이지 Finished: kestol://localhost/index.html";

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process ids of `pid`'s descendants.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, parent)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    auto stat = read_file(entry.path() / "stat");
    if (!stat) continue;
    // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> found{pid};
  for (size_t i = 0; i < found.size(); ++i)
    for (auto [process, parent] : parents)
      if (parent == found[i]) found.push_back(process);
  found.erase(found.begin());
  return found;
}

// Whether a process the program started (the engine's network or web process) runs with
// `variable` set as given.
bool engine_process_has(pid_t program, const std::string& setting) {
  for (pid_t process : descendants(program)) {
    auto environment = read_file(fmt::format("/proc/{}/environ", process));
    if (!environment) continue;
    std::istringstream entries(*environment);
    for (std::string entry; std::getline(entries, entry, '\0');)
      if (entry == setting) return true;
  }
  return false;
}

TEST(RendererTest, ARememberedCrashDecidesUnlessTheUserHas) {
  if (!KESTOL_PROGRAM_LOGS_ON_STDERR) GTEST_SKIP() << "configured without KESTOL_LOG_STDERR";
  struct Case {
    std::string name;
    std::optional<std::string> remembered;  // the file before the start
    Environment user;
    bool turned_off;
    std::optional<std::string> remembered_after;  // once the app page has loaded
  };
  const std::vector<Case> cases = {
      {"a first start tries the renderer", std::nullopt, {}, false, std::nullopt},
      // What an earlier version wrote before every start, left by one that was merely stopped.
      {"a start that never finished its first page does not count",
       "pending " + ENGINE + "\n",
       {},
       false,
       std::nullopt},
      {"the web process crashed with this engine before",
       "failed " + ENGINE + "\n",
       {},
       true,
       "failed " + ENGINE + "\n"},
      {"a failure with another engine is tried again", "failed 1.0.0\n", {}, false, std::nullopt},
      {"the user keeps it on",
       "failed " + ENGINE + "\n",
       {{"WEBKIT_FORCE_DMABUF_RENDERER", "1"}},
       false,
       "failed " + ENGINE + "\n"},
      {"the user turns it off",
       std::nullopt,
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
       false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserFolders folders;
    Environment environment = folders.environment();
    const std::filesystem::path file = std::filesystem::path(*environment.at("XDG_CACHE_HOME")) /
                                       "com.kestol.desktop" / "dmabuf-renderer";
    if (c.remembered) {
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << *c.remembered;
    }
    environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
    environment["WEBKIT_FORCE_DMABUF_RENDERER"] = std::nullopt;
    for (const auto& [name, value] : c.user) environment[name] = value;
    Program program({KESTOL_PROGRAM}, environment);
    ASSERT_TRUE(program.wait_for_line(APP_PAGE_LOADED, 1, 60s)) << "the app page did not load";
    EXPECT_EQ(program.count(OFF_RECORD), c.turned_off ? 1 : 0);
    // The engine's processes, started after the decision, inherit it.
    EXPECT_EQ(engine_process_has(program.pid(), "WEBKIT_DISABLE_DMABUF_RENDERER=1"),
              c.turned_off || c.user.contains("WEBKIT_DISABLE_DMABUF_RENDERER"));
    EXPECT_TRUE(eventually([&] { return read_file(file) == c.remembered_after; }, 10s))
        << "the file says " << read_file(file).value_or("nothing");
  }
}

// The first web process below the program, once it has started (the engine's helpers run inside
// bubblewrap, a level or two down); looked for every few milliseconds, so that it is found long
// before it can have loaded anything (that takes it hundreds of milliseconds), without a
// processor kept busy reading /proc meanwhile.
std::optional<pid_t> first_web_process(pid_t program) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    for (pid_t process : descendants(program)) {
      auto command = read_file(fmt::format("/proc/{}/comm", process));
      if (command == "WebKitWebProces\n") return process;
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// A start that was ended before its first page finished loading, as a session's end ends it,
// leaves nothing behind: the next start keeps the renderer. (The program is ended as soon as its
// web process has started, long before that process can have loaded anything.)
TEST(RendererTest, AStartEndedBeforeItsFirstPageLeavesNothingBehind) {
  if (!KESTOL_PROGRAM_LOGS_ON_STDERR) GTEST_SKIP() << "configured without KESTOL_LOG_STDERR";
  UserFolders folders;
  Environment environment = folders.environment();
  const std::filesystem::path file = std::filesystem::path(*environment.at("XDG_CACHE_HOME")) /
                                     "com.kestol.desktop" / "dmabuf-renderer";
  environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
  environment["WEBKIT_FORCE_DMABUF_RENDERER"] = std::nullopt;
  {
    Program first({KESTOL_PROGRAM}, environment);
    ASSERT_TRUE(first_web_process(first.pid()).has_value()) << "no web process below the program";
    ::kill(first.pid(), SIGTERM);
    ASSERT_TRUE(first.wait_exit(20s).has_value()) << "the program did not end";
    EXPECT_EQ(first.count(APP_PAGE_LOADED), 0) << "the first page loaded before the end";
    EXPECT_EQ(read_file(file), std::nullopt);
  }
  Program next({KESTOL_PROGRAM}, environment);
  ASSERT_TRUE(next.wait_for_line(APP_PAGE_LOADED, 1, 60s)) << "the app page did not load";
  EXPECT_EQ(next.count(OFF_RECORD), 0);
  EXPECT_FALSE(engine_process_has(next.pid(), "WEBKIT_DISABLE_DMABUF_RENDERER=1"));
}

}  // namespace
}  // namespace kestol::e2e

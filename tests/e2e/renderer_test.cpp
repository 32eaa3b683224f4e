// The engine's DMA-BUF renderer, as the program decides on it from the last start: the program as
// built by default, with its per-user folders of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "harness.h"

namespace kestol::e2e {
namespace {

const std::string ENGINE = KESTOL_ENGINE_VERSION;
const std::string OFF_RECORD = fmt::format(
    "INFO kestol_renderer: DMA-BUF 렌더러를 끈다: 웹 엔진 {}로 시작했을 때 첫 페이지가 끝까지 "
    "그려지지 않았다 (WEBKIT_FORCE_DMABUF_RENDERER=1로 시작하면 다시 켠다)",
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

TEST(RendererTest, TheLastStartDecidesUnlessTheUserHas) {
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
      {"the last start never finished its first page",
       "pending " + ENGINE + "\n",
       {},
       true,
       "failed " + ENGINE + "\n"},
      {"the renderer failed with this engine before",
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

}  // namespace
}  // namespace kestol::e2e

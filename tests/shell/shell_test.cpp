// The shell over the real engine: pages served under the local app origin, initialization
// scripts, the page bridge and its permission sets, window commands, events and new windows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "scenario.h"
#include "shell/app.h"

namespace kestol::shell {
namespace {

using testing::PageServer;
using testing::Scenario;

constexpr const char* LOCAL_PAGE = "kestol://localhost/index.html";

std::string permission_sets(const std::string& commands) {
  return fmt::format(R"([
    {{"identifier": "local", "windows": ["main"], "local": true, "commands": [{0}]}},
    {{"identifier": "remote", "windows": ["main"], "remote": ["$WEB_ORIGIN/*"], "commands": [{0}]}}
  ])",
                     commands);
}

const std::string FIVE_COMMANDS =
    R"("plugin:window|close", "plugin:window|internal_toggle_maximize",
  "plugin:window|is_maximized", "plugin:window|minimize", "plugin:window|start_dragging")";

// Whether the window manager of the test's display manages the window titled `title`: it gives
// each window it manages a state. A window state asked for before then never reaches it.
bool managed_by_window_manager(const std::string& title) {
  const std::string command = "xprop -name '" + title + "' WM_STATE 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  if (!out) return false;
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, out.get())) text += buffer;
  return text.find("window state: Normal") != std::string::npos;
}

// Records the hooks' and services' view of a run.
struct Trace {
  std::vector<std::string> lines;
  std::vector<std::string> new_windows;
};

class TraceService : public Service {
 public:
  explicit TraceService(Trace& trace) : trace_(trace) {}
  Result<> setup(AppHandle&) override {
    trace_.lines.push_back("service setup");
    return {};
  }
  void on_event(AppHandle&, const Event& event) override {
    if (std::holds_alternative<Exit>(event)) trace_.lines.push_back("service exit");
    if (std::holds_alternative<Ready>(event)) trace_.lines.push_back("service ready");
  }

 private:
  Trace& trace_;
};

class ShellTest : public ::testing::Test {
 protected:
  // A page that reports the initialization script's view and can be driven by the test.
  std::string page(const std::string& title, const std::string& body = "") const {
    return fmt::format(
        "<!doctype html><html><head><title>{}</title><script>window.__seenByPage = "
        "typeof window.__init === 'object' ? window.__init : null;</script>{}</head>"
        "<body>{}</body></html>",
        title, server.controller_script(), body);
  }

  // Builds a shell serving `index.html` and `frame.html` locally, with the web origin played by
  // the loopback server, and one window whose first page is `first_page`.
  Result<App> build(Trace& trace, const std::string& first_page, const std::string& body = "",
                    const std::string& commands = FIVE_COMMANDS) {
    Config config =
        testing::test_config({{"/index.html", page("app", body)}, {"/frame.html", page("frame")}},
                             "/index.html", permission_sets(commands), server.origin());
    Builder builder;
    builder.service(std::make_unique<TraceService>(trace));
    builder.setup([&trace, first_page](AppHandle& app) -> Result<> {
      trace.lines.push_back("setup");
      WindowDescription window;
      window.label = "main";
      window.url = first_page;
      window.title = window_title();
      window.inner_size = {1000, 760};
      window.init_scripts.push_back(
          "window.__init = { beforePage: !window.__seenByPage, top: window.top === window };");
      window.on_new_window = [&trace](const url::Url& address) {
        trace.new_windows.push_back(address.href());
      };
      auto created = app.create_window(std::move(window));
      if (!created) return std::unexpected(created.error());
      return {};
    });
    return builder.build(std::move(config));
  }

  // The test's own window title, which no window of an earlier test shares.
  static std::string window_title() {
    return fmt::format("shell test {}",
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  nlohmann::json run(const std::string& tag, const std::string& code) {
    auto answer = server.run(tag, code);
    EXPECT_TRUE(answer.has_value()) << "no page " << tag << " answered " << code;
    return answer.value_or(nlohmann::json::object());
  }

  // Sends the page `tag` elsewhere with `statement` once it has answered.
  void leave(const std::string& tag, const std::string& statement) {
    EXPECT_TRUE(server.leave(tag, statement))
        << "no page " << tag << " took, and answered before running: " << statement;
  }

  PageServer server;
};

TEST_F(ShellTest, EveryLocalPathAnswersTheFallbackPageAndInitScriptsRunFirstInTheTopFrameOnly) {
  Trace trace;
  server.page("/remote.html", page("remote", "<iframe src='/frame.html'></iframe>"));
  server.page("/frame.html", page("frame"));
  auto app = build(trace, "index.html", "<iframe src='/frame.html'></iframe>");
  ASSERT_TRUE(app) << app.error().message;
  Scenario scenario(*app);
  scenario.run([&](Scenario&) {
    auto seen = run(LOCAL_PAGE, "return window.__seenByPage;");
    EXPECT_EQ(seen["value"], (nlohmann::json{{"beforePage", true}, {"top", true}}));
    auto frame = run("frame:kestol://localhost", "return typeof window.__init;");
    EXPECT_EQ(frame["value"], "undefined");

    leave(LOCAL_PAGE, "location.href = '/no/such/page?q=1';");
    auto fallback = run("kestol://localhost/no/such/page", "return document.title;");
    EXPECT_EQ(fallback["value"], "app");

    leave("kestol://localhost/no/such/page",
          fmt::format("location.href = '{}/remote.html';", server.origin()));
    auto remote = run(server.origin() + "/remote.html", "return window.__seenByPage;");
    EXPECT_EQ(remote["value"], (nlohmann::json{{"beforePage", true}, {"top", true}}));
    auto remote_frame = run("frame:" + server.origin(), "return typeof window.__init;");
    EXPECT_EQ(remote_frame["value"], "undefined");
  });
}

// Calls each command from the page or frame `tag` and answers {command: ok}.
std::string probe_script(const std::vector<std::string>& commands) {
  return fmt::format(R"(
    const commands = {};
    const out = {{}};
    const bridge = window.__KESTOL_BRIDGE__ || (window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.kestolBridge && {{ invoke: (c) =>
        window.webkit.messageHandlers.kestolBridge.postMessage(c) }});
    for (const command of commands) {{
      if (!bridge) {{ out[command] = "no bridge"; continue; }}
      try {{ out[command] = {{ value: await bridge.invoke(command) }}; }}
      catch (e) {{ out[command] = "refused"; }}
    }}
    return out;)",
                     nlohmann::json(commands).dump());
}

TEST_F(ShellTest, BridgeAnswersOnlyPermittedOriginsInTheTopFrame) {
  Trace trace;
  const std::string frames =
      fmt::format("<iframe src='/frame.html'></iframe><iframe src='{}/frame.html'></iframe>",
                  server.other_origin());
  server.page("/remote.html", page("remote", frames));
  server.page("/frame.html", page("frame"));
  // Two of the five commands granted: the other three exist and are refused to every page, and
  // so is a granted command with a control character in it.
  auto app = build(trace, "index.html", "<iframe src='/frame.html'></iframe>",
                   R"("plugin:window|is_maximized", "plugin:window|minimize")");
  ASSERT_TRUE(app) << app.error().message;

  const std::vector<std::string> refused_everywhere = {
      "plugin:window|close",          "plugin:window|internal_toggle_maximize",
      "plugin:window|start_dragging", std::string("plugin:window|minimize\0", 23),
      "plugin:window|minimize\n",     "plugin:window|minimize\x7f"};
  auto all_refused = [&](const nlohmann::json& out, const std::string& where) {
    for (const auto& command : refused_everywhere)
      EXPECT_NE(out["value"][command], nlohmann::json({{"value", nullptr}}))
          << command << " from " << where;
  };
  const std::vector<std::string> granted = {"plugin:window|is_maximized", "plugin:window|minimize"};
  Scenario scenario(*app);
  scenario.run([&](Scenario& s) {
    auto probe = [&](const std::string& tag, std::vector<std::string> commands) {
      return run(tag, probe_script(commands));
    };
    // Granted at the local app origin and at the web origin...
    auto local = probe(LOCAL_PAGE, {"plugin:window|is_maximized"});
    EXPECT_EQ(local["value"]["plugin:window|is_maximized"], nlohmann::json({{"value", false}}));
    all_refused(probe(LOCAL_PAGE, refused_everywhere), "the app page");
    // A lone surrogate makes no well-formed text: the call is refused, never left unanswered.
    auto lone = run(LOCAL_PAGE, R"(
      try { await window.__KESTOL_BRIDGE__.invoke("plugin:window|is_maximized\uD800"); }
      catch (e) { return "refused: " + e.message; }
      return "answered";)");
    EXPECT_EQ(lone["value"].get<std::string>().rfind("refused: ", 0), 0u) << lone;
    // ...never inside an embedded frame, whatever its origin.
    auto local_frame = probe("frame:kestol://localhost", granted);
    EXPECT_EQ(local_frame["value"]["plugin:window|minimize"], "no bridge");

    leave(LOCAL_PAGE, fmt::format("location.href = '{}/remote.html';", server.origin()));
    const std::string remote_page = server.origin() + "/remote.html";
    auto remote = probe(remote_page, {"plugin:window|is_maximized"});
    EXPECT_EQ(remote["value"]["plugin:window|is_maximized"], nlohmann::json({{"value", false}}));
    all_refused(probe(remote_page, refused_everywhere), "the web origin");
    for (const std::string& frame :
         {"frame:" + server.origin(), "frame:" + server.other_origin()}) {
      auto out = probe(frame, granted);
      EXPECT_EQ(out["value"]["plugin:window|minimize"], "no bridge") << frame;
      auto parent = run(frame, "return typeof window.parent.__KESTOL_BRIDGE__;");
      if (frame.find("localhost") != std::string::npos) {
        EXPECT_FALSE(parent["ok"]) << parent;
      }
    }

    // Another origin in the top frame: every command refused, and none takes effect.
    leave(remote_page, fmt::format("location.href = '{}/remote.html';", server.other_origin()));
    auto other = probe(server.other_origin() + "/remote.html", granted);
    EXPECT_EQ(other["value"]["plugin:window|is_maximized"], "refused");
    EXPECT_EQ(other["value"]["plugin:window|minimize"], "refused");
    EXPECT_FALSE(s.on_main([](AppHandle& a) { return *a.window("main")->is_minimized(); }));
  });
}

TEST_F(ShellTest, WindowCommandsActOnTheRealWindowAndCloseEndsTheRun) {
  Trace trace;
  auto app = build(trace, "index.html");
  ASSERT_TRUE(app) << app.error().message;
  Scenario scenario(*app);
  std::vector<std::string> events;  // main thread only
  std::atomic<bool> closed{false};
  int status = scenario.run(
      [&](Scenario& s) {
        auto invoke = [&](const std::string& command) {
          return run(LOCAL_PAGE,
                     fmt::format("return await window.__KESTOL_BRIDGE__.invoke('{}');", command));
        };
        auto main_window = [](AppHandle& a) { return a.window("main"); };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool managed = false;
        while (!(managed = managed_by_window_manager(window_title())) &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(managed);
        EXPECT_EQ(invoke("plugin:window|internal_toggle_maximize")["value"], nullptr);
        EXPECT_TRUE(s.eventually([&](AppHandle& a) { return *main_window(a)->is_maximized(); }));
        EXPECT_EQ(invoke("plugin:window|is_maximized")["value"], true);
        invoke("plugin:window|internal_toggle_maximize");
        EXPECT_TRUE(s.eventually([&](AppHandle& a) { return !*main_window(a)->is_maximized(); }));

        invoke("plugin:window|minimize");
        EXPECT_TRUE(s.eventually([&](AppHandle& a) { return *main_window(a)->is_minimized(); }));
        s.on_main([&](AppHandle& a) { (void)main_window(a)->unminimize(); });
        EXPECT_TRUE(s.eventually([&](AppHandle& a) { return !*main_window(a)->is_minimized(); }));

        server.run(LOCAL_PAGE, "window.__KESTOL_BRIDGE__.invoke('plugin:window|close');",
                   std::chrono::seconds(1));
        for (int i = 0; i < 200 && !closed; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(closed);
      },
      [&](AppHandle&, const Event& event) {
        if (auto* window = std::get_if<WindowEvent>(&event)) {
          if (window->kind == WindowEvent::Kind::CloseRequested)
            events.push_back("close requested");
          if (window->kind == WindowEvent::Kind::Destroyed) events.push_back("destroyed");
        }
        if (std::holds_alternative<Exit>(event)) {
          // Services see the exit event before the run handler does.
          events.push_back(trace.lines.back() == "service exit" ? "exit after services" : "exit");
          closed = true;
        }
      });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(events,
            (std::vector<std::string>{"close requested", "destroyed", "exit after services"}));
  EXPECT_EQ(trace.lines,
            (std::vector<std::string>{"service setup", "setup", "service ready", "service exit"}));
}

TEST_F(ShellTest, NewWindowRequestsReachTheOneHookAndOpenNothing) {
  Trace trace;
  auto app = build(trace, "index.html");
  ASSERT_TRUE(app) << app.error().message;
  Scenario scenario(*app);
  scenario.run([&](Scenario& s) {
    run(LOCAL_PAGE, "window.open('https://kestol.example/dashboard');");
    run(LOCAL_PAGE, R"(
      const link = document.createElement('a');
      link.href = 'https://example.org/elsewhere';
      link.target = '_blank';
      document.body.append(link);
      link.click();)");
    // The engine does not say which frame a link's request comes from, so a link or form
    // aimed at a new window reaches the hook only on a user gesture; the document's own
    // window.open() always does.
    run(LOCAL_PAGE, "window.open('about:blank'); window.open();");
    EXPECT_TRUE(s.eventually([&](AppHandle&) { return trace.new_windows.size() == 3; }));
    EXPECT_EQ(trace.new_windows, (std::vector<std::string>{"https://kestol.example/dashboard",
                                                           "about:blank", "about:blank"}));
    // The page that asked is still there and still answers.
    EXPECT_EQ(run(LOCAL_PAGE, "return document.title;")["value"], "app");
  });
}

}  // namespace
}  // namespace kestol::shell

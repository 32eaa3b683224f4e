// Drives a real shell (GTK + WebKitGTK on the test's X display) from a test thread: the event
// loop runs on the main thread while the test waits for pages to report to a loopback server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace kestol::testing {

// A loopback HTTP server that serves pages by path and collects what they report.
class PageServer {
 public:
  // Listens on `port` of 127.0.0.1, or on a free port when it is 0. A port that cannot be bound
  // leaves port() at -1.
  explicit PageServer(int port = 0);
  ~PageServer();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"; the same server is another origin as "http://localhost:<port>".
  std::string origin() const;
  std::string other_origin() const;

  void page(const std::string& path, std::string html);
  // Answers `path` with `status` and no body, for requests that only look for an answer.
  void answer(const std::string& path, int status);
  // How many requests for `path` (served, answered or not found) have arrived.
  int requests(const std::string& path);
  // Answers every request for `path`, of any method, with `handler`.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void respond(const std::string& path, Handler handler);
  // Every request that has arrived apart from the page controller's, in order, as
  // "METHOD host path?query".
  std::vector<std::string> log();

  // Runs `code` (the body of an async function) in the page whose tag is `tag` and answers
  // {"ok": true, "value": ...} or {"ok": false, "error": "..."}; nullopt when no page answers.
  // A page's tag is its origin and path ("kestol://localhost/index.html"), or "frame:" and its
  // origin inside an embedded frame. Of several documents with one tag, the newest takes the
  // code: a page loaded again, or a frame's new document, takes over from the one before.
  std::optional<nlohmann::json> run(const std::string& tag, const std::string& code,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Has the page `tag` run `statement` once this server holds its answer, for statements that
  // take the page elsewhere: the navigation cannot stop the answer on its way. False when no
  // page answered, or the statement does not compile.
  bool leave(const std::string& tag, const std::string& statement,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The script every test page includes: it polls this server for code to run.
  std::string controller_script() const;

 private:
  std::optional<nlohmann::json> run_item(const std::string& tag, nlohmann::json item,
                                         std::chrono::milliseconds timeout);
  // Puts code handed out, and not reported, back at the front of its tag's queue.
  void hand_back(const std::string& tag, const nlohmann::json& item);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, int> answers_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> log_;
  std::map<std::string, int> requests_;
  std::map<std::string, nlohmann::json> reports_;
  // A document of a page, as its polls name it: the name it drew, and when it began (its time
  // origin, or the moment it came back from the back-forward cache).
  struct Document {
    double began = 0;
    std::string name;  // tells apart documents that began at the same moment
    auto operator<=>(const Document&) const = default;
  };
  struct Delivery {
    std::string tag;
    std::string document;
    nlohmann::json item;
  };
  std::map<std::string, std::vector<nlohmann::json>> queued_;  // by page tag
  std::map<std::string, Document> newest_;                     // by page tag
  // Code handed to a poll and not reported yet, by the poll's name.
  std::map<std::string, Delivery> delivered_;
  std::set<std::string> lost_polls_;  // polls their pages gave up while the server held them
  int next_id_ = 0;
  bool stopping_ = false;
};

// Runs `test` on its own thread while the shell's loop runs on this one. `on_main` runs work on
// the main thread and waits for it. The scenario ends when `test` returns: the application is
// told to exit, and run() answers the process status the shell would end with.
class Scenario {
 public:
  explicit Scenario(shell::App& app) : app_(app) {}

  int run(std::function<void(Scenario&)> test, shell::RunHandler handler = {});

  template <typename F>
  auto on_main(F&& work) -> std::invoke_result_t<F, shell::AppHandle&> {
    using R = std::invoke_result_t<F, shell::AppHandle&>;
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    app_.handle().post([done, work = std::forward<F>(work)](shell::AppHandle& app) mutable {
      if constexpr (std::is_void_v<R>) {
        work(app);
        done->set_value();
      } else {
        done->set_value(work(app));
      }
    });
    return result.get();
  }

  // Polls `condition` on the main thread until it holds or `timeout` passes.
  bool eventually(std::function<bool(shell::AppHandle&)> condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  shell::App& app_;
};

// The shell configuration for tests: `pages` served under the local app origin, `fallback`
// answering every other path, and the given permission sets.
shell::Config test_config(std::map<std::string, std::string> pages, std::string fallback,
                          std::string permissions_json, const std::string& web_origin);

}  // namespace kestol::testing

#include "scenario.h"

#include <fmt/format.h>

#include <list>

namespace kestol::testing {

PageServer::PageServer(int port) {
  // The engine keeps several connections alive per page and frame, each holding a worker.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Handlers match in the order they are added: the catch-all for pages comes last.
  server_.Get("/next", [this](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    const std::string tag = request.get_param_value("tag");
    std::unique_lock guard(lock_);
    const std::string name = request.get_param_value("poll");
    // Only the latest poll for a tag takes code: an earlier one may belong to a page that has
    // gone while the server still holds the request open. A poll that its page gave up takes
    // nothing either.
    const int poll = ++polls_[tag];
    auto ready = [&] { return !queued_[tag].empty() && polls_[tag] == poll; };
    auto given_up = [&] { return lost_polls_.contains(name); };
    if (!arrived_.wait_for(guard, std::chrono::milliseconds(500),
                           [&] { return ready() || given_up(); }) ||
        given_up()) {
      lost_polls_.erase(name);
      response.status = 204;
      return;
    }
    nlohmann::json next = queued_[tag].front();
    queued_[tag].erase(queued_[tag].begin());
    delivered_[name] = {tag, next};
    response.set_content(next.dump(), "application/json");
  });
  auto any = [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock guard(lock_);
    ++requests_[request.path];
    log_.push_back(
        fmt::format("{} {} {}", request.method, request.get_header_value("Host"), request.target));
    if (auto handler = handlers_.find(request.path); handler != handlers_.end()) {
      Handler answer = handler->second;
      guard.unlock();
      answer(request, response);
      return;
    }
    if (auto answer = answers_.find(request.path); answer != answers_.end()) {
      response.status = answer->second;
      return;
    }
    auto found = pages_.find(request.path);
    if (found == pages_.end()) {
      response.status = 404;
      return;
    }
    response.set_content(found->second, "text/html; charset=utf-8");
  };
  server_.Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
    auto value = nlohmann::json::parse(request.body, nullptr, false);
    {
      std::lock_guard guard(lock_);
      const std::string id = request.get_param_value("name");
      reports_[id] = value;
      std::erase_if(delivered_, [&](const auto& entry) { return entry.second.second["id"] == id; });
    }
    arrived_.notify_all();
    response.set_header("Access-Control-Allow-Origin", "*");
  });
  // The page lost its poll before the answer reached it: the engine stopped its loads. Code
  // handed to that poll goes back to the front of the queue; a poll still held open gives up.
  server_.Post("/lost", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.get_param_value("poll");
    {
      std::lock_guard guard(lock_);
      if (auto delivered = delivered_.find(name); delivered != delivered_.end()) {
        auto& [tag, item] = delivered->second;
        queued_[tag].insert(queued_[tag].begin(), item);
        delivered_.erase(delivered);
      } else {
        lost_polls_.insert(name);
      }
    }
    arrived_.notify_all();
    response.set_header("Access-Control-Allow-Origin", "*");
  });
  server_.Get(R"(/.*)", any);
  server_.Post(R"(/.*)", any);
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    // Without the library's SO_REUSEPORT: a fixed port is this server's alone, or it fails.
    server_.set_socket_options([](int socket) {
      int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ < 0) return;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PageServer::~PageServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string PageServer::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
std::string PageServer::other_origin() const { return fmt::format("http://localhost:{}", port_); }

void PageServer::page(const std::string& path, std::string html) {
  std::lock_guard guard(lock_);
  pages_[path] = std::move(html);
}

void PageServer::answer(const std::string& path, int status) {
  std::lock_guard guard(lock_);
  answers_[path] = status;
}

int PageServer::requests(const std::string& path) {
  std::lock_guard guard(lock_);
  return requests_[path];
}

void PageServer::respond(const std::string& path, Handler handler) {
  std::lock_guard guard(lock_);
  handlers_[path] = std::move(handler);
}

std::vector<std::string> PageServer::log() {
  std::lock_guard guard(lock_);
  return log_;
}

std::optional<nlohmann::json> PageServer::run(const std::string& tag, const std::string& code,
                                              std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  const std::string id = std::to_string(++next_id_);
  queued_[tag].push_back({{"id", id}, {"code", code}});
  arrived_.notify_all();
  if (!arrived_.wait_for(guard, timeout, [&] { return reports_.contains(id); })) {
    std::erase_if(queued_[tag], [&](const nlohmann::json& item) { return item["id"] == id; });
    std::erase_if(delivered_, [&](const auto& entry) { return entry.second.second["id"] == id; });
    return std::nullopt;
  }
  auto value = reports_[id];
  reports_.erase(id);
  return value;
}

std::string PageServer::controller_script() const {
  return fmt::format(R"js(<script>
(function () {{
  var server = "{}";
  var tag = window.top === window ? location.origin + location.pathname : "frame:" + location.origin;
  var document_name = Math.random().toString(36).slice(2), polls = 0;
  async function loop() {{
    for (;;) {{
      var next, poll = document_name + "-" + ++polls;
      try {{
        var response = await fetch(server + "/next?tag=" + encodeURIComponent(tag) + "&poll=" + poll);
        if (response.status !== 200) continue;
        next = await response.json();
      }} catch (e) {{
        // Said once the loads have been stopped: a request made at once would be stopped too.
        await new Promise(function (done) {{ setTimeout(done, 200); }});
        try {{
          await fetch(server + "/lost?poll=" + poll, {{ method: "POST", mode: "no-cors" }});
        }} catch (e) {{}}
        continue;
      }}
      var out;
      try {{
        out = {{ ok: true, value: await (new Function("return (async () => {{" + next.code + "}})()"))() }};
      }} catch (e) {{
        out = {{ ok: false, error: String(e && e.message || e) }};
      }}
      if (out.value === undefined) out.value = null;
      // Code that navigates away goes on in a timer: the report must outlive the page, or the
      // engine may stop it before it is sent.
      await fetch(server + "/report?name=" + next.id, {{ method: "POST", mode: "no-cors", keepalive: true, body: JSON.stringify(out) }});
    }}
  }}
  loop();
}})();
</script>)js",
                     origin());
}

int Scenario::run(std::function<void(Scenario&)> test, shell::RunHandler handler) {
  std::thread driver([this, test = std::move(test)] {
    test(*this);
    app_.handle().post([](shell::AppHandle& app) { app.exit(); });
  });
  int status = app_.run(std::move(handler));
  driver.join();
  return status;
}

bool Scenario::eventually(std::function<bool(shell::AppHandle&)> condition,
                          std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (on_main([&](shell::AppHandle& app) { return condition(app); })) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

shell::Config test_config(std::map<std::string, std::string> pages, std::string fallback,
                          std::string permissions_json, const std::string& web_origin) {
  // The asset table refers to its bytes; keep them for the life of the test process.
  static std::list<std::string> storage;
  std::map<std::string, shell::Asset, std::less<>> entries;
  for (auto& [path, html] : pages) {
    storage.push_back(std::move(html));
    entries.emplace(path, shell::Asset{storage.back(), "text/html"});
  }
  auto origin = url::Url::parse(web_origin);
  auto permissions = shell::Permissions::parse(permissions_json, *origin);
  return shell::Config{"com.kestol.desktop.tests",
                       shell::AssetTable(std::move(entries), fallback),
                       std::move(*permissions),
                       {}};
}

}  // namespace kestol::testing

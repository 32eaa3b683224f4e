#include "scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <list>

namespace kestol::testing {

PageServer::PageServer(int port) {
  // The engine keeps several connections alive per page and frame, each holding a worker.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Handlers match in the order they are added: the catch-all for pages comes last.
  // A poll waits up to two seconds for code, and its page asks again at once: an idle page costs
  // the engine a request every two seconds. Its page names it "<document>-<n>" and gives the
  // time its document began; the newest document of a tag takes the tag's code.
  server_.Get("/next", [this](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    const std::string tag = request.get_param_value("tag");
    const std::string name = request.get_param_value("poll");
    const Document document{std::strtod(request.get_param_value("began").c_str(), nullptr),
                            name.substr(0, name.rfind('-'))};
    std::unique_lock guard(lock_);
    if (auto& newest = newest_[tag]; newest.name.empty() || newest < document) {
      // A newer document of the tag: the one before has gone (a page loaded again, a frame's new
      // document), and code handed to it, which would never come back, is handed out again.
      newest = document;
      arrived_.notify_all();
      for (auto it = delivered_.begin(); it != delivered_.end();) {
        if (it->second.tag == tag && it->second.document != document.name) {
          hand_back(tag, it->second.item);
          it = delivered_.erase(it);
        } else {
          ++it;
        }
      }
    }
    auto superseded = [&] { return newest_[tag].name != document.name; };
    auto ready = [&] { return !queued_[tag].empty(); };
    auto given_up = [&] { return lost_polls_.contains(name); };
    arrived_.wait_for(guard, std::chrono::seconds(2),
                      [&] { return stopping_ || superseded() || given_up() || ready(); });
    const bool gave_up = lost_polls_.erase(name) > 0;
    if (superseded()) {
      // An older document of the tag: it takes nothing, and asks again only after a while.
      response.status = 410;
      return;
    }
    if (stopping_ || gave_up || !ready()) {
      response.status = 204;
      return;
    }
    nlohmann::json next = queued_[tag].front();
    queued_[tag].erase(queued_[tag].begin());
    delivered_[name] = {tag, document.name, next};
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
      std::erase_if(delivered_, [&](const auto& entry) { return entry.second.item["id"] == id; });
    }
    arrived_.notify_all();
    response.set_header("Access-Control-Allow-Origin", "*");
  });
  // The page lost its poll before the answer reached it: the engine stopped its loads. Code
  // handed to that poll goes back to the front of the queue; a poll still held open, or still on
  // its way, gives up.
  server_.Post("/lost", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.get_param_value("poll");
    {
      std::lock_guard guard(lock_);
      if (auto delivered = delivered_.find(name); delivered != delivered_.end()) {
        hand_back(delivered->second.tag, delivered->second.item);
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
  {
    // Polls still held end now rather than at their time.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  arrived_.notify_all();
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
  return run_item(tag, {{"code", code}}, timeout);
}

bool PageServer::leave(const std::string& tag, const std::string& statement,
                       std::chrono::milliseconds timeout) {
  auto answer = run_item(tag, {{"code", ""}, {"then", statement}}, timeout);
  return answer && (*answer)["ok"] == true;
}

std::optional<nlohmann::json> PageServer::run_item(const std::string& tag, nlohmann::json item,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  const std::string id = std::to_string(++next_id_);
  item["id"] = id;
  queued_[tag].push_back(std::move(item));
  arrived_.notify_all();
  if (!arrived_.wait_for(guard, timeout, [&] { return reports_.contains(id); })) {
    std::erase_if(queued_[tag], [&](const nlohmann::json& queued) { return queued["id"] == id; });
    std::erase_if(delivered_, [&](const auto& entry) { return entry.second.item["id"] == id; });
    return std::nullopt;
  }
  auto value = reports_[id];
  reports_.erase(id);
  return value;
}

void PageServer::hand_back(const std::string& tag, const nlohmann::json& item) {
  // In the order the test queued them: an earlier id goes before a later one.
  auto& queue = queued_[tag];
  auto number = [](const nlohmann::json& entry) {
    return std::stoi(entry["id"].get<std::string>());
  };
  queue.insert(
      std::ranges::find_if(
          queue, [&](const nlohmann::json& queued) { return number(queued) > number(item); }),
      item);
  arrived_.notify_all();
}

std::string PageServer::controller_script() const {
  return fmt::format(R"js(<script>
(function () {{
  var server = "{}";
  var tag = window.top === window ? location.origin + location.pathname : "frame:" + location.origin;
  var document_name = Math.random().toString(36).slice(2), polls = 0;
  // The newest document of a tag takes its code; one back from the back-forward cache is new again.
  var began = performance.timeOrigin;
  addEventListener("pageshow", function (event) {{
    if (event.persisted) began = performance.timeOrigin + performance.now();
  }});
  function pause(ms) {{
    return new Promise(function (done) {{ setTimeout(done, ms); }});
  }}
  // Posts to the server until it has answered: the engine stops a page's loads when it starts or
  // turns down a navigation, and a request made while it does is stopped too.
  async function tell(path, body) {{
    for (;;) {{
      try {{
        await fetch(server + path, {{ method: "POST", mode: "no-cors", body: body }});
        return;
      }} catch (e) {{
        await pause(100);
      }}
    }}
  }}
  async function loop() {{
    for (;;) {{
      var next, poll = document_name + "-" + ++polls;
      try {{
        var response = await fetch(server + "/next?tag=" + encodeURIComponent(tag) + "&poll=" + poll + "&began=" + began);
        if (response.status === 410) await pause(500);
        if (response.status !== 200) continue;
        next = await response.json();
      }} catch (e) {{
        // The answer may have been code: the server hands it out again.
        await tell("/lost?poll=" + poll);
        continue;
      }}
      var out, then = null;
      try {{
        if (next.then) then = new Function(next.then);
        out = {{ ok: true, value: await (new Function("return (async () => {{" + next.code + "}})()"))() }};
      }} catch (e) {{
        out = {{ ok: false, error: String(e && e.message || e) }};
      }}
      if (out.value === undefined) out.value = null;
      await tell("/report?name=" + next.id, JSON.stringify(out));
      // Only now that the server has the answer: the statement may take the page elsewhere.
      if (then) {{
        try {{ then(); }} catch (e) {{}}
      }}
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

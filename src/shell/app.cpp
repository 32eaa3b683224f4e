/*
 * Builds the application once and then runs it. Builder::build runs each service's before_platform
 * step, creates the shared Core with its backend, moves in services, state and the setup step,
 * then runs each service's setup. App::run starts the backend loop, whose ready callback runs the
 * setup step and delivers Ready. After that, every event passes through Core::deliver to the
 * services in order and then to the run handler. AppHandle copies share the Core through a shared
 * pointer. Destroying the last window starts the exit sequence; run then joins tasks and returns
 * the status.
 */
#include "shell/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "shell/backend.h"
#include "shell/commands.h"

namespace kestol::shell {

// Everything the shell owns for the whole run. Shared by the App and every AppHandle copy.
struct Core final : BackendHost, std::enable_shared_from_this<Core> {
  explicit Core(Config config) : config(std::move(config)) {}

  Config config;
  std::unique_ptr<Backend> backend;
  std::vector<std::unique_ptr<Service>> services;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  SetupStep setup;
  RunHandler run_handler;

  // std::less<> lets AppHandle::window look a label up by string_view without building a
  // std::string.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;  // main thread only
  // Makes exit run its sequence at most once, and makes spawn refuse new tasks once set.
  bool exiting = false;
  // Stays 0 unless the setup step fails, which sets 101; run returns it.
  int status = 0;
  // Atomic because post reads it from any thread; run sets it when the loop returns, and
  // clean_up_before_exit sets it earlier.
  std::atomic<bool> loop_ended{false};

  std::mutex tasks_lock;
  std::vector<std::jthread> tasks;

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Each event reaches the services in the order they were added, then the run handler if one was
  // given.
  void deliver(const Event& event) {
    AppHandle app = handle();
    for (auto& service : services) service->on_event(app, event);
    if (run_handler) run_handler(app, event);
  }

  void on_ready() {
    if (setup) {
      AppHandle app = handle();
      // On failure Ready is never delivered: the error goes to stderr, the status becomes 101, and
      // the loop is told to quit.
      if (auto done = setup(app); !done) {
        std::fputs(
            fmt::format("the application could not be set up: {}\n", done.error().message).c_str(),
            stderr);
        status = 101;
        backend->quit();
        return;
      }
    }
    deliver(Ready{});
  }

  void exit() {
    // The exit sequence runs once: ExitRequested and Exit are delivered unconditionally, then
    // tasks are asked to stop, then the loop quits.
    if (exiting) return;
    exiting = true;
    deliver(ExitRequested{});
    deliver(Exit{});
    stop_tasks();
    backend->quit();
  }

  // Asks every task to stop; the process does not wait for work that ignores the request.
  void stop_tasks() {
    std::lock_guard guard(tasks_lock);
    for (auto& task : tasks) task.request_stop();
  }

  void join_tasks() {
    // The tasks are swapped out under the lock and joined after releasing it. A finishing task
    // that calls spawn can still take tasks_lock, and spawn refuses because exiting is set.
    std::vector<std::jthread> finished;
    {
      std::lock_guard guard(tasks_lock);
      finished.swap(tasks);
    }
    for (auto& task : finished) task.request_stop();
    // jthread joins as `finished` goes out of scope.
  }

  // BackendHost
  std::string_view identifier() const override { return config.identifier; }
  const std::vector<std::string_view>& icons() const override { return config.icons; }
  const Asset& asset(std::string_view path) const override { return config.assets.resolve(path); }

  void window_event(Window& window, const WindowEvent& event) override {
    // Even a Destroyed event reaches the services and handler first; only then is the window
    // dropped by its label. Losing the last window starts exit.
    deliver(event);
    if (event.kind != WindowEvent::Kind::Destroyed) return;
    if (auto found = windows.find(window.label()); found != windows.end()) windows.erase(found);
    if (windows.empty()) exit();
  }

  Result<nlohmann::json> invoke(Window& window, std::string_view page_url,
                                std::string_view command) override {
    // All three checks share one refusal: the page address must parse, the command must hold no
    // byte 0x00–0x1F or 0x7F, and the permissions must allow it for this window label and page.
    auto page = url::Url::parse(page_url);
    // No command name holds a control character; one with a NUL in it is never read short.
    if (!page ||
        std::ranges::any_of(command, [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }) ||
        !config.permissions.allows(command, window.label(), *page, backend->local_app_origin()))
      return fail(
          fmt::format("{} not allowed on window \"{}\" from this page", command, window.label()));
    return run_window_command(window, command);
  }

  std::vector<std::string> internal_scripts(
      const std::function<std::string(size_t)>& post_function) const override {
    std::vector<std::string> scripts;
    // A service's channel is its index, so with three services the channels are 0, 1 and 2.
    // internal_message routes by the same index.
    for (size_t channel = 0; channel < services.size(); ++channel)
      for (std::string& script : services[channel]->internal_scripts(post_function(channel)))
        scripts.push_back(std::move(script));
    return scripts;
  }

  void internal_message(Window& window, size_t channel, std::string_view message) override {
    // A channel beyond the services is ignored without an answer.
    if (channel >= services.size()) return;
    AppHandle app = handle();
    services[channel]->on_internal_message(app, window, message);
  }
};

void AppHandle::post(std::function<void(AppHandle&)> work) const {
  if (core_->loop_ended.load()) return;
  // The queued work holds its own copy of the Core pointer, so the Core outlives it.
  core_->backend->post([core = core_, work = std::move(work)] {
    AppHandle app(core);
    work(app);
  });
}

void AppHandle::spawn(std::function<void(std::stop_token)> task) const {
  std::lock_guard guard(core_->tasks_lock);
  // Checked under tasks_lock, so no task joins the list after exit has begun. Each task starts at
  // once on its own jthread.
  if (core_->exiting) return;
  core_->tasks.emplace_back([task = std::move(task)](std::stop_token stop) {
    // A task that fails ends alone; the application keeps running.
    try {
      task(stop);
    } catch (const std::exception& failure) {
      std::fputs(fmt::format("a background task stopped: {}\n", failure.what()).c_str(), stderr);
    } catch (...) {
      std::fputs("a background task stopped\n", stderr);
    }
  });
}

void* AppHandle::find_state(std::type_index type) const {
  auto found = core_->states.find(type);
  // The raw pointer stays valid while the Core holds the entry. state<T> casts it back, which
  // matches because manage stored a T under typeid(T).
  return found == core_->states.end() ? nullptr : found->second.get();
}

std::vector<Service*> AppHandle::services() const {
  std::vector<Service*> all;
  for (auto& service : core_->services) all.push_back(service.get());
  return all;
}

std::shared_ptr<Window> AppHandle::window(std::string_view label) const {
  auto found = core_->windows.find(label);
  return found == core_->windows.end() ? nullptr : found->second;
}

Result<std::shared_ptr<Window>> AppHandle::create_window(WindowDescription description) const {
  // A duplicate label is refused before the backend is called. If the backend fails, its error is
  // returned and nothing is recorded.
  if (core_->windows.contains(description.label))
    return fail(fmt::format("a window labelled \"{}\" already exists", description.label));
  auto window = core_->backend->create_window(std::move(description));
  if (!window) return window;
  // Keyed by the label the created window reports, since the description has been moved away.
  core_->windows.emplace((*window)->label(), *window);
  AppHandle app = *this;
  for (auto& service : core_->services) service->on_window_created(app, **window);
  return window;
}

std::string_view AppHandle::local_app_origin() const { return core_->backend->local_app_origin(); }

void AppHandle::exit() const { core_->exit(); }

void AppHandle::clean_up_before_exit() const {
  // Later posts are dropped and tasks are asked to stop, but nothing is joined and the loop is not
  // quit.
  core_->loop_ended.store(true);
  core_->stop_tasks();
}

void end_process(int status) {
  // Flushes every open output stream before std::exit ends the process.
  std::fflush(nullptr);
  std::exit(status);
}

std::string_view AppHandle::identifier() const { return core_->config.identifier; }

App::App(std::shared_ptr<Core> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return AppHandle(core_); }

int App::run(RunHandler handler) {
  // The handler is stored before the loop starts so it can receive Ready.
  core_->run_handler = std::move(handler);
  core_->backend->run([core = core_] { core->on_ready(); });
  // After the loop returns, further posts are dropped, then every task is joined. Clearing windows
  // releases the Core's references to them.
  core_->loop_ended.store(true);
  core_->join_tasks();
  core_->windows.clear();
  return core_->status;
}

Builder& Builder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Result<App> Builder::build(Config config) {
  // The first failing before_platform step stops the build before the backend is created.
  for (auto& service : services_)
    if (auto go_on = service->before_platform(config.identifier); !go_on)
      return std::unexpected(go_on.error());
  // make_shared is needed because handle() relies on shared_from_this.
  auto core = std::make_shared<Core>(std::move(config));
  auto backend = make_backend(*core);
  if (!backend) return std::unexpected(backend.error());
  core->backend = std::move(*backend);
  core->services = std::move(services_);
  core->states = std::move(states_);
  core->setup = std::move(setup_);
  AppHandle app = core->handle();
  // The first failing service setup returns its error, and no App is made. The setup step itself
  // runs later, from on_ready.
  for (auto& service : core->services)
    if (auto ready = service->setup(app); !ready) return std::unexpected(ready.error());
  return App(std::move(core));
}

}  // namespace kestol::shell

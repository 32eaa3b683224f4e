// The application shell: assembled from services and managed state, built once, then run.
//
//   auto app = shell::Builder{}
//                  .service(std::make_unique<SomeService>())
//                  .manage<PendingUpdate>()
//                  .setup([](shell::AppHandle& app) -> shell::Result<> { ... })
//                  .build(std::move(config));
//   return app->run([](shell::AppHandle& app, const shell::Event& event) { ... });
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/assets.h"
#include "shell/error.h"
#include "shell/events.h"
#include "shell/permissions.h"
#include "shell/service.h"
#include "shell/window.h"

namespace kestol::shell {

struct Core;

// What the shell is built from besides its services: the pages it serves and who may call what.
struct Config {
  // Names the program's per-user folders (the web engine's data among them).
  std::string identifier;
  AssetTable assets;
  Permissions permissions;
  // PNG images of the window and taskbar icon, one per size.
  std::vector<std::string_view> icons;
};

// The shell's copyable reference to the running application. Copies are cheap and may be used
// from any thread; what touches windows must run on the main thread, through post().
class AppHandle {
 public:
  // Runs `work` on the main thread, in the event loop. Does nothing once the loop has ended.
  void post(std::function<void(AppHandle&)> work) const;

  // Runs `task` on a worker thread of the shell's task runtime. When the application exits the
  // stop token is triggered and the shell waits only for tasks that honour it.
  void spawn(std::function<void(std::stop_token)> task) const;

  // Managed state registered with Builder::manage, or nullptr when no such type was registered.
  template <typename T>
  T* state() const {
    return static_cast<T*>(find_state(std::type_index(typeid(T))));
  }

  // A service added with Builder::service, by its type, or nullptr.
  template <typename S>
  S* service() const {
    for (Service* candidate : services())
      if (auto* match = dynamic_cast<S*>(candidate)) return match;
    return nullptr;
  }

  // Main thread only.
  std::shared_ptr<Window> window(std::string_view label) const;
  Result<std::shared_ptr<Window>> create_window(WindowDescription description) const;

  // The origin string under which the shell serves its embedded pages ("kestol://localhost").
  std::string_view local_app_origin() const;

  // Ends the application with the normal exit sequence, as when the last window closes.
  void exit() const;

  // What the shell does before the process ends when someone else is to end it at once (an
  // update installer taking over): background tasks are told to stop and posted work is
  // dropped. The exit sequence's own clean-up runs after it without harm if the process goes on.
  void clean_up_before_exit() const;
  // The application identifier the shell was built with.
  std::string_view identifier() const;

  explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

 private:
  void* find_state(std::type_index type) const;
  std::vector<Service*> services() const;
  std::shared_ptr<Core> core_;
};

// Ends the process at once with `status`, delivering no event: for a start that stops while the
// shell is being built (Service::before_platform), when no task runs and nothing of the platform
// is open. Flushes the standard streams.
[[noreturn]] void end_process(int status);

using SetupStep = std::function<Result<>(AppHandle&)>;
using RunHandler = std::function<void(AppHandle&, const Event&)>;

class App {
 public:
  // Runs the event loop on this thread until the application exits; returns the exit status.
  int run(RunHandler handler);

  AppHandle handle() const;

  explicit App(std::shared_ptr<Core> core);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

 private:
  std::shared_ptr<Core> core_;
};

class Builder {
 public:
  Builder& service(std::unique_ptr<Service> service);

  // Registers one value of T, made from `args`, as managed state reached by its type.
  template <typename T, typename... Args>
  Builder& manage(Args&&... args) {
    states_.insert_or_assign(std::type_index(typeid(T)),
                             std::make_shared<T>(std::forward<Args>(args)...));
    return *this;
  }

  Builder& setup(SetupStep step);

  // Runs the services' before_platform steps, opens the platform's event loop and display, then
  // sets up the services in order.
  Result<App> build(Config config);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  SetupStep setup_;
};

}  // namespace kestol::shell

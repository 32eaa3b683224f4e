// A service of the shell: built in the order it was added, told of windows and events.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/events.h"

namespace kestol::shell {

class AppHandle;
class Window;

class Service {
 public:
  virtual ~Service() = default;

  // Runs once at the start of the build, before the platform's display, event loop and web engine
  // are opened, in the order services were added; `identifier` is the application's. For what
  // decides whether this process goes on at all: a process that ends here (end_process) has paid
  // for none of the platform. A failure stops the build and becomes the build's error.
  virtual Result<> before_platform(std::string_view /*identifier*/) { return {}; }

  // Runs once while the shell is built, before any window exists, in the order services were
  // added. A failure stops the build and becomes the build's error.
  virtual Result<> setup(AppHandle&) { return {}; }

  // Runs right after a window has been created, before its first page loads.
  virtual void on_window_created(AppHandle&, Window&) {}

  // Every event of the running application, before the run handler sees it.
  virtual void on_event(AppHandle&, const Event&) {}

  // Scripts that the shell runs at the start of every top-level document, in its own script
  // world, out of the page's reach. `post_function` is the text of a script function expression
  // that takes one text and delivers it to this service's on_internal_message.
  virtual std::vector<std::string> internal_scripts(std::string_view /*post_function*/) const {
    return {};
  }
  virtual void on_internal_message(AppHandle&, Window&, std::string_view /*message*/) {}
};

}  // namespace kestol::shell

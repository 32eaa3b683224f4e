// The seam between the shell and a platform: what a backend (src/platform/<name>/) provides,
// and what it calls back. Nothing outside the backend's folder includes its platform headers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/error.h"
#include "shell/events.h"
#include "shell/window.h"

namespace kestol::shell {

// The shell core, as a backend sees it. Called on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual std::string_view identifier() const = 0;
  virtual const std::vector<std::string_view>& icons() const = 0;
  virtual const Asset& asset(std::string_view path) const = 0;
  virtual void window_event(Window& window, const WindowEvent& event) = 0;
  // A page bridge call. `page_url` is the address of the window's top-level document as the
  // engine reports it, never a value the page supplied.
  virtual Result<nlohmann::json> invoke(Window& window, std::string_view page_url,
                                        std::string_view command) = 0;
  // The services' scripts for the shell's own world. `post_function` makes, for a channel, the
  // text of a function expression that sends one text to internal_message on that channel.
  virtual std::vector<std::string> internal_scripts(
      const std::function<std::string(size_t channel)>& post_function) const = 0;
  virtual void internal_message(Window& window, size_t channel, std::string_view message) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The origin string of the local app origin, and the full address of a path under it.
  virtual std::string_view local_app_origin() const = 0;

  // Runs the event loop until quit(); `on_ready` runs once when the loop starts.
  virtual void run(std::function<void()> on_ready) = 0;
  virtual void quit() = 0;
  // Thread-safe: queues `work` for the main loop.
  virtual void post(std::function<void()> work) = 0;

  virtual Result<std::shared_ptr<Window>> create_window(WindowDescription description) = 0;
};

// Opens the platform's display and event loop. Implemented once per platform.
Result<std::unique_ptr<Backend>> make_backend(BackendHost& host);

// Hands an address to the system's default handler (browser, mail program).
Result<> open_with_default_handler(std::string_view address);

}  // namespace kestol::shell

/*
 * Maps permitted page-bridge window commands to Window calls and turns each result into the JSON
 * value the bridge returns.
 */
#include "shell/commands.h"

#include <fmt/format.h>

namespace kestol::shell {
namespace {

Result<nlohmann::json> none(Result<> done) {
  // Errors pass through unchanged; success becomes JSON null.
  if (!done) return std::unexpected(done.error());
  return nlohmann::json(nullptr);
}

}  // namespace

Result<nlohmann::json> run_window_command(Window& window, std::string_view command) {
  if (!command.starts_with(WINDOW_COMMAND_PREFIX))
    return fail(fmt::format("unknown command {}", command));
  // "plugin:window|close" leaves "close".
  std::string_view name = command.substr(WINDOW_COMMAND_PREFIX.size());
  if (name == "minimize") return none(window.minimize());
  if (name == "internal_toggle_maximize") return none(window.toggle_maximize());
  if (name == "close") return none(window.close());
  if (name == "start_dragging") return none(window.start_dragging());
  if (name == "is_maximized") {
    auto maximized = window.is_maximized();
    if (!maximized) return std::unexpected(maximized.error());
    return nlohmann::json(*maximized);
  }
  return fail(fmt::format("unknown command {}", command));
}

Result<> Window::toggle_maximize() {
  // A window that is not resizable is left as it is, and the call succeeds. A maximized window is
  // unmaximized. Otherwise the window is maximized only when it is maximizable. Any failing query
  // returns its error.
  auto resizable = is_resizable();
  if (!resizable) return std::unexpected(resizable.error());
  if (!*resizable) return {};
  auto maximized = is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  if (*maximized) return unmaximize();
  auto maximizable = is_maximizable();
  if (!maximizable) return std::unexpected(maximizable.error());
  return *maximizable ? maximize() : Result<>{};
}

}  // namespace kestol::shell

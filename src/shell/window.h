// A window of the shell: how one is described, and what can be done with it once it exists.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/document_scope.h"
#include "shell/error.h"
#include "shell/geometry.h"
#include "url/url.h"

namespace kestol::shell {

struct PageLoadEvent {
  enum class Kind { Started, Finished };
  Kind kind;
  url::Url url;
};

struct WindowDescription {
  std::string label;
  // A path relative to the local app origin ("index.html") or an absolute address.
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  // Painted by the window and by the page area before and between page paints.
  std::optional<Color> background;
  bool centred = false;
  // Without decorations the window has no system title bar; its border still resizes it.
  bool decorations = true;

  // Scripts run at the start of every document of the top-level frame, before its own scripts.
  std::vector<std::string> init_scripts;

  // Consulted before the top-level frame loads a new document; answer true to let it load.
  std::function<bool(const url::Url&)> on_navigation;
  // Told of every request for a new window (a script's window.open, a link with a target).
  // The shell never opens one: the hook decides what happens to the address instead.
  std::function<void(const url::Url&)> on_new_window;
  std::function<void(const PageLoadEvent&)> on_page_load;

  // The documents the top-level frame may show. When given, the shell keeps every other
  // top-level document (a redirect's next hop included) from being requested at all and hands
  // its address to on_navigation, once; embedded frames never reach on_navigation.
  std::vector<DocumentScope> top_level_scopes;
  // Told of a top-level document in scope that could not be loaded (no connection, a failed
  // handshake, a reset); answers the address to show in its place, or nothing.
  std::function<std::optional<std::string>(const url::Url&)> on_load_failed;
  // The origin string of the web origin, whose top-level documents may show the desktop's
  // notifications and read the clipboard for the user's paste (shell/page_permissions.h); empty:
  // no document may. Every other permission request is refused without a prompt.
  std::string web_origin;
  // The width and height of the band at the window's top-right corner that holds the page's
  // caption buttons: the border grip leaves it to the page.
  std::optional<LogicalSize> caption_corner;
};

// What the desktop gave a launch so that the window it leads to may take the focus, and so that
// its startup notice ends: the X11 startup id and the Wayland activation token, each empty when
// not given.
struct LaunchActivation {
  std::string startup_id;
  std::string activation_token;
};

// A live window. Use it on the main thread only; every operation may fail once the window is
// gone, and failures are values.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<> show() = 0;
  virtual Result<> set_focus() = 0;
  // Gives the window the focus on behalf of a launch of the program, and ends that launch's
  // startup notice. Where the system has neither, the same as set_focus().
  virtual Result<> set_focus_for_launch(const LaunchActivation& /*launch*/) { return set_focus(); }
  virtual Result<> minimize() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> maximize() = 0;
  virtual Result<> unmaximize() = 0;
  // Raises the close request first, like the system's close action, then closes the window.
  virtual Result<> close() = 0;
  // Starts a system move of the window with the mouse button that is pressed now.
  virtual Result<> start_dragging() = 0;
  virtual Result<> set_fullscreen(bool fullscreen) = 0;
  virtual Result<> set_inner_size(PhysicalSize size) = 0;
  virtual Result<> set_outer_position(PhysicalPosition position) = 0;

  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_resizable() const = 0;
  virtual Result<bool> is_maximizable() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<std::vector<Monitor>> monitors() const = 0;

  // Restores a maximised window, maximises a restored one; leaves a fixed-size window alone.
  Result<> toggle_maximize();
};

}  // namespace kestol::shell

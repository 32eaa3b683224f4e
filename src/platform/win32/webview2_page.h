// The page area of a Win32 window: one WebView2 controller and its page, with the embedded
// pages served from memory, the shell's scripts, the navigation and new-window hooks, the page
// bridge and the load records.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nlohmann/json.hpp"
#include "platform/win32/com_handler.h"
#include "shell/error.h"

namespace kestol::win32 {

class Win32Window;

// The host name of the local app origin, served through web resource requests.
inline constexpr std::string_view LOCAL_HOST = "kestol.localhost";
inline constexpr std::string_view LOCAL_APP_ORIGIN = "http://kestol.localhost";

// The messages of the page bridge and of the shell's own scripts, as the page sends them.
struct PageMessage {
  enum class Kind { BridgeCall, Internal };
  Kind kind;
  double id = 0;       // BridgeCall: the caller's number, echoed in the reply
  size_t channel = 0;  // Internal: the service's channel
  std::string text;    // BridgeCall: the command; Internal: the message
};
// Reads one web message (its JSON form); anything malformed answers nothing.
std::optional<PageMessage> parse_page_message(std::string_view json);
// The script text that wraps `script` so that it runs in the top-level document only.
std::string top_frame_only(std::string_view script);
// The function expression that services' scripts call to send one text on `channel`.
std::string internal_post_function(size_t channel);

class PageArea {
 public:
  // Creates the page area in `window` and starts loading its page. Waits (running the message
  // loop) until the engine has made it or failed.
  static shell::Result<std::unique_ptr<PageArea>> create(ICoreWebView2Environment* environment,
                                                         Win32Window& window);
  ~PageArea();

  void set_bounds(const RECT& bounds);
  void take_focus();

 private:
  explicit PageArea(Win32Window& window) : window_(window) {}
  shell::Result<> configure();
  void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void reply(double id, const shell::Result<nlohmann::json>& result);

  Win32Window& window_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
};

}  // namespace kestol::win32

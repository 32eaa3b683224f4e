// The page area of a Win32 window: one WebView2 controller and its page, with the embedded
// pages served from memory, the shell's scripts, the page policy (shell/page_policy.h) applied
// to the engine's events, the page bridge and the load records.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "nlohmann/json.hpp"
#include "platform/win32/com_handler.h"
#include "shell/error.h"
#include "shell/page_policy.h"

namespace kestol::win32 {

class Win32Window;
class PageClosing;
class PageDownloads;
class PageKeys;
class PageFind;

// The host name of the local app origin, served through web resource requests.
inline constexpr std::string_view LOCAL_HOST = "kestol.localhost";
inline constexpr std::string_view LOCAL_APP_ORIGIN = "http://kestol.localhost";

// The messages of the page bridge and of the shell's own scripts, as the page sends them.
struct PageMessage {
  enum class Kind { BridgeCall, Internal, BorderPress };
  Kind kind = Kind::BridgeCall;
  double id = 0;       // BridgeCall: the caller's number, echoed in the reply
  size_t channel = 0;  // Internal: the service's channel
  std::string text;    // BridgeCall: the command; Internal: the message
  // BridgeCall: the calling document's key, echoed in the reply; Internal and BorderPress: the
  // page area's secret as the sender gave it.
  std::string key;
  // BorderPress: where the primary button went down, in a viewport of `width` × `height`.
  double x = 0, y = 0, width = 0, height = 0;
};
// Reads one web message (its JSON form); anything malformed answers nothing. Internal messages
// come as one string holding their JSON text.
std::optional<PageMessage> parse_page_message(std::string_view json);
// The script text that wraps `script` so that it runs in the top-level document only.
std::string top_frame_only(std::string_view script);
// The function expression that services' scripts call to send one text on `channel`. It holds
// `secret` where no page script can read it, and sends nothing a page script could reach.
std::string internal_post_function(size_t channel, std::string_view secret);
// The page area's own script that hands a press on the resize band along the window's edges to
// the window (the page area covers the whole window, border included).
std::string border_grip_script(std::string_view secret,
                               const std::optional<shell::LogicalSize>& caption_corner);

// What a page area needs of the engine's environment, which the backend owns.
struct PageEngine {
  ComPtr<ICoreWebView2Environment> environment;
  // Starts making a new environment, once the engine's browser process has ended (every page
  // area of the old one is gone with it); the callback gets it, or why there is none.
  std::function<void(std::function<void(shell::Result<ComPtr<ICoreWebView2Environment>>)>)> renew;
  // Queues work for the main loop, outside any of the engine's handlers.
  std::function<void(std::function<void()>)> post;
};

class PageArea {
 public:
  // Starts making the page area in `window`. The window works meanwhile (it can be placed,
  // shown or closed); the page loads once the engine has made the area and taken the shell's
  // scripts.
  static std::unique_ptr<PageArea> start(PageEngine engine, Win32Window& window);
  ~PageArea();
  PageArea(const PageArea&) = delete;
  PageArea& operator=(const PageArea&) = delete;

  void set_bounds(const RECT& bounds);
  void set_visible(bool visible);
  void take_focus();
  // Tells the engine that the window moved, so that its pop-ups follow.
  void window_moved();
  // Called for each close of the window: whether it closes now. When not, the page has been
  // asked first, and the window is closed again once the page or the user agrees.
  bool close_now();

 private:
  explicit PageArea(PageEngine engine, Win32Window& window);
  void create_controller();
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);
  shell::Result<> configure();
  void apply_features();
  void register_handlers();
  // Downloads, keys and zoom, the context menu and permission requests.
  void start_page_rules();
  void serve_local(ICoreWebView2WebResourceRequestedEventArgs* args);
  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  // A top-level navigation the window refused: to the navigation hook when the rule hands it out.
  void hand_out_refused(const url::Url& address, ICoreWebView2NavigationStartingEventArgs* args);
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void recreate();
  void new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  void script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);
  // Registers the shell's scripts; the first page is asked for once the engine has taken all.
  void add_scripts_then_navigate();
  void navigate(const std::string& address);
  void page_load(int kind);
  void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void border_press(const PageMessage& press);
  void reply(double id, const std::string& key, std::uint64_t document,
             const shell::Result<nlohmann::json>& result);

  PageEngine engine_;
  Win32Window& window_;
  // Whether this page area still exists, for completions that arrive after it went.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  // The page area that the engine's main process took with it, kept until its successor comes.
  ComPtr<ICoreWebView2Controller> lost_controller_;
  ComPtr<ICoreWebView2> lost_view_;
  RECT bounds_{};
  bool visible_ = true;
  bool focus_wanted_ = false;
  // The secret that seals the shell's own channel; made anew for every page area.
  std::string secret_;
  // The number of the document shown now (counted up for each new document), and the
  // address of the last one in scope that finished loading.
  std::uint64_t document_ = 0;
  std::string last_shown_;
  // The address the current top-level navigation asks for (its last redirect hop).
  std::string navigating_to_;
  // The refused addresses the hook was told of lately that it does not hand out, and when.
  std::map<std::string, std::chrono::steady_clock::time_point> refused_;
  // Whether the area already recovered once since its last page finished loading.
  bool recovered_ = false;
  // Closing, downloads and keys of the page area (webview2_closing.h, webview2_downloads.h,
  // webview2_keys.h).
  std::unique_ptr<PageClosing> closing_;
  std::unique_ptr<PageDownloads> downloads_;
  std::unique_ptr<PageKeys> keys_;
  // Find in the page (webview2_find.h).
  std::unique_ptr<PageFind> find_;
};

}  // namespace kestol::win32

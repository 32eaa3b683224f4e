#include "platform/win32/webview2_page.h"

#include <bcrypt.h>
#include <shlwapi.h>

#include <fmt/format.h>

#include <array>

#include "log/log.h"
#include "page_scripts/page_scripts.h"
#include "platform/win32/text.h"
#include "platform/win32/webview2_closing.h"
#include "platform/win32/webview2_downloads.h"
#include "platform/win32/webview2_find.h"
#include "platform/win32/webview2_keys.h"
#include "platform/win32/win32_window.h"
#include "shell/page_keys.h"
#include "win32_scripts.h"

namespace kestol::win32 {
namespace {

constexpr std::string_view PAGE_TARGET = "kestol_desktop_shell";

struct CoTaskText {
  wchar_t* text = nullptr;
  ~CoTaskText() { CoTaskMemFree(text); }
  std::string utf8() const { return text ? narrow(text) : std::string(); }
};

std::string hresult_text(std::string_view what, HRESULT result) {
  return fmt::format("{} (0x{:08X})", what, static_cast<unsigned long>(result));
}

template <typename I, typename F>
ComPtr<I> handler(const IID& iid, F&& function) {
  return ComPtr<I>::adopt(make_handler<I>(iid, std::forward<F>(function)));
}

// 128 bits from the system's generator, as hexadecimal digits.
std::string random_secret() {
  std::array<unsigned char, 16> bytes{};
  BCryptGenRandom(nullptr, bytes.data(), ULONG(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::string text;
  for (unsigned char byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

// "AARRGGBB", as the engine reads its default background from the environment. The engine takes
// a colour either opaque or fully transparent.
std::wstring background_text(const shell::Color& colour) {
  return widen(fmt::format("{:02X}{:02X}{:02X}{:02X}", colour.alpha == 0 ? 0 : 255, colour.red,
                           colour.green, colour.blue));
}

shell::LoadFailure failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
    // The engine asks for credentials and loads again.
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
      return shell::LoadFailure::Superseded;
    default: return shell::LoadFailure::Unreachable;
  }
}

shell::EngineLoss loss_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return shell::EngineLoss::BrowserProcess;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return shell::EngineLoss::PageProcess;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return shell::EngineLoss::PageUnresponsive;
    default: return shell::EngineLoss::Other;
  }
}

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view json) {
  auto value = nlohmann::json::parse(json, nullptr, false);
  // The shell's own channel sends its messages as one string of JSON text.
  if (value.is_string()) value = nlohmann::json::parse(value.get<std::string>(), nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kestol");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  auto text_of = [&](const char* name) -> std::optional<std::string> {
    auto found = value.find(name);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  if (*kind == "bridge-call") {
    auto id = value.find("id");
    auto command = text_of("command");
    if (id == value.end() || !id->is_number() || !command) return std::nullopt;
    return PageMessage{PageMessage::Kind::BridgeCall, id->get<double>(), 0, std::move(*command),
                       text_of("document").value_or("")};
  }
  if (*kind == "internal") {
    auto channel = value.find("channel");
    auto message = text_of("message");
    if (channel == value.end() || !channel->is_number_unsigned() || !message) return std::nullopt;
    return PageMessage{PageMessage::Kind::Internal, 0, channel->get<size_t>(), std::move(*message),
                       text_of("secret").value_or("")};
  }
  if (*kind == "border") {
    PageMessage press;
    press.kind = PageMessage::Kind::BorderPress;
    press.key = text_of("secret").value_or("");
    for (auto [name, field] :
         {std::pair{"x", &press.x}, std::pair{"y", &press.y}, std::pair{"width", &press.width},
          std::pair{"height", &press.height}}) {
      auto found = value.find(name);
      if (found == value.end() || !found->is_number()) return std::nullopt;
      *field = found->get<double>();
    }
    return press;
  }
  return std::nullopt;
}

std::string top_frame_only(std::string_view script) {
  // The engine runs document-creation scripts in embedded frames too.
  return fmt::format("if (window === window.top) {{\n{}\n}}\n", script);
}

std::string internal_post_function(size_t channel, std::string_view secret) {
  // Everything it uses is taken as the document starts, before any page script can replace it.
  // The message goes as a string made here: an object would be read back through properties
  // that a page can define (toJSON), and the secret with it.
  return fmt::format(
      "(function (post, quote, text) {{ return function (message) {{ post("
      "'{{\"kestol\":\"internal\",\"channel\":{},\"secret\":\"{}\",\"message\":' + "
      "quote(text(message)) + '}}'); }}; }})(window.chrome.webview.postMessage.bind("
      "window.chrome.webview), JSON.stringify, String)",
      channel, secret);
}

std::string border_grip_script(std::string_view secret,
                               const std::optional<shell::LogicalSize>& caption_corner) {
  // Only a press that the window takes is kept from the page; the window decides the edge.
  return fmt::format(R"JS((function (post, quote) {{
  "use strict";
  var grip = {}, cornerWidth = {}, cornerHeight = {};
  var root = null, cursor = "";
  function band(event) {{
    var width = window.innerWidth, height = window.innerHeight, x = event.clientX, y = event.clientY;
    if (window.outerWidth >= screen.availWidth && window.outerHeight >= screen.availHeight) return "";
    if (y < cornerHeight && x >= width - cornerWidth) return "";
    var top = y < grip, bottom = y >= height - grip, left = x < grip, right = x >= width - grip;
    if ((top && left) || (bottom && right)) return "nwse-resize";
    if ((top && right) || (bottom && left)) return "nesw-resize";
    if (top || bottom) return "ns-resize";
    if (left || right) return "ew-resize";
    return "";
  }}
  window.addEventListener("mousemove", function (event) {{
    var shape = band(event), element = document.documentElement;
    if (shape && element) {{
      if (root !== element) {{ root = element; cursor = element.style.cursor; }}
      element.style.cursor = shape;
    }} else if (root) {{
      root.style.cursor = cursor;
      root = null;
    }}
  }}, true);
  window.addEventListener("mousedown", function (event) {{
    if (event.button !== 0 || !band(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    post('{{"kestol":"border","secret":"{}","x":' + quote(event.clientX) + ',"y":' +
         quote(event.clientY) + ',"width":' + quote(window.innerWidth) + ',"height":' +
         quote(window.innerHeight) + '}}');
  }}, true);
}})(window.chrome.webview.postMessage.bind(window.chrome.webview), JSON.stringify);
)JS",
                     shell::BORDER_GRIP, caption_corner ? caption_corner->width : 0,
                     caption_corner ? caption_corner->height : 0, secret);
}

PageArea::PageArea(PageEngine engine, Win32Window& window)
    : engine_(std::move(engine)), window_(window), secret_(random_secret()) {
  closing_ = std::make_unique<PageClosing>(window_.handle(), engine_.post);
}

std::unique_ptr<PageArea> PageArea::start(PageEngine engine, Win32Window& window) {
  std::unique_ptr<PageArea> page(new PageArea(std::move(engine), window));
  page->create_controller();
  return page;
}

PageArea::~PageArea() {
  *alive_ = false;
  keys_.reset();
  find_.reset();
  downloads_.reset();
  if (controller_) controller_->Close();
}

void PageArea::create_controller() {
  const shell::WindowDescription& description = window_.description();
  // Read by the engine as it makes the page area: its first paint is already in the window's
  // colour, where a colour set afterwards would follow a white one.
  if (description.background)
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR",
                            background_text(*description.background).c_str());
  auto alive = alive_;
  auto completed = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, alive](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (*alive) {
          controller_created(result, controller);
        } else if (controller) {
          controller->Close();
        }
        return S_OK;
      });
  HRESULT started = engine_.environment ? engine_.environment->CreateCoreWebView2Controller(
                                              window_.handle(), completed.get())
                                        : E_POINTER;
  if (FAILED(started)) controller_created(started, nullptr);
}

void PageArea::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (window_.destroyed()) {
    if (controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) {
    // The window closed while the area was being made: nothing is missing.
    if (result == E_ABORT) return;
    log::error(PAGE_TARGET, "{}",
               hresult_text("the web engine could not make a page area", result));
    window_.close();
    return;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
  lost_controller_ = ComPtr<ICoreWebView2Controller>();
  lost_view_ = ComPtr<ICoreWebView2>();
  if (auto ok = configure(); !ok) {
    log::error(PAGE_TARGET, "{}", ok.error().message);
    window_.close();
  }
}

void PageArea::set_bounds(const RECT& bounds) {
  bounds_ = bounds;
  // An open find bar takes the bottom of the area.
  const RECT page = find_ ? find_->place(bounds) : bounds;
  if (controller_) controller_->put_Bounds(page);
  if (downloads_) downloads_->place(page);
}

void PageArea::set_visible(bool visible) {
  visible_ = visible;
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void PageArea::take_focus() {
  focus_wanted_ = !controller_;
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void PageArea::window_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

bool PageArea::close_now() { return closing_->close_now(view_.get()); }

shell::Result<> PageArea::configure() {
  HRESULT result = controller_->get_CoreWebView2(view_.out());
  if (FAILED(result) || !view_)
    return shell::fail(hresult_text("the page area has no page", result));
  const shell::WindowDescription& description = window_.description();
  if (description.background) {
    if (auto colours = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      const shell::Color& c = *description.background;
      colours->put_DefaultBackgroundColor(
          COREWEBVIEW2_COLOR{BYTE(c.alpha == 0 ? 0 : 255), c.red, c.green, c.blue});
    }
  }
  controller_->put_Bounds(bounds_);
  controller_->put_IsVisible(visible_ ? TRUE : FALSE);
  apply_features();
  register_handlers();
  start_page_rules();
  add_scripts_then_navigate();
  if (focus_wanted_) take_focus();
  return {};
}

void PageArea::apply_features() {
  const shell::EngineFeatures features = shell::engine_features(shell::RELEASE_BUILD);
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
    settings->put_AreDevToolsEnabled(features.developer_tools);
    settings->put_AreDefaultContextMenusEnabled(features.context_menu);
    settings->put_IsStatusBarEnabled(features.status_bar);
    settings->put_IsZoomControlEnabled(features.zoom);
    settings->put_IsBuiltInErrorPageEnabled(features.error_pages);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Script dialogs come to the page area, which shows only those the policy lets through.
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      keys->put_AreBrowserAcceleratorKeysEnabled(features.browser_keys);
    if (auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
      pinch->put_IsPinchZoomEnabled(features.zoom);
    if (auto swipe = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
      swipe->put_IsSwipeNavigationEnabled(FALSE);
  }
  if (auto drops = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
    drops->put_AllowExternalDrop(features.file_drops);
}

void PageArea::register_handlers() {
  EventRegistrationToken token{};

  // The embedded pages, answered from memory for every request under the local app origin
  // (with credentials before the host too), documents of embedded frames and workers included.
  const std::wstring filters[] = {widen(fmt::format("{}/*", LOCAL_APP_ORIGIN)),
                                  widen(fmt::format("http://*@{}/*", LOCAL_HOST))};
  auto sources = view_.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
  for (const std::wstring& filter : filters) {
    if (sources)
      sources->AddWebResourceRequestedFilterWithRequestSourceKinds(
          filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    else
      view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  view_->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve_local(args);
            return S_OK;
          })
          .get(),
      &token);

  // Every top-level navigation and redirect comes here before its request is sent.
  view_->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            navigation_starting(args);
            return S_OK;
          })
          .get(),
      &token);

  // Embedded frames show only what the policy lets a frame show; they never reach the hook.
  view_->add_FrameNavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            CoTaskText uri;
            args->get_Uri(&uri.text);
            auto address = url::Url::parse(uri.utf8());
            if (!address || !shell::frame_may_show(*address, LOCAL_APP_ORIGIN))
              args->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  // The engine never hands an address to another program itself: the top-level frame's go
  // through the navigation hook, and a frame's are refused above.
  if (auto schemes = view_.query<ICoreWebView2_18>(IID_ICoreWebView2_18))
    schemes->add_LaunchingExternalUriScheme(
        handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
            IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
            [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
              args->put_Cancel(TRUE);
              return S_OK;
            })
            .get(),
        &token);

  view_->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            new_window_requested(args);
            return S_OK;
          })
          .get(),
      &token);

  if (auto prompts = view_.query<ICoreWebView2_10>(IID_ICoreWebView2_10))
    prompts->add_BasicAuthenticationRequested(
        handler<ICoreWebView2BasicAuthenticationRequestedEventHandler>(
            IID_ICoreWebView2BasicAuthenticationRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
              CoTaskText uri;
              args->get_Uri(&uri.text);
              auto address = url::Url::parse(uri.utf8());
              if (!address || !shell::may_ask_credentials(window_.description().top_level_scopes,
                                                          {url::origin_string(*address), false}))
                args->put_Cancel(TRUE);
              return S_OK;
            })
            .get(),
        &token);

  // An untrusted certificate is never let through; the failed load has its own answer.
  if (auto certificates = view_.query<ICoreWebView2_14>(IID_ICoreWebView2_14))
    certificates->add_ServerCertificateErrorDetected(
        handler<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
            IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler,
            [](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
              args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
              return S_OK;
            })
            .get(),
        &token);

  view_->add_ScriptDialogOpening(
      handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
          IID_ICoreWebView2ScriptDialogOpeningEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            script_dialog(args);
            return S_OK;
          })
          .get(),
      &token);

  view_->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                               IID_ICoreWebView2ProcessFailedEventHandler,
                               [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                 process_failed(args);
                                 return S_OK;
                               })
                               .get(),
                           &token);

  view_->add_ContentLoading(handler<ICoreWebView2ContentLoadingEventHandler>(
                                IID_ICoreWebView2ContentLoadingEventHandler,
                                [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
                                  // A new document: replies to calls of the one before never reach
                                  // it.
                                  ++document_;
                                  BOOL error_page = FALSE;
                                  args->get_IsErrorPage(&error_page);
                                  if (!error_page)
                                    page_load(int(shell::PageLoadEvent::Kind::Started));
                                  return S_OK;
                                })
                                .get(),
                            &token);
  view_->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            navigation_completed(args);
            return S_OK;
          })
          .get(),
      &token);

  // Messages of the top-level document only: frames post through their own event.
  view_->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            on_web_message(args);
            return S_OK;
          })
          .get(),
      &token);
}

void PageArea::start_page_rules() {
  const shell::WindowDescription& description = window_.description();
  downloads_ = std::make_unique<PageDownloads>(window_, view_);
  downloads_->place(bounds_);
  find_ =
      std::make_unique<PageFind>(window_.handle(), controller_, view_, [this](const RECT& page) {
        controller_->put_Bounds(page);
        if (downloads_) downloads_->place(page);
      });
  find_->place(bounds_);
  keys_ = std::make_unique<PageKeys>(controller_, view_, zoom_file(window_.host().identifier()),
                                     [this] { return find_ && find_->open(); });
  trim_context_menus(view_);
  // The web origin is the scope that is not the local app origin's.
  std::string web_origin;
  for (const shell::DocumentScope& scope : description.top_level_scopes)
    if (scope.origin != LOCAL_APP_ORIGIN && web_origin.empty()) web_origin = scope.origin;
  answer_permissions(view_, std::move(web_origin));
}

void PageArea::serve_local(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return;
  CoTaskText uri;
  request->get_Uri(&uri.text);
  auto address = url::Url::parse(uri.utf8());
  // A filter's pattern can match an address of another host ("http://x/@kestol.localhost/"):
  // that request goes its way untouched.
  if (!address || url::origin_string(*address) != LOCAL_APP_ORIGIN) return;
  const shell::Asset& asset = window_.host().asset(address->pathname());
  ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(asset.bytes.data()), UINT(asset.bytes.size())));
  std::wstring headers = widen(fmt::format("Content-Type: {}", asset.mime_type));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT made = body ? engine_.environment->CreateWebResourceResponse(
                            body.get(), 200, L"OK", headers.c_str(), response.out())
                      : E_OUTOFMEMORY;
  // Never let a request under the local app origin go on to the network, where the host name
  // is loopback and any local listener could answer it.
  if (FAILED(made))
    engine_.environment->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"",
                                                   response.out());
  if (response) args->put_Response(response.get());
}

void PageArea::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskText uri;
  args->get_Uri(&uri.text);
  auto address = url::Url::parse(uri.utf8());
  // The window leaves its page to close: that navigation is its own.
  if (closing_->leaving() && uri.text && std::wstring_view(uri.text) == LEAVE_ADDRESS) {
    navigating_to_.clear();
    return;
  }
  const shell::WindowDescription& description = window_.description();
  const auto& hook = description.on_navigation;
  bool allowed = false;
  if (address) {
    const bool in_window = shell::top_level_may_load(description.top_level_scopes, *address);
    // Without scopes the hook decides alone; with them, it is asked only for what stays in the
    // window, and told of a refused address only when the rule hands that one out.
    if (!hook)
      allowed = in_window;
    else if (in_window || description.top_level_scopes.empty())
      allowed = hook(*address);
    else
      hand_out_refused(*address, args);
  }
  if (!allowed) {
    args->put_Cancel(TRUE);
    return;
  }
  navigating_to_ = address->href();
}

void PageArea::hand_out_refused(const url::Url& address,
                                ICoreWebView2NavigationStartingEventArgs* args) {
  // The engine's word that the user acted (it says so for the program's own navigations too),
  // or the next hop of a redirect.
  BOOL gesture = FALSE, redirect = FALSE;
  args->get_IsUserInitiated(&gesture);
  args->get_IsRedirected(&redirect);
  // The app page embeds no frames: what it asks for is its own.
  CoTaskText shown;
  view_->get_Source(&shown.text);
  auto shown_address = url::Url::parse(shown.utf8());
  const shell::RefusedNavigation navigation{
      .user_gesture = gesture != FALSE,
      .redirect = redirect != FALSE,
      .from_app_page = shown_address && url::origin_string(*shown_address) == LOCAL_APP_ORIGIN};
  if (shell::handed_to_another_program(address) && !shell::hands_out(navigation)) return;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(refused_,
                [&](const auto& entry) { return !shell::refused_already(now - entry.second); });
  // What the hook hands to the default browser goes to it each time (it limits those itself);
  // an address it refuses outright is told once, and turned down unheard for a while after.
  if (address.scheme() != "http" && address.scheme() != "https") {
    if (refused_.contains(address.href())) return;
    refused_[address.href()] = now;
  }
  window_.description().on_navigation(address);
}

void PageArea::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (!success) args->get_WebErrorStatus(&status);
  // A server's answer, even an error status, is its page, as in any browser.
  int http_status = 0;
  if (!success) {
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> with_status;
    args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                         reinterpret_cast<void**>(with_status.out()));
    if (with_status) with_status->get_HttpStatusCode(&http_status);
  }
  if (closing_->leaving()) {
    CoTaskText source;
    view_->get_Source(&source.text);
    closing_->left(success != FALSE, source.text ? source.text : L"");
    return;
  }
  std::string failed = std::move(navigating_to_);
  navigating_to_.clear();
  if (failed.empty()) {
    CoTaskText source;
    view_->get_Source(&source.text);
    failed = source.utf8();
  }
  if (success || http_status != 0) {
    CoTaskText source;
    view_->get_Source(&source.text);
    std::string shown = source.utf8();
    auto address = url::Url::parse(shown);
    if (address && shell::top_level_may_load(window_.description().top_level_scopes, *address)) {
      last_shown_ = std::move(shown);
      recovered_ = false;
    }
    page_load(int(shell::PageLoadEvent::Kind::Finished));
    return;
  }
  // A navigation the hook turned down, or another load, left the page as it was.
  const shell::LoadFailure failure = failure_of(status);
  auto address = url::Url::parse(failed);
  if (!address) return;
  // The built-in error page is off: what stands where the page was is blank.
  auto instead =
      shell::after_failed_load(window_.description(), *address, failure, last_shown_, false);
  if (instead) navigate(*instead);
}

void PageArea::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  args->get_ProcessFailedKind(&kind);
  const shell::Recovery recovery =
      shell::after_engine_loss(loss_of(kind), recovered_, !last_shown_.empty());
  if (recovery == shell::Recovery::Stay) return;
  recovered_ = true;
  if (recovery == shell::Recovery::ReloadLastShown)
    navigate(last_shown_);
  else
    recreate();
}

void PageArea::recreate() {
  // The engine's main process is gone, and every page area of it: make the area anew on a new
  // environment. It loads the last page shown, or the first page. The old objects are let go
  // only once the new ones are there, never inside the engine's own handler.
  keys_.reset();
  find_.reset();
  downloads_.reset();
  lost_controller_ = std::move(controller_);
  lost_view_ = std::move(view_);
  controller_ = ComPtr<ICoreWebView2Controller>();
  view_ = ComPtr<ICoreWebView2>();
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  if (!engine_.renew) {
    log::error(PAGE_TARGET, "the web engine cannot be started again");
    window_.close();
    return;
  }
  auto alive = alive_;
  engine_.renew([this, alive](shell::Result<ComPtr<ICoreWebView2Environment>> renewed) {
    if (!*alive || window_.destroyed()) return;
    if (!renewed) {
      log::error(PAGE_TARGET, "{}", renewed.error().message);
      window_.close();
      return;
    }
    engine_.environment = *renewed;
    create_controller();
  });
}

void PageArea::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // No window ever opens inside the program: the hook decides what happens to the address.
  args->put_Handled(TRUE);
  shell::NewWindowRequest request;
  BOOL gesture = FALSE;
  args->get_IsUserInitiated(&gesture);
  request.user_gesture = gesture != FALSE;
  // Without word of the frame that asks, the request counts as a frame's.
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> with_frame;
  args->QueryInterface(IID_ICoreWebView2NewWindowRequestedEventArgs3,
                       reinterpret_cast<void**>(with_frame.out()));
  ComPtr<ICoreWebView2FrameInfo> frame;
  if (with_frame && SUCCEEDED(with_frame->get_OriginalSourceFrameInfo(frame.out())) && frame) {
    COREWEBVIEW2_FRAME_KIND frame_kind = COREWEBVIEW2_FRAME_KIND_UNKNOWN;
    if (auto kind = frame.query<ICoreWebView2FrameInfo2>(IID_ICoreWebView2FrameInfo2);
        !kind || FAILED(kind->get_FrameKind(&frame_kind)))
      frame_kind = COREWEBVIEW2_FRAME_KIND_UNKNOWN;
    if (frame_kind != COREWEBVIEW2_FRAME_KIND_UNKNOWN) {
      request.from_top_level_frame = frame_kind == COREWEBVIEW2_FRAME_KIND_MAIN_FRAME;
    } else {
      // A runtime that does not say the frame's kind: the document that asks is the top-level
      // one when it is the document shown.
      CoTaskText asking, shown;
      frame->get_Source(&asking.text);
      view_->get_Source(&shown.text);
      request.from_top_level_frame = asking.text && shown.text && asking.utf8() == shown.utf8();
    }
  }
  const auto& hook = window_.description().on_new_window;
  if (!hook || !shell::hands_out(request)) return;
  CoTaskText uri;
  args->get_Uri(&uri.text);
  if (auto address = url::Url::parse(uri.utf8())) hook(*address);
}

void PageArea::script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND asked = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  args->get_Kind(&asked);
  // The page asks before it is left: the window's own leave-page question.
  if (asked == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
    closing_->question(args);
    return;
  }
  CoTaskText uri, message;
  args->get_Uri(&uri.text);
  args->get_Message(&message.text);
  auto address = url::Url::parse(uri.utf8());
  // Not accepted is cancelled: a dialog that may not reach the user is dismissed.
  if (!address || !shell::may_show_script_dialog(window_.description().top_level_scopes, *address))
    return;
  // A prompt needs a text field of the shell's own, which it has not: it is dismissed too.
  if (asked == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT) return;
  // Headed with the program's name, never with the page's address; the page waits on it while
  // the window goes on working.
  closing_->page_dialog(args, asked == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM,
                        widen(window_.description().title), message.text ? message.text : L"");
}

void PageArea::add_scripts_then_navigate() {
  shell::BackendHost& host = window_.host();
  const shell::WindowDescription& description = window_.description();
  // The shell's scripts first, so the bridge exists before any page script runs.
  std::vector<std::string> scripts{std::string(scripts::bridge_page)};
  for (std::string& script : host.internal_scripts(
           [this](size_t channel) { return internal_post_function(channel, secret_); }))
    scripts.push_back(std::move(script));
  scripts.emplace_back(page_scripts::drag_region_script());
  // Printing leaves out the drawn title bar.
  scripts.push_back(
      fmt::format("document.addEventListener('DOMContentLoaded', function () {{ var style = "
                  "document.createElement('style'); style.textContent = {}; (document.head || "
                  "document.documentElement).appendChild(style); }});",
                  nlohmann::json(std::string(shell::PRINT_STYLE)).dump()));
  if (!description.decorations)
    scripts.push_back(border_grip_script(secret_, description.caption_corner));
  for (const std::string& script : description.init_scripts) scripts.push_back(script);

  std::string start = last_shown_;
  if (start.empty()) {
    start = description.url;
    if (!url::Url::parse(start)) start = fmt::format("{}/{}", LOCAL_APP_ORIGIN, description.url);
  }
  // A script is in place only once the engine has answered for it: the first page is asked for
  // after the last answer, so that it never starts without the bridge and the title bar.
  auto waiting = std::make_shared<size_t>(scripts.size());
  auto alive = alive_;
  auto first_page = [this, alive, waiting, start] {
    if (--*waiting == 0 && *alive) navigate(start);
  };
  for (const std::string& script : scripts) {
    std::wstring text = widen(top_frame_only(script));
    auto added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [first_page](HRESULT, LPCWSTR) {
          first_page();
          return S_OK;
        });
    if (FAILED(view_->AddScriptToExecuteOnDocumentCreated(text.c_str(), added.get()))) first_page();
  }
}

void PageArea::navigate(const std::string& address) {
  if (!view_) return;
  HRESULT result = view_->Navigate(widen(address).c_str());
  if (FAILED(result))
    log::error(PAGE_TARGET, "{}", hresult_text("a page did not start: " + address, result));
}

void PageArea::page_load(int kind) {
  const auto& hook = window_.description().on_page_load;
  if (!hook || !view_) return;
  CoTaskText source;
  view_->get_Source(&source.text);
  if (auto address = url::Url::parse(source.utf8()))
    hook(shell::PageLoadEvent{shell::PageLoadEvent::Kind(kind), std::move(*address)});
}

void PageArea::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The sender is the engine's address of the top-level document, never a value of the page.
  CoTaskText source, json;
  if (FAILED(args->get_Source(&source.text)) || FAILED(args->get_WebMessageAsJson(&json.text)))
    return;
  auto message = parse_page_message(json.utf8());
  if (!message) return;
  auto keep = window_.shared_from_this();
  // Anything a page script could send itself carries no secret, or the wrong one.
  const bool sealed = !message->key.empty() && message->key == secret_;
  if (message->kind == PageMessage::Kind::Internal) {
    if (!shell::accepts(shell::PageMessageKind::Internal, {true, sealed})) return;
    window_.host().internal_message(window_, message->channel, message->text);
    return;
  }
  if (message->kind == PageMessage::Kind::BorderPress) {
    if (!shell::accepts(shell::PageMessageKind::Internal, {true, sealed})) return;
    border_press(*message);
    return;
  }
  if (!shell::accepts(shell::PageMessageKind::BridgeCall, {true, false})) return;
  const std::uint64_t document = document_;
  reply(message->id, message->key, document,
        window_.host().invoke(window_, source.utf8(), message->text));
}

void PageArea::border_press(const PageMessage& press) {
  auto edge = shell::border_edge(press.x, press.y, press.width, press.height,
                                 window_.description().caption_corner);
  if (!edge) return;
  LRESULT code = HTCLIENT;
  switch (*edge) {
    case shell::BorderEdge::Top: code = HTTOP; break;
    case shell::BorderEdge::Bottom: code = HTBOTTOM; break;
    case shell::BorderEdge::Left: code = HTLEFT; break;
    case shell::BorderEdge::Right: code = HTRIGHT; break;
    case shell::BorderEdge::TopLeft: code = HTTOPLEFT; break;
    case shell::BorderEdge::TopRight: code = HTTOPRIGHT; break;
    case shell::BorderEdge::BottomLeft: code = HTBOTTOMLEFT; break;
    case shell::BorderEdge::BottomRight: code = HTBOTTOMRIGHT; break;
  }
  window_.start_resizing(code);
}

void PageArea::reply(double id, const std::string& key, std::uint64_t document,
                     const shell::Result<nlohmann::json>& result) {
  if (!view_ || !shell::reply_reaches(document, document_)) return;
  nlohmann::json answer{
      {"kestol", "bridge-reply"}, {"id", id}, {"document", key}, {"ok", result.has_value()}};
  if (result)
    answer["value"] = *result;
  else
    answer["error"] = result.error().message;
  std::wstring text = widen(answer.dump());
  view_->PostWebMessageAsJson(text.c_str());
}

}  // namespace kestol::win32

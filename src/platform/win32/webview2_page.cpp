#include "platform/win32/webview2_page.h"

#include <shlwapi.h>

#include <fmt/format.h>

#include "page_scripts/page_scripts.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_window.h"
#include "win32_scripts.h"

namespace kestol::win32 {
namespace {

struct CoTaskText {
  wchar_t* text = nullptr;
  ~CoTaskText() { CoTaskMemFree(text); }
  std::string utf8() const { return text ? narrow(text) : std::string(); }
};

std::string hresult_text(std::string_view what, HRESULT result) {
  return fmt::format("{} (0x{:08X})", what, static_cast<unsigned long>(result));
}

// Runs the message loop until `done` is set. False when the loop was asked to end meanwhile;
// the request is put back for the outer loop.
bool pump_until(const std::shared_ptr<bool>& done) {
  MSG message;
  while (!*done) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      PostQuitMessage(int(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

template <typename I, typename F>
ComPtr<I> handler(const IID& iid, F&& function) {
  return ComPtr<I>::adopt(make_handler<I>(iid, std::forward<F>(function)));
}

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view json) {
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kestol");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  if (*kind == "bridge-call") {
    auto id = value.find("id");
    auto command = value.find("command");
    if (id == value.end() || !id->is_number() || command == value.end() || !command->is_string())
      return std::nullopt;
    return PageMessage{PageMessage::Kind::BridgeCall, id->get<double>(), 0,
                       command->get<std::string>()};
  }
  if (*kind == "internal") {
    auto channel = value.find("channel");
    auto message = value.find("message");
    if (channel == value.end() || !channel->is_number_unsigned() || message == value.end() ||
        !message->is_string())
      return std::nullopt;
    return PageMessage{PageMessage::Kind::Internal, 0, channel->get<size_t>(),
                       message->get<std::string>()};
  }
  return std::nullopt;
}

std::string top_frame_only(std::string_view script) {
  // The engine runs document-creation scripts in embedded frames too.
  return fmt::format("if (window === window.top) {{\n{}\n}}\n", script);
}

std::string internal_post_function(size_t channel) {
  // Bound to the engine's channel as the page starts, before any page script can replace it.
  return fmt::format(
      "(function (webview) {{ return function (message) {{ webview.postMessage("
      "{{ kestol: \"internal\", channel: {}, message: String(message) }}); }}; }})"
      "(window.chrome.webview)",
      channel);
}

shell::Result<std::unique_ptr<PageArea>> PageArea::create(ICoreWebView2Environment* environment,
                                                          Win32Window& window) {
  std::unique_ptr<PageArea> page(new PageArea(window));
  page->environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
  struct Outcome {
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto done = std::make_shared<bool>(false);
  auto outcome = std::make_shared<Outcome>();
  auto completed = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [done, outcome](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        outcome->result = result;
        outcome->controller = ComPtr<ICoreWebView2Controller>::share(controller);
        *done = true;
        return S_OK;
      });
  HRESULT started = environment->CreateCoreWebView2Controller(window.handle(), completed.get());
  if (FAILED(started))
    return shell::fail(hresult_text("the web engine refused a page area", started));
  if (!pump_until(done)) return shell::fail("the application ended before the page area was made");
  if (FAILED(outcome->result) || !outcome->controller)
    return shell::fail(hresult_text("the web engine could not make a page area", outcome->result));
  page->controller_ = outcome->controller;
  if (auto ok = page->configure(); !ok) return std::unexpected(ok.error());
  return page;
}

PageArea::~PageArea() {
  if (controller_) controller_->Close();
}

void PageArea::set_bounds(const RECT& bounds) {
  if (controller_) controller_->put_Bounds(bounds);
}

void PageArea::take_focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

shell::Result<> PageArea::configure() {
  HRESULT result = controller_->get_CoreWebView2(view_.out());
  if (FAILED(result) || !view_)
    return shell::fail(hresult_text("the page area has no page", result));
  const shell::WindowDescription& description = window_.description();
  shell::BackendHost& host = window_.host();

  if (description.background) {
    if (auto colours = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      const shell::Color& c = *description.background;
      colours->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.alpha, c.red, c.green, c.blue});
    }
  }

  // The embedded pages, answered from memory under the local app origin.
  std::wstring filter = widen(fmt::format("{}/*", LOCAL_APP_ORIGIN));
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  EventRegistrationToken token{};
  view_->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this, &host](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            if (FAILED(args->get_Request(request.out())) || !request) return S_OK;
            CoTaskText uri;
            request->get_Uri(&uri.text);
            auto address = url::Url::parse(uri.utf8());
            if (!address || address->scheme() != "http" || address->hostname() != LOCAL_HOST)
              return S_OK;
            const shell::Asset& asset = host.asset(address->pathname());
            ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
                reinterpret_cast<const BYTE*>(asset.bytes.data()), UINT(asset.bytes.size())));
            std::wstring headers = widen(fmt::format("Content-Type: {}", asset.mime_type));
            ComPtr<ICoreWebView2WebResourceResponse> response;
            if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), 200, L"OK",
                                                                  headers.c_str(), response.out())))
              args->put_Response(response.get());
            return S_OK;
          })
          .get(),
      &token);

  // Every top-level navigation and redirect comes here before its request is sent; embedded
  // frames navigate through another event, which the hook never sees.
  view_->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            const auto& hook = window_.description().on_navigation;
            if (!hook) return S_OK;
            CoTaskText uri;
            args->get_Uri(&uri.text);
            auto address = url::Url::parse(uri.utf8());
            if (!address || !hook(*address)) args->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  // No window ever opens inside the program: the hook decides what happens to the address.
  view_->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            const auto& hook = window_.description().on_new_window;
            CoTaskText uri;
            args->get_Uri(&uri.text);
            if (auto address = url::Url::parse(uri.utf8()); address && hook) hook(*address);
            return S_OK;
          })
          .get(),
      &token);

  auto page_load = [this](shell::PageLoadEvent::Kind kind) {
    const auto& hook = window_.description().on_page_load;
    if (!hook) return;
    CoTaskText source;
    view_->get_Source(&source.text);
    if (auto address = url::Url::parse(source.utf8()))
      hook(shell::PageLoadEvent{kind, std::move(*address)});
  };
  view_->add_ContentLoading(handler<ICoreWebView2ContentLoadingEventHandler>(
                                IID_ICoreWebView2ContentLoadingEventHandler,
                                [page_load](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                  page_load(shell::PageLoadEvent::Kind::Started);
                                  return S_OK;
                                })
                                .get(),
                            &token);
  view_->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [page_load](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            BOOL success = FALSE;
            args->get_IsSuccess(&success);
            if (!success) args->get_WebErrorStatus(&status);
            // A navigation the hook turned down left the page as it was.
            if (success || status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)
              page_load(shell::PageLoadEvent::Kind::Finished);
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

  // The shell's scripts first, so the bridge exists before any page script runs.
  std::vector<std::string> scripts{std::string(scripts::bridge_page)};
  for (std::string& script : host.internal_scripts(internal_post_function))
    scripts.push_back(std::move(script));
  scripts.emplace_back(page_scripts::drag_region_script());
  for (const std::string& script : description.init_scripts) scripts.push_back(script);
  for (const std::string& script : scripts) {
    std::wstring text = widen(top_frame_only(script));
    view_->AddScriptToExecuteOnDocumentCreated(text.c_str(), nullptr);
  }

  std::string start = description.url;
  if (!url::Url::parse(start)) start = fmt::format("{}/{}", LOCAL_APP_ORIGIN, description.url);
  result = view_->Navigate(widen(start).c_str());
  if (FAILED(result)) return shell::fail(hresult_text("the first page did not start", result));
  return {};
}

void PageArea::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The sender is the engine's address of the top-level document, never a value of the page.
  CoTaskText source, json;
  if (FAILED(args->get_Source(&source.text)) || FAILED(args->get_WebMessageAsJson(&json.text)))
    return;
  auto message = parse_page_message(json.utf8());
  if (!message) return;
  auto keep = window_.shared_from_this();
  if (message->kind == PageMessage::Kind::Internal) {
    window_.host().internal_message(window_, message->channel, message->text);
    return;
  }
  reply(message->id, window_.host().invoke(window_, source.utf8(), message->text));
}

void PageArea::reply(double id, const shell::Result<nlohmann::json>& result) {
  if (!view_) return;
  nlohmann::json answer{{"kestol", "bridge-reply"}, {"id", id}, {"ok", result.has_value()}};
  if (result)
    answer["value"] = *result;
  else
    answer["error"] = result.error().message;
  std::wstring text = widen(answer.dump());
  view_->PostWebMessageAsJson(text.c_str());
}

}  // namespace kestol::win32

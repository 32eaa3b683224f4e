// The shell on Win32 + WebView2: the event loop, work posted from other threads, the engine's
// environment, and the opener.
#include <windows.h>

#include <WebView2.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <deque>
#include <mutex>

#include "config/config.h"
#include "platform/win32/com_handler.h"
#include "platform/win32/dialog_window.h"
#include "platform/win32/engine_loader.h"
#include "platform/win32/text.h"
#include "platform/win32/webview2_page.h"
#include "platform/win32/win32_window.h"
#include "shell/backend.h"

namespace kestol::win32 {
namespace {

constexpr const wchar_t* LOOP_CLASS = L"KestolLoop";
constexpr UINT RUN_POSTED = WM_APP + 1;

// Per-user folder of the engine's data (cookies, storage, caches): the local application-data
// folder joined with the application's identifier.
shell::Result<std::wstring> engine_data_folder(std::string_view identifier) {
  wchar_t* raw = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  std::wstring base(raw ? raw : L"");
  CoTaskMemFree(raw);
  if (FAILED(result))
    return shell::fail(
        fmt::format("the local application-data folder is unknown (0x{:08X})", unsigned(result)));
  return base + L"\\" + widen(identifier);
}

class Win32Backend final : public shell::Backend {
 public:
  Win32Backend(shell::BackendHost& host, EngineLoader loader)
      : host_(host), loader_(std::move(loader)) {}

  ~Win32Backend() override {
    if (loop_window_) DestroyWindow(loop_window_);
  }

  shell::Result<> start() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &Win32Backend::loop_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = LOOP_CLASS;
    RegisterClassExW(&type);
    // A message-only window carries posted work into the loop of the main thread.
    loop_window_ = CreateWindowExW(0, LOOP_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    if (!loop_window_) return shell::fail("the event loop: " + os_error_text(GetLastError()));
    SetWindowLongPtrW(loop_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return create_environment();
  }

  std::string_view local_app_origin() const override { return LOCAL_APP_ORIGIN; }

  void run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      // The keyboard of the program's own dialogs (Tab, Enter, Escape).
      if (dialog_message(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void quit() override { PostQuitMessage(0); }

  void post(std::function<void()> work) override {
    {
      std::lock_guard guard(posted_lock_);
      posted_.push_back(std::move(work));
    }
    PostMessageW(loop_window_, RUN_POSTED, 0, 0);
  }

  shell::Result<std::shared_ptr<shell::Window>> create_window(
      shell::WindowDescription description) override {
    auto window = Win32Window::create(host_, std::move(description));
    if (!window) return std::unexpected(window.error());
    PageEngine engine{environment_,
                      [this](EnvironmentDone done) { start_environment(std::move(done)); },
                      [this](std::function<void()> work) { post(std::move(work)); }};
    (*window)->attach_page(PageArea::start(std::move(engine), **window));
    // The services place a new window right after it is made: it shows only after them, in
    // that place, with no jump on the screen.
    post([weak = std::weak_ptr<Win32Window>(*window)] {
      if (auto shown = weak.lock()) shown->show_when_created();
    });
    return std::shared_ptr<shell::Window>(*window);
  }

 private:
  using EnvironmentDone = std::function<void(shell::Result<ComPtr<ICoreWebView2Environment>>)>;

  // Starts making an environment of the engine; `done` gets it, or why there is none.
  void start_environment(EnvironmentDone done) {
    auto folder = engine_data_folder(host_.identifier());
    if (!folder) {
      done(std::unexpected(folder.error()));
      return;
    }
    auto failed = [](HRESULT result) {
      return shell::fail(
          fmt::format("the WebView2 runtime could not be started (0x{:08X})", unsigned(result)));
    };
    auto once = std::make_shared<EnvironmentDone>(std::move(done));
    auto completed = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::adopt(
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this, once, failed](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
              if (!*once) return S_OK;
              auto done = std::move(*once);
              *once = nullptr;
              if (FAILED(result) || !environment) {
                done(std::unexpected(failed(result).error()));
                return S_OK;
              }
              environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
              done(environment_);
              return S_OK;
            }));
    HRESULT started =
        loader_.create_environment(nullptr, folder->c_str(), nullptr, completed.get());
    if (FAILED(started) && *once) {
      auto done = std::move(*once);
      *once = nullptr;
      done(std::unexpected(failed(started).error()));
    }
  }

  // The engine's environment, made once before the loop runs; its failure fails the start.
  shell::Result<> create_environment() {
    auto done = std::make_shared<bool>(false);
    auto outcome = std::make_shared<shell::Result<ComPtr<ICoreWebView2Environment>>>(
        shell::fail("the WebView2 runtime could not be started"));
    start_environment([done, outcome](shell::Result<ComPtr<ICoreWebView2Environment>> made) {
      *outcome = std::move(made);
      *done = true;
    });
    MSG message;
    while (!*done && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!*outcome) return std::unexpected(outcome->error());
    return {};
  }

  void run_posted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard guard(posted_lock_);
      batch.swap(posted_);
    }
    for (auto& work : batch) work();
  }

  static LRESULT CALLBACK loop_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == RUN_POSTED) {
      if (auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        self->run_posted();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  shell::BackendHost& host_;
  EngineLoader loader_;
  HWND loop_window_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  std::mutex posted_lock_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace
}  // namespace kestol::win32

namespace kestol::shell {

Result<std::unique_ptr<Backend>> make_backend(BackendHost& host) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The taskbar groups and pins the window under the Start menu shortcut that carries the same
  // application user model identifier: the program's identifier, as the installers write it.
  SetCurrentProcessExplicitAppUserModelID(win32::widen(host.identifier()).c_str());
  // The engine's objects live in a single-threaded apartment on the main thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return fail(fmt::format("COM could not be started (0x{:08X})", unsigned(com)));
  auto loader = win32::EngineLoader::load();
  if (!loader) return std::unexpected(loader.error());
  auto backend = std::make_unique<win32::Win32Backend>(host, std::move(*loader));
  if (auto started = backend->start(); !started) return std::unexpected(started.error());
  return backend;
}

Result<> open_with_default_handler(std::string_view address) {
  std::wstring file = win32::widen(address);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  // A failure comes back as a value for the caller's record; the system shows no dialog of its
  // own for it.
  request.fMask = SEE_MASK_FLAG_NO_UI;
  request.hwnd = nullptr;
  request.lpVerb = nullptr;  // the handler's default action
  request.lpFile = file.c_str();
  request.lpParameters = nullptr;
  request.lpDirectory = nullptr;
  request.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&request)) return {};
  return fail(win32::os_error_text(GetLastError()));
}

}  // namespace kestol::shell

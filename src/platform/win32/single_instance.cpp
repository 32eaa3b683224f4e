/*
 * Lets a running copy receive a later copy's hand-off on Windows. claim_single_instance creates a
 * named mutex; when it already exists the caller is a later copy, otherwise it creates a receiving
 * window whose procedure owns the delivery function, taking it in WM_CREATE and freeing it in
 * WM_DESTROY. A later copy builds its payload from its working folder and command line, waits for
 * the window to appear, and sends it the payload in one WM_COPYDATA. The hold's destructor
 * destroys the window before it releases the mutex.
 */
#include "platform/win32/single_instance.h"

#include <windows.h>

#include <shellapi.h>

#include <string_view>
#include <vector>

#include "log/log.h"
#include "single_instance/records.h"

namespace kestol::win32 {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// wchar_t is 16 bits on Windows, so the text is read as UTF-16 up to its terminator.
std::u16string as_utf16(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

using Deliver = SingleInstanceHold::Deliver;

LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      // lpCreateParams is the last argument given to CreateWindowExW, the heap-allocated delivery
      // function.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY: {
      // SetWindowLongPtrW returns the previous value, so the slot is cleared and its function
      // taken in one step; a later WM_COPYDATA then finds null and delivers nothing.
      auto* deliver = reinterpret_cast<Deliver*>(SetWindowLongPtrW(window, GWLP_USERDATA, 0));
      delete deliver;
      return 0;
    }
    case WM_COPYDATA: {
      auto* deliver = reinterpret_cast<Deliver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // Returning 1 reports the message handled, even when nothing is delivered.
      if (deliver == nullptr || copy == nullptr) return 1;
      std::string_view bytes;
      // Without data the view stays empty, so a zero-byte message still goes to read_payload.
      if (copy->lpData != nullptr)
        bytes = std::string_view(static_cast<const char*>(copy->lpData), copy->cbData);
      // Another format is answered like a known one, with no reaction.
      if (auto handoff = single_instance::read_payload(copy->dwData, bytes))
        (*deliver)(std::move(*handoff));
      return 1;
    }
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

struct SingleInstanceHold::Handles {
  HANDLE mutex = nullptr;
  HWND window = nullptr;
};

SingleInstanceHold::SingleInstanceHold(std::unique_ptr<Handles> handles)
    : handles_(std::move(handles)) {}

// DestroyWindow sends WM_DESTROY, which frees the delivery function; the mutex was created owned,
// so ReleaseMutex precedes CloseHandle.
SingleInstanceHold::~SingleInstanceHold() {
  if (handles_->window != nullptr) DestroyWindow(handles_->window);
  if (handles_->mutex != nullptr) {
    ReleaseMutex(handles_->mutex);
    CloseHandle(handles_->mutex);
  }
}

std::variant<std::unique_ptr<SingleInstanceHold>, OtherCopyRuns> claim_single_instance(
    const single_instance::Names& names, SingleInstanceHold::Deliver deliver) {
  std::wstring mutex_name = widen(names.mutex);
  // Passing TRUE requests ownership; for an existing mutex the call returns a handle to it without
  // ownership and sets ERROR_ALREADY_EXISTS. A failed creation returns null with another error, so
  // it counts as the first copy and the destructor skips the null handle.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  // A later copy keeps its handle until the process ends.
  if (GetLastError() == ERROR_ALREADY_EXISTS) return OtherCopyRuns{};

  auto handles = std::make_unique<SingleInstanceHold::Handles>();
  handles->mutex = mutex;
  std::wstring class_name = widen(names.window_class);
  std::wstring title = widen(names.window_title);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = receive;
  window_class.hInstance = instance;
  window_class.lpszClassName = class_name.c_str();
  // The result is not checked; a failed registration shows up as a failed CreateWindowExW.
  RegisterClassExW(&window_class);
  // The window procedure takes the function over in WM_CREATE and frees it in WM_DESTROY.
  auto* stored = new Deliver(std::move(deliver));
  // The window has zero width and height at the origin, then gets the popup and visible style.
  handles->window = CreateWindowExW(
      WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW, class_name.c_str(),
      title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, instance, stored);
  if (handles->window == nullptr)
    delete stored;  // WM_CREATE never ran: it always succeeds once it does
  else
    SetWindowLongPtrW(handles->window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
  // A hold is returned even without a window; later copies then do not find one.
  return std::make_unique<SingleInstanceHold>(std::move(handles));
}

ForwardResult forward_to_running_copy(const single_instance::Names& names,
                                      const std::string& payload) {
  std::wstring class_name = widen(names.window_class);
  std::wstring title = widen(names.window_title);
  HWND target = nullptr;
  // At most 40 looks with a 25 ms pause after each miss, so the wait ends after about 1000 ms.
  for (int look = 0; look < SEARCH_LOOKS; ++look) {
    target = FindWindowW(class_name.c_str(), title.c_str());
    if (target != nullptr) break;
    Sleep(SEARCH_STEP_MS);
  }
  if (target == nullptr) return {ForwardResult::Kind::WindowNotFound};

  DWORD process = 0;
  GetWindowThreadProcessId(target, &process);
  // Grants the target's process the right to bring its window to the foreground when it handles
  // the hand-off.
  if (process != 0) AllowSetForegroundWindow(process);
  COPYDATASTRUCT copy{};
  // dwData carries the format tag that read_payload checks on the receiving side.
  copy.dwData = single_instance::FORMAT_CURRENT;
  copy.cbData = static_cast<DWORD>(payload.size());
  // The system copies the bytes into the receiving process, which only reads them, so the
  // const_cast does not lead to writes.
  copy.lpData = const_cast<char*>(payload.data());
  // A zero result means the call failed or the 10000 ms timeout passed; GetLastError tells which.
  if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL,
                          FORWARD_TIMEOUT_MS, nullptr) == 0)
    return {ForwardResult::Kind::Failed, GetLastError()};
  return {ForwardResult::Kind::Delivered};
}

std::string own_handoff_payload() {
  std::u16string folder;
  // A zero-size call returns the size needed including the terminator; the second returns the
  // length without it, so `written >= size` means the folder changed in between and the folder
  // stays empty.
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size > 0) {
    std::vector<wchar_t> buffer(size);
    DWORD written = GetCurrentDirectoryW(size, buffer.data());
    if (written > 0 && written < size) folder = as_utf16(buffer.data());
  }
  std::vector<std::u16string> arguments;
  int count = 0;
  // CommandLineToArgvW returns one block that LocalFree releases; on failure it returns null and
  // the argument list stays empty.
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(as_utf16(argv[i]));
    LocalFree(argv);
  }
  return single_instance::write_payload(folder, arguments);
}

void hand_over_to_running_copy(const single_instance::Names& names) {
  using namespace single_instance;
  ForwardResult result = forward_to_running_copy(names, own_handoff_payload());
  if (result.kind == ForwardResult::Kind::WindowNotFound) log::warn(LOG_TARGET, WINDOW_NOT_FOUND);
  if (result.kind == ForwardResult::Kind::Failed)
    log::warn(LOG_TARGET, FORWARD_FAILED, FORWARD_TIMEOUT_MS, result.error);
}

}  // namespace kestol::win32

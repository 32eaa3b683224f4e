/*
 * Decides where each WebView2 download of one page area goes and tells the user how it went.
 * starting() checks the address against the window's scopes, cancels or hands off what is not
 * saved, cleans the engine's suggested name and reserves an empty file for it in the first of
 * download_folders() that takes it, then points the engine at that path. state_changed() waits
 * until a transfer leaves the in-progress state, shows the finished or failed notice, removes the
 * reserved file when it is still the empty one made for it, and drops the transfer. DownloadNotice
 * is a child window laid out by DPI in the area given to place(). A shared alive_ flag, and a weak
 * pointer per transfer, keep late engine callbacks from reaching a destroyed object or a dropped
 * transfer.
 */
#include "platform/win32/webview2_downloads.h"

#include <shlobj.h>

#include <fmt/format.h>

#include "log/log.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_window.h"
#include "shell/downloads.h"
#include "url/url.h"

namespace kestol::win32 {
namespace {

// How many numbered names are tried in a folder before the next folder is.
constexpr int MAX_NUMBERED_NAMES = 9999;

constexpr wchar_t NOTICE_CLASS[] = L"KestolDownloadNotice";
// Control ids of the two buttons, matched against LOWORD(wparam) in WM_COMMAND.
constexpr int SHOW_BUTTON = 1, CLOSE_BUTTON = 2;
// The same colours fill the background brush and paint the static text, so the text's box blends
// into the notice.
constexpr COLORREF NOTICE_BACKGROUND = RGB(0x2B, 0x2A, 0x27);
constexpr COLORREF NOTICE_TEXT = RGB(0xFA, 0xF8, 0xF3);

// Frees the engine's out-string with CoTaskMemFree when it goes; a null text reads as an empty
// UTF-8 string.
struct CoTaskText {
  wchar_t* text = nullptr;
  ~CoTaskText() { CoTaskMemFree(text); }
  std::string utf8() const { return text ? narrow(text) : std::string(); }
};

// Nothing when the lookup fails or yields an empty path; CoTaskMemFree runs on every path, since
// it accepts null.
std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<std::wstring> folder;
  if (SUCCEEDED(result) && raw && *raw) folder = std::wstring(raw);
  CoTaskMemFree(raw);
  return folder;
}

// A backslash is added only when the folder does not already end in one of either separator:
// "C:\Users\a" and "x.txt" give "C:\Users\a\x.txt"; an empty folder gives the name alone.
std::wstring joined(std::wstring folder, std::wstring_view name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  folder += name;
  return folder;
}

// The last part of a path, after its last separator.
std::wstring_view file_part(std::wstring_view path) {
  // "C:\d\a.txt" gives "a.txt"; a path with no separator is returned whole.
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

// The file's identity, to tell the file this program made from one put in its place.
struct FileIdentity {
  // The volume's serial number and the two halves of the file index; the defaulted == compares all
  // three.
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Nothing when the information cannot be read, and a transfer without an identity never has its
// file removed.
std::optional<FileIdentity> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow};
}

// Short reasons for the log and the failure notice; any reason not listed, NONE included, reads
// "interrupted".
std::string_view interrupt_text(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  switch (reason) {
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED: return "access denied";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE: return "no space left";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG: return "name too long";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE: return "file too large";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_SECURITY_CHECK_FAILED:
      return "blocked by the system";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_INVALID_REQUEST: return "network error";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_BAD_CONTENT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNAUTHORIZED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CERTIFICATE_PROBLEM:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNEXPECTED_RESPONSE:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CROSS_ORIGIN_REDIRECT: return "server error";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN: return "cancelled";
    default: return "interrupted";
  }
}

template <typename I, typename F>
ComPtr<I> handler(const IID& iid, F&& function) {
  return ComPtr<I>::adopt(make_handler<I>(iid, std::forward<F>(function)));
}

}  // namespace

// With Downloads at C:\Users\a\Downloads and the profile at C:\Users\a the list is those two; with
// Downloads at D:\Dl it is D:\Dl, C:\Users\a\Downloads, C:\Users\a. The profile's "Downloads" is
// left out only when it is the same string as the first entry.
std::vector<std::wstring> download_folders() {
  std::vector<std::wstring> folders;
  if (auto downloads = known_folder(FOLDERID_Downloads)) folders.push_back(*downloads);
  if (auto profile = known_folder(FOLDERID_Profile)) {
    if (folders.empty() || folders.front() != joined(*profile, L"Downloads"))
      folders.push_back(joined(*profile, L"Downloads"));
    folders.push_back(*profile);
  }
  return folders;
}

std::optional<std::wstring> reserve_download(const std::wstring& folder, const std::string& name) {
  // The folder and any missing above it; one that is there already is fine.
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // Attempt 0 tries the name as given, then numbered names 1 to MAX_NUMBERED_NAMES, up to 10000
  // names in all.
  for (int attempt = 0; attempt <= MAX_NUMBERED_NAMES; ++attempt) {
    const std::string file = attempt == 0 ? name : shell::numbered_file_name(name, attempt);
    const std::wstring path = joined(folder, widen(file));
    // CREATE_NEW fails on a name that exists, so the check and the creation are one step and no
    // file in place is opened or replaced.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // Only "exists" errors move on to the next name; any other error, such as access denied,
      // gives this folder up at once.
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return std::nullopt;
    }
    // The handle is closed at once; the empty file left behind is the reservation.
    CloseHandle(handle);
    return path;
  }
  return std::nullopt;
}

// ---- the notice ---------------------------------------------------------------------------------

DownloadNotice::DownloadNotice(HWND parent) : parent_(parent) {
  // Registered once per process, on the first notice made; if that failed, every notice stays
  // without a window and show() does nothing.
  static const bool registered = register_child_class(NOTICE_CLASS, &DownloadNotice::procedure);
  if (!registered || !parent_) return;
  background_ = CreateSolidBrush(NOTICE_BACKGROUND);
  // Made hidden and of no size; layout() sizes it and show() brings it up.
  window_ = CreateWindowExW(0, NOTICE_CLASS, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent_,
                            nullptr, GetModuleHandleW(nullptr), this);
  if (!window_) return;
  // The pointer is stored after creation, so messages sent during CreateWindowExW find no object
  // and go to DefWindowProcW.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  text_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_ENDELLIPSIS, 0, 0,
                          0, 0, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Starts hidden; show() shows it only when a file is given.
  show_button_ = CreateWindowExW(0, L"BUTTON", widen(shell::SHOW_IN_FOLDER_LABEL).c_str(),
                                 WS_CHILD | BS_PUSHBUTTON, 0, 0, 0, 0, window_,
                                 reinterpret_cast<HMENU>(INT_PTR(SHOW_BUTTON)),
                                 GetModuleHandleW(nullptr), nullptr);
  close_button_ = CreateWindowExW(0, L"BUTTON", widen(shell::CLOSE_NOTICE_LABEL).c_str(),
                                  WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 0, 0, window_,
                                  reinterpret_cast<HMENU>(INT_PTR(CLOSE_BUTTON)),
                                  GetModuleHandleW(nullptr), nullptr);
  // Controls that could not be made are skipped.
  for (HWND child : {text_, show_button_, close_button_})
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// The pointer is cleared before DestroyWindow so messages sent while the window is destroyed no
// longer reach this object; the brush goes only after the window.
DownloadNotice::~DownloadNotice() {
  if (window_ && IsWindow(window_)) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (background_) DeleteObject(background_);
}

void DownloadNotice::show(const std::string& text, const std::optional<std::wstring>& file) {
  if (!window_ || !IsWindow(window_)) return;
  // Set before layout(), which counts the buttons from it.
  file_ = file;
  SetWindowTextW(text_, widen(text).c_str());
  // The window's own text is the line too, so that what it says can be read from outside.
  SetWindowTextW(window_, widen(text).c_str());
  // SW_SHOWNA shows the button without taking the focus from the page.
  ShowWindow(show_button_, file_ ? SW_SHOWNA : SW_HIDE);
  layout();
  // Above the page area, which is a sibling window of the same parent.
  SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void DownloadNotice::place(const RECT& area) {
  area_ = area;
  layout();
}

// At 96 dpi with an area 1000 wide: button 110, height 36, margin 16, gap 8; width is min(560,
// max(968, 200)) = 560, x is left + 220, y is bottom − 52, and the text gets 560 − 16 − 2·118 =
// 308 with two buttons or 426 with one.
void DownloadNotice::layout() {
  if (!window_) return;
  // GetDpiForWindow gives 0 when it fails, and 96 is used then.
  const UINT dpi = GetDpiForWindow(parent_) ? GetDpiForWindow(parent_) : 96;
  auto px = [dpi](int logical) { return MulDiv(logical, int(dpi), 96); };
  const int area_width = area_.right - area_.left;
  const int button = px(110), height = px(36), margin = px(16), gap = px(8);
  // An area narrower than 232 still gets a notice 200 wide, centred, so it overhangs both edges.
  const int width = std::min(px(560), std::max(area_width - 2 * margin, px(200)));
  const int x = area_.left + (area_width - width) / 2;
  const int y = area_.bottom - margin - height;
  SetWindowPos(window_, HWND_TOP, x, y, width, height, SWP_NOACTIVATE);
  const int buttons = file_ ? 2 : 1;
  const int text_width = std::max(0, width - 2 * gap - buttons * (button + gap));
  MoveWindow(text_, gap, px(10), text_width, height - px(16), TRUE);
  int left = gap + text_width + gap;
  if (file_) {
    MoveWindow(show_button_, left, px(4), button, height - px(8), TRUE);
    left += button + gap;
  }
  MoveWindow(close_button_, left, px(4), button, height - px(8), TRUE);
}

LRESULT CALLBACK DownloadNotice::procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  // Null before the constructor stores the pointer and after the destructor clears it: every
  // message then goes to DefWindowProcW.
  auto* self = reinterpret_cast<DownloadNotice*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self) {
    switch (message) {
      case WM_ERASEBKGND: {
        RECT area{};
        GetClientRect(window, &area);
        // Nonzero tells the system the background is erased.
        FillRect(reinterpret_cast<HDC>(wparam), &area, self->background_);
        return 1;
      }
      case WM_CTLCOLORSTATIC:
        SetTextColor(reinterpret_cast<HDC>(wparam), NOTICE_TEXT);
        SetBkColor(reinterpret_cast<HDC>(wparam), NOTICE_BACKGROUND);
        // The returned brush paints the static control's background; the text colours are set on
        // its device context.
        return reinterpret_cast<LRESULT>(self->background_);
      case WM_COMMAND:
        // Only hidden: the next show() brings the notice back.
        if (LOWORD(wparam) == CLOSE_BUTTON) {
          ShowWindow(window, SW_HIDE);
          return 0;
        }
        if (LOWORD(wparam) == SHOW_BUTTON && self->file_) {
          // The folder opens with the file selected.
          if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(self->file_->c_str())) {
            SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
            ILFree(item);
          }
          return 0;
        }
        break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// ---- the downloads ------------------------------------------------------------------------------

struct PageDownloads::Transfer {
  // token removes the StateChanged handler; identity recognises the reserved file later; ended
  // stops a second report for the same transfer.
  ComPtr<ICoreWebView2DownloadOperation> operation;
  EventRegistrationToken token{};
  std::string address;
  std::wstring file;
  std::optional<FileIdentity> identity;
  std::string name;  // the file's name as the notice shows it
  bool ended = false;
};

// Null when the engine has no ICoreWebView2_4; then no handler is added and the destructor removes
// none.
PageDownloads::PageDownloads(Win32Window& window, const ComPtr<ICoreWebView2>& view)
    : window_(window),
      view_(view.query<ICoreWebView2_4>(IID_ICoreWebView2_4)),
      notice_(window.handle()) {
  if (!view_) return;
  // The handler holds its own copy of the flag, so a call after destruction sees false and does
  // nothing.
  auto alive = alive_;
  view_->add_DownloadStarting(
      handler<ICoreWebView2DownloadStartingEventHandler>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [this, alive](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            if (*alive) starting(args);
            return S_OK;
          })
          .get(),
      &token_);
}

PageDownloads::~PageDownloads() {
  *alive_ = false;
  // Downloads still under way go on into their reserved files, without a notice.
  for (const auto& transfer : transfers_)
    if (transfer->operation) transfer->operation->remove_StateChanged(transfer->token);
  if (view_) view_->remove_DownloadStarting(token_);
}

void PageDownloads::starting(ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  CoTaskText uri;
  // Without an operation or its address nothing can be checked, so the download is cancelled.
  if (FAILED(args->get_DownloadOperation(operation.out())) || !operation ||
      FAILED(operation->get_Uri(&uri.text))) {
    args->put_Cancel(TRUE);
    return;
  }
  // Downloads follow the navigation policy: only what the window would show itself is fetched by
  // it (or what the page already holds); anything else goes to the navigation hook, which hands
  // an http or https address to the default browser and refuses the rest.
  const shell::WindowDescription& description = window_.description();
  auto address = url::Url::parse(uri.utf8());
  if (!address) {
    args->put_Cancel(TRUE);
    log::warn(DOWNLOADS_TARGET, shell::DOWNLOAD_FAILED_RECORD, uri.utf8(), "not an address");
    return;
  }
  // A window with no top-level scopes saves every download; otherwise download_action decides from
  // the scopes and the address.
  const shell::DownloadAction action =
      description.top_level_scopes.empty()
          ? shell::DownloadAction::Save
          : shell::download_action(description.top_level_scopes, *address);
  if (action != shell::DownloadAction::Save) {
    args->put_Cancel(TRUE);
    log::info(DOWNLOADS_TARGET, shell::DOWNLOAD_HANDED_OFF_RECORD, address->href());
    // A HandOff reaches on_navigation only when the window has one; any other action that is not
    // Save is just cancelled.
    if (action == shell::DownloadAction::HandOff && description.on_navigation)
      description.on_navigation(*address);
    return;
  }

  // The engine's own choice of path carries the name that the response or the link suggests.
  CoTaskText suggested;
  // The result is not checked: when the call fails the text stays null and an empty string goes to
  // clean_file_name.
  args->get_ResultFilePath(&suggested.text);
  const std::string name = shell::clean_file_name(suggested.utf8());
  std::optional<std::wstring> file;
  // The first folder in which a name could be reserved wins.
  for (const std::wstring& folder : download_folders()) {
    file = reserve_download(folder, name);
    if (file) break;
  }
  if (!file) {
    args->put_Cancel(TRUE);
    const std::string reason = "no folder to save it in";
    log::warn(DOWNLOADS_TARGET, shell::DOWNLOAD_FAILED_RECORD, name, reason);
    notice_.show(fmt::format(fmt::runtime(shell::DOWNLOAD_FAILED_NOTICE), name, reason),
                 std::nullopt);
    return;
  }
  auto transfer = std::make_shared<Transfer>();
  transfer->operation = operation;
  transfer->address = address->href();
  transfer->file = *file;
  // Taken from the reserved path, so a numbered name such as "a (1).txt" is what the notice shows.
  transfer->name = narrow(std::wstring(file_part(*file)).c_str());
  // Opened only to read its identity, with full sharing; if it cannot be opened the identity stays
  // empty and the file is kept whatever happens.
  HANDLE handle = CreateFileW(file->c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    transfer->identity = identity_of(handle);
    CloseHandle(handle);
  }
  // The name is this program's alone now: the engine replaces the empty file made for it, and
  // nothing else. Handled: no download bar of the engine's own.
  args->put_ResultFilePath(file->c_str());
  args->put_Handled(TRUE);
  transfers_.push_back(transfer);
  auto alive = alive_;
  // Weak, so the handler does not keep a transfer alive once it is erased from transfers_.
  std::weak_ptr<Transfer> weak = transfer;
  operation->add_StateChanged(handler<ICoreWebView2StateChangedEventHandler>(
                                  IID_ICoreWebView2StateChangedEventHandler,
                                  [this, alive, weak](ICoreWebView2DownloadOperation*, IUnknown*) {
                                    if (auto held = weak.lock(); held && *alive)
                                      state_changed(held);
                                    return S_OK;
                                  })
                                  .get(),
                              &transfer->token);
  notice_.show(fmt::format(fmt::runtime(shell::DOWNLOAD_STARTED_NOTICE), transfer->name),
               std::nullopt);
}

void PageDownloads::state_changed(const std::shared_ptr<Transfer>& transfer) {
  if (transfer->ended) return;
  // Stays in progress if get_State fails, so an unread state waits for the next event.
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  transfer->operation->get_State(&state);
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
  transfer->ended = true;
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
    log::info(DOWNLOADS_TARGET, shell::DOWNLOAD_SAVED_RECORD, transfer->address,
              narrow(transfer->file.c_str()));
    notice_.show(fmt::format(fmt::runtime(shell::DOWNLOAD_FINISHED_NOTICE), transfer->name),
                 transfer->file);
  } else {
    // NONE when the reason cannot be read, which interrupt_text reports as "interrupted".
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    transfer->operation->get_InterruptReason(&reason);
    // The reserved name goes again, if it is still the empty file made for it.
    HANDLE handle = CreateFileW(transfer->file.c_str(), FILE_READ_ATTRIBUTES | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER size{};
      // Removed only when the identity was recorded, still matches, and the file is empty: a file
      // put in its place, or one the engine partly wrote, stays.
      if (transfer->identity && identity_of(handle) == transfer->identity &&
          GetFileSizeEx(handle, &size) && size.QuadPart == 0) {
        // Marks the file for deletion; it goes when the handle is closed just below.
        FILE_DISPOSITION_INFO disposition{TRUE};
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
      }
      CloseHandle(handle);
    }
    const std::string_view text = interrupt_text(reason);
    log::warn(DOWNLOADS_TARGET, shell::DOWNLOAD_FAILED_RECORD, transfer->name, text);
    notice_.show(fmt::format(fmt::runtime(shell::DOWNLOAD_FAILED_NOTICE), transfer->name, text),
                 std::nullopt);
  }
  // The handler is removed before the transfer is erased, so no further state event arrives for
  // it.
  transfer->operation->remove_StateChanged(transfer->token);
  std::erase(transfers_, transfer);
}

}  // namespace kestol::win32

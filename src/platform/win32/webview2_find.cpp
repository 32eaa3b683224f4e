/*
 * Runs find in the page through the engine's own find interface and draws a find bar of the
 * window's own, a child window with a search field, previous and next buttons, a status text and a
 * close button. The constructor needs both the find interface and an environment that can create
 * find options; without either, `find_` is left empty, no bar is made and `open` returns false.
 * `place` is the path between the window and the bar. The window passes the page area to it, the
 * bar takes its height from the bottom while it is visible, and `page_placed_` is told the rest
 * whenever the bar opens or closes. Typing in the field raises EN_CHANGE, which starts a new
 * search. Both the start's completion and the engine's match-count event update the status, but
 * only for the latest text kept in `searched_`.
 */
#include "platform/win32/webview2_find.h"

#include <commctrl.h>

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "log/log.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_window.h"
#include "shell/page_keys.h"

namespace kestol::win32 {
namespace {

// Log target for this file's records.
constexpr std::string_view FIND_TARGET = "kestol_desktop_shell";

// The bar's colours, those of the Linux find bar.
constexpr COLORREF BAR_BACKGROUND = RGB(0xF3, 0xF0, 0xE9);
constexpr COLORREF BAR_BORDER = RGB(0xE8, 0xE3, 0xD8);

// Control identifiers, which come back in the low word of WM_COMMAND's wparam; the status text is
// made with 0, which `bar_procedure` does not handle.
enum : int { PREVIOUS_BUTTON = 1, NEXT_BUTTON = 2, CLOSE_BUTTON = 3, SEARCH_TEXT = 4 };

template <typename I, typename F>
ComPtr<I> handler(const IID& iid, F&& function) {
  // Takes ownership of the handler that `make_handler` returns, so the only reference the caller
  // keeps is the returned ComPtr.
  return ComPtr<I>::adopt(make_handler<I>(iid, std::forward<F>(function)));
}

std::string hresult_text(std::string_view what, HRESULT result) {
  // Appends the HRESULT as eight zero-padded upper-case hex digits after the text.
  return fmt::format("{} (0x{:08X})", what, static_cast<unsigned long>(result));
}

// The high bit of GetKeyState is set while the key is down, as the thread's message queue last saw
// it.
bool held(int virtual_key) { return (GetKeyState(virtual_key) & 0x8000) != 0; }

std::wstring window_text(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // One extra character for the terminator GetWindowTextW writes; a negative length is taken as 0.
  std::wstring text(size_t(std::max(length, 0)) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), int(text.size()));
  // Cuts the string to the characters actually copied, dropping the terminator and any shortfall.
  text.resize(size_t(std::max(copied, 0)));
  return text;
}

}  // namespace

PageFind::PageFind(HWND parent, const ComPtr<ICoreWebView2Controller>& controller,
                   const ComPtr<ICoreWebView2>& view, std::function<void(const RECT&)> page_placed)
    : controller_(controller), page_placed_(std::move(page_placed)) {
  auto finding = view.query<ICoreWebView2_28>(IID_ICoreWebView2_28);
  // Needs ICoreWebView2_28 and a non-null find object. Any failure leaves `find_` empty, so
  // `offered()` is false and no bar exists.
  if (!finding || FAILED(finding->get_Find(find_.out())) || !find_) {
    // Resets any pointer get_Find may have written before failing.
    find_ = ComPtr<ICoreWebView2Find>();
    return;
  }
  // The search's options come from the engine's environment.
  ComPtr<ICoreWebView2Environment> environment;
  if (auto second = view.query<ICoreWebView2_2>(IID_ICoreWebView2_2))
    second->get_Environment(environment.out());
  if (environment)
    environment_ = environment.query<ICoreWebView2Environment15>(IID_ICoreWebView2Environment15);
  // Without ICoreWebView2Environment15 there is no way to create find options, so find is given up
  // as a whole.
  if (!environment_) {
    find_ = ComPtr<ICoreWebView2Find>();
    return;
  }
  // The handler captures `this`; the destructor removes it through `count_token_` before the
  // object goes.
  find_->add_MatchCountChanged(handler<ICoreWebView2FindMatchCountChangedEventHandler>(
                                   IID_ICoreWebView2FindMatchCountChangedEventHandler,
                                   [this](ICoreWebView2Find*, IUnknown*) {
                                     show_status();
                                     return S_OK;
                                   })
                                   .get(),
                               &count_token_);
  // Made only once both interfaces are known, so a bar never exists without a usable find.
  make_bar(parent);
}

PageFind::~PageFind() {
  *alive_ = false;
  if (find_) find_->remove_MatchCountChanged(count_token_);
  if (bar_ && IsWindow(bar_)) {
    // Clears the back pointer before destroying, so messages sent during destruction reach
    // `bar_procedure` with no object and go to DefWindowProcW.
    SetWindowLongPtrW(bar_, GWLP_USERDATA, 0);
    DestroyWindow(bar_);
  }
  if (background_) DeleteObject(background_);
  if (border_) DeleteObject(border_);
}

void PageFind::make_bar(HWND parent) {
  // The class is registered once per process; every later bar reuses the result.
  static const bool registered = register_child_class(FIND_BAR_CLASS, &PageFind::bar_procedure);
  if (!registered || !parent) return;
  background_ = CreateSolidBrush(BAR_BACKGROUND);
  border_ = CreateSolidBrush(BAR_BORDER);
  // Created hidden at zero size; `open` shows it and `layout` gives it its bounds.
  bar_ = CreateWindowExW(0, FIND_BAR_CLASS, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                         0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!bar_) return;
  // `bar_procedure` finds this object through GWLP_USERDATA.
  SetWindowLongPtrW(bar_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Each control is a visible child of the bar, with `id` as its control identifier.
  auto control = [&](const wchar_t* type, std::string_view label, DWORD style, int id) {
    return CreateWindowExW(0, type, widen(label).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                           bar_, reinterpret_cast<HMENU>(INT_PTR(id)), instance, nullptr);
  };
  text_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0, bar_,
                          reinterpret_cast<HMENU>(INT_PTR(SEARCH_TEXT)), instance, nullptr);
  previous_ = control(L"BUTTON", shell::FIND_PREVIOUS_LABEL, BS_PUSHBUTTON, PREVIOUS_BUTTON);
  next_ = control(L"BUTTON", shell::FIND_NEXT_LABEL, BS_PUSHBUTTON, NEXT_BUTTON);
  status_ = control(L"STATIC", "", SS_LEFT | SS_ENDELLIPSIS | SS_CENTERIMAGE, 0);
  close_ = control(L"BUTTON", shell::FIND_CLOSE_LABEL, BS_PUSHBUTTON, CLOSE_BUTTON);
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  for (HWND child : {text_, previous_, next_, status_, close_})
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (text_) {
    SendMessageW(text_, EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(widen(shell::FIND_PLACEHOLDER).c_str()));
    // The search text's own keys: Enter, F3 and Escape are the bar's.
    SetWindowLongPtrW(text_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Subclasses the edit control: `text_procedure` gets its messages first and passes the rest to
    // the procedure saved here.
    text_default_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        text_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PageFind::text_procedure)));
  }
}

bool PageFind::is_open() const { return bar_ && IsWindowVisible(bar_); }

bool PageFind::open() {
  if (!find_ || !bar_) return false;
  // Opening an open bar only moves the keyboard back into the field and selects its text.
  const bool was_open = is_open();
  if (!was_open) {
    // Above the page area, which is a sibling window of the same parent.
    SetWindowPos(bar_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    layout();
    // `place` now sees the bar visible, so the page is told a shorter area.
    page_placed_(place(area_));
    log::debug(FIND_TARGET, "find: opened");
  }
  SetFocus(text_);
  // A range from 0 to -1 selects all of the text.
  SendMessageW(text_, EM_SETSEL, 0, -1);
  // Runs after focus and selection, and only on a fresh open, so a text left from the last time is
  // searched again.
  if (!was_open) search();
  return true;
}

void PageFind::close() {
  if (!is_open()) return;
  find_->Stop();
  // Emptied so that next and previous do nothing, and a pending Start completion (whose text no
  // longer matches) is ignored.
  searched_.clear();
  ShowWindow(bar_, SW_HIDE);
  // The bar is hidden by now, so `place` returns the whole area to the page.
  page_placed_(place(area_));
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  log::debug(FIND_TARGET, "find: closed");
}

RECT PageFind::place(const RECT& area) {
  // Stored even while closed, so `open` and `layout` can use the latest area.
  area_ = area;
  if (!is_open()) return area;
  layout();
  RECT page = area;
  RECT bar{};
  GetWindowRect(bar_, &bar);
  // The bar's height comes off the bottom and is clamped at the top. With an area from 0 to 800
  // and a bar 36 high, the page ends at 764; with an area 20 high, it ends at its top.
  page.bottom = std::max(page.top, page.bottom - (bar.bottom - bar.top));
  return page;
}

void PageFind::layout() {
  if (!bar_) return;
  // GetDpiForWindow returns 0 on failure, which is taken as 96, the unscaled value.
  const UINT dpi = GetDpiForWindow(bar_) ? GetDpiForWindow(bar_) : 96;
  auto px = [dpi](int logical) { return MulDiv(logical, int(dpi), 96); };
  const int width = std::max(0, int(area_.right - area_.left));
  // 36 logical pixels, capped at the area's height; at 192 DPI `px(36)` is 72.
  const int height = std::min(px(36), std::max(0, int(area_.bottom - area_.top)));
  SetWindowPos(bar_, nullptr, area_.left, area_.bottom - height, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // At 192 DPI: gap 12, top 10 and inner 72 - 20 = 52.
  const int gap = px(6), top = px(5), inner = std::max(0, height - 2 * top);
  const int button = px(56);
  int left = px(8);
  MoveWindow(text_, left, top, px(240), inner, TRUE);
  left += px(240) + gap;
  MoveWindow(previous_, left, top, button, inner, TRUE);
  left += button + gap;
  MoveWindow(next_, left, top, button, inner, TRUE);
  // The status text starts after a double gap. At 192 DPI: field at 16 (480 wide), previous at
  // 508, next at 632, status from 768.
  left += button + gap * 2;
  // Close sits at the right edge, but never left of the status start. With a width of 1000 at 192
  // DPI it sits at max(768, 872) = 872, leaving the status 92 wide; with a width of 600 it sits at
  // 768 and the status gets 0.
  const int close_left = std::max(left, width - px(8) - button);
  MoveWindow(status_, left, top, std::max(0, close_left - gap - left), inner, TRUE);
  MoveWindow(close_, close_left, top, button, inner, TRUE);
}

void PageFind::search() {
  const std::wstring text = window_text(text_);
  // Recorded before starting, so the completion handler can tell whether a later search has
  // replaced this one.
  searched_ = text;
  if (text.empty()) {
    // An empty field ends any search and clears the status instead of starting one.
    find_->Stop();
    SetWindowTextW(status_, L"");
    return;
  }
  ComPtr<ICoreWebView2FindOptions> options;
  // A fresh options object is made for every search.
  HRESULT made = environment_->CreateFindOptions(options.out());
  if (FAILED(made) || !options) {
    log::warn(FIND_TARGET, "{}", hresult_text("find in the page cannot start", made));
    return;
  }
  // As on Linux: case ignored, every match marked, and the engine's own find bar kept hidden
  // (it would lie over the drawn title bar).
  options->put_FindTerm(text.c_str());
  options->put_IsCaseSensitive(FALSE);
  options->put_ShouldMatchWord(FALSE);
  options->put_ShouldHighlightAllMatches(TRUE);
  options->put_SuppressDefaultFindDialog(TRUE);
  // Copies the shared flag into the handler, so the handler can still read it after this object is
  // destroyed.
  auto alive = alive_;
  HRESULT started = find_->Start(options.get(),
                                 handler<ICoreWebView2FindStartCompletedHandler>(
                                     IID_ICoreWebView2FindStartCompletedHandler,
                                     [this, alive, text](HRESULT result) {
                                       // A later search has taken this one's place: its status is
                                       // the one.
                                       if (!*alive || text != searched_) return S_OK;
                                       if (FAILED(result)) {
                                         log::warn(FIND_TARGET, "{}",
                                                   hresult_text("find in the page failed", result));
                                         return S_OK;
                                       }
                                       show_status();
                                       return S_OK;
                                     })
                                     .get());
  if (FAILED(started))
    log::warn(FIND_TARGET, "{}", hresult_text("find in the page cannot start", started));
}

void PageFind::next() {
  // Only while a search exists, so these are no-ops after `close` or with an empty field.
  if (!searched_.empty()) find_->FindNext();
}

void PageFind::previous() {
  if (!searched_.empty()) find_->FindPrevious();
}

void PageFind::show_status() {
  if (searched_.empty()) return;
  INT32 count = 0;
  // A failed count reads as 0 matches.
  if (FAILED(find_->get_MatchCount(&count))) count = 0;
  const std::string text = narrow(searched_);
  // A negative count is clamped to 0 before the unsigned conversion.
  const std::string status = shell::find_status(text, unsigned(std::max(count, 0)));
  SetWindowTextW(status_, widen(status).c_str());
  log::debug(FIND_TARGET, "find: {}: {}", text, status);
}

bool PageFind::key_down(WPARAM virtual_key) {
  // Only these four keys can be the bar's; any other key goes on to the edit control unchanged.
  std::string_view name;
  switch (virtual_key) {
    case VK_RETURN: name = "Return"; break;
    case VK_ESCAPE: name = "Escape"; break;
    case VK_F3: name = "F3"; break;
    // The letter's virtual-key code is its upper-case character, named here in lower case.
    case 'F': name = "f"; break;
    default: return false;
  }
  // Modifiers come from the keyboard state at the time the message is handled.
  const shell::KeyStroke stroke{name, held(VK_CONTROL), held(VK_SHIFT), held(VK_MENU)};
  // Ctrl+F again in the bar selects its text, as in the page it opens the bar.
  if (shell::page_action(stroke) == shell::PageAction::Find) {
    SendMessageW(text_, EM_SETSEL, 0, -1);
    return true;
  }
  const auto action = shell::find_bar_action(stroke);
  // A key with no bar action (F without Ctrl, for example) is returned to the edit control.
  if (!action) return false;
  switch (*action) {
    case shell::FindAction::Next: next(); break;
    case shell::FindAction::Previous: previous(); break;
    case shell::FindAction::Close: close(); break;
  }
  return true;
}

LRESULT CALLBACK PageFind::text_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<PageFind*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  // Read before `key_down` runs, so the forward at the end does not go back through `self`.
  const WNDPROC default_procedure = self->text_default_;
  // Returning 0 keeps a handled key out of the edit control.
  if (message == WM_KEYDOWN && self->key_down(wparam)) return 0;
  // The characters of Enter, Escape and Ctrl+F are not the text's (a single-line field would
  // beep).
  if (message == WM_CHAR && (wparam == L'\r' || wparam == 0x1B || wparam == 0x06)) return 0;
  return CallWindowProcW(default_procedure, window, message, wparam, lparam);
}

LRESULT CALLBACK PageFind::bar_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<PageFind*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self) {
    switch (message) {
      // Fills the whole client area with the bar colour, then draws a one-pixel border line along
      // the top.
      case WM_ERASEBKGND: {
        RECT area{};
        GetClientRect(window, &area);
        auto* dc = reinterpret_cast<HDC>(wparam);
        FillRect(dc, &area, self->background_);
        RECT line = area;
        line.bottom = std::min(area.bottom, area.top + 1);
        FillRect(dc, &line, self->border_);
        // A nonzero result tells Windows the background is erased.
        return 1;
      }
      case WM_CTLCOLORSTATIC:
        // The static status text draws on the bar's colour, and the returned brush fills the rest
        // of its background.
        SetBkColor(reinterpret_cast<HDC>(wparam), BAR_BACKGROUND);
        return reinterpret_cast<LRESULT>(self->background_);
      case WM_COMMAND:
        switch (LOWORD(wparam)) {
          case SEARCH_TEXT:
            // Every edit of the search text starts a new search; other notifications from the
            // field are ignored.
            if (HIWORD(wparam) == EN_CHANGE) self->search();
            return 0;
          case PREVIOUS_BUTTON:
            self->previous();
            // Focus goes back to the field, where `text_procedure` handles Enter, F3 and Escape.
            SetFocus(self->text_);
            return 0;
          case NEXT_BUTTON:
            self->next();
            SetFocus(self->text_);
            return 0;
          case CLOSE_BUTTON: self->close(); return 0;
        }
        break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace kestol::win32

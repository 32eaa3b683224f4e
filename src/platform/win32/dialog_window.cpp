/*
 * Shows a modeless message dialog built from an empty in-memory template. The window is created
 * first, then lay_out makes the heading, text and buttons as child controls sized for the owner's
 * DPI, and places the dialog over the owner inside its monitor's work area. The procedure keeps
 * the DialogWindow pointer in DWLP_USER and turns a button's WM_COMMAND into a single call of the
 * answered callback. Each shown dialog's handle sits in a process-wide list so dialog_message can
 * give it keyboard navigation from the main loop, and the destructor takes it out again.
 */
#include "platform/win32/dialog_window.h"

#include <algorithm>

namespace kestol::win32 {
namespace {

// The dialogs on screen, for the main loop's keyboard handling.
std::vector<HWND>& open_dialogs() {
  static std::vector<HWND> open;
  return open;
}

// An empty dialog: the controls are made once it exists, in pixels of its monitor.
struct alignas(DWORD) EmptyTemplate {
  // DLGTEMPLATE must be DWORD-aligned, hence alignas; the three zero WORDs that must follow it
  // mean no menu, the default dialog class and an empty title, and the template has no items.
  DLGTEMPLATE head{};
  WORD menu = 0, type = 0, title = 0;
};

struct TextSize {
  int width = 0, height = 0;
};

// DT_CALCRECT only measures: it returns the wrapped size of the text at most max_width wide, and
// an empty text measures 0 by 0. The font is selected just for the measurement and the previous
// one is put back.
TextSize measure(HDC dc, HFONT font, const std::wstring& text, int max_width) {
  if (text.empty()) return {};
  HGDIOBJ previous = SelectObject(dc, font);
  RECT area{0, 0, max_width, 0};
  DrawTextW(dc, text.c_str(), int(text.size()), &area,
            DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, previous);
  return {int(area.right - area.left), int(area.bottom - area.top)};
}

}  // namespace

std::unique_ptr<DialogWindow> DialogWindow::show(HWND owner, const DialogContent& content,
                                                 std::function<void(int)> answered) {
  std::unique_ptr<DialogWindow> dialog(new DialogWindow());
  dialog->owner_ = owner;
  dialog->answered_ = std::move(answered);
  // The id answered for Escape or the close box when no button has IDCANCEL as its own id.
  dialog->cancel_ = content.cancel_button;
  for (const DialogButton& button : content.buttons) dialog->ids_.push_back(button.id);
  EmptyTemplate empty;
  empty.head.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  dialog->window_ =
      CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &empty.head, owner,
                                 &DialogWindow::procedure, reinterpret_cast<LPARAM>(dialog.get()));
  // On failure the unique_ptr deletes the dialog; its destructor then finds a null window_ and
  // null fonts and destroys nothing.
  if (!dialog->window_) return nullptr;
  open_dialogs().push_back(dialog->window_);
  SetWindowTextW(dialog->window_, content.title.c_str());
  dialog->lay_out(content);
  ShowWindow(dialog->window_, SW_SHOW);
  // When no control has the default button's id, GetDlgItem returns null and no control is given
  // the focus here.
  if (HWND pressed = GetDlgItem(dialog->window_, content.default_button))
    SendMessageW(dialog->window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pressed), TRUE);
  return dialog;
}

DialogWindow::~DialogWindow() {
  std::erase(open_dialogs(), window_);
  answered_ = nullptr;
  if (window_ && IsWindow(window_)) {
    // Zeroing DWLP_USER first means messages sent during DestroyWindow find no object in the
    // procedure.
    SetWindowLongPtrW(window_, DWLP_USER, 0);
    DestroyWindow(window_);
  }
  if (font_) DeleteObject(font_);
  if (heading_font_) DeleteObject(heading_font_);
}

void DialogWindow::lay_out(const DialogContent& content) {
  // Falls back to 96 when there is no owner or its DPI reads 0; px scales 96-dpi units, so at 144
  // dpi px(16) is 24.
  const UINT dpi = owner_ && GetDpiForWindow(owner_) ? GetDpiForWindow(owner_) : 96;
  auto px = [dpi](int logical) { return MulDiv(logical, int(dpi), 96); };
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW face{};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    face = metrics.lfMessageFont;
    const UINT system_dpi = GetDpiForSystem() ? GetDpiForSystem() : 96;
    // The message font is sized for the system DPI and is rescaled to the owner's: -12 with a
    // system DPI of 96 and an owner DPI of 144 becomes -18.
    face.lfHeight = MulDiv(face.lfHeight, int(dpi), int(system_dpi));
  } else {
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
  }
  font_ = CreateFontIndirectW(&face);
  LOGFONTW bold = face;
  bold.lfWeight = FW_BOLD;
  // The heading is bold and a quarter larger: an lfHeight of -16 gives -20.
  bold.lfHeight = face.lfHeight * 5 / 4;
  heading_font_ = CreateFontIndirectW(&bold);

  const int margin = px(16), gap = px(12), button_height = px(28), button_gap = px(8);
  const int max_text = px(440);
  // Uses the owner's monitor, or the dialog's own when it has no owner.
  HMONITOR monitor = MonitorFromWindow(owner_ ? owner_ : window_, MONITOR_DEFAULTTONEAREST);
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  GetMonitorInfoW(monitor, &screen);
  const RECT work = screen.rcWork;

  HDC dc = GetDC(window_);
  const TextSize heading = measure(dc, heading_font_, content.heading, max_text);
  TextSize text = measure(dc, font_, content.text, max_text);
  std::vector<int> button_widths;
  for (const DialogButton& button : content.buttons)
    button_widths.push_back(
        std::max(px(88), measure(dc, font_, button.label, max_text).width + px(24)));
  ReleaseDC(window_, dc);
  // A text taller than the screen is cut: the buttons stay reachable.
  text.height = std::min(text.height, int(work.bottom - work.top) * 3 / 5);

  int buttons_width = 0;
  // The gap is added only between buttons: three 88-wide buttons with a gap of 8 give 280 at 96
  // dpi.
  for (int width : button_widths) buttons_width += width + (buttons_width ? button_gap : 0);
  const int inner = std::max({heading.width, text.width, buttons_width, px(260)});
  int y = margin;
  auto child = [&](const wchar_t* type, const std::wstring& label, DWORD style, int id) {
    return CreateWindowExW(0, type, label.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                           window_, reinterpret_cast<HMENU>(INT_PTR(id)), GetModuleHandleW(nullptr),
                           nullptr);
  };
  if (!content.heading.empty()) {
    HWND line = child(L"STATIC", content.heading, SS_LEFT | SS_NOPREFIX, -1);
    SendMessageW(line, WM_SETFONT, reinterpret_cast<WPARAM>(heading_font_), FALSE);
    MoveWindow(line, margin, y, inner, heading.height, FALSE);
    y += heading.height + gap;
  }
  if (!content.text.empty()) {
    HWND body = child(L"STATIC", content.text, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, -1);
    SendMessageW(body, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    MoveWindow(body, margin, y, inner, text.height, FALSE);
    y += text.height + gap;
  }
  y += px(4);
  // Right-aligns the buttons to the inner edge; since inner is at least buttons_width, x never
  // falls left of the margin.
  int x = margin + inner - buttons_width;
  for (size_t i = 0; i < content.buttons.size(); ++i) {
    const DialogButton& button = content.buttons[i];
    const DWORD kind = button.id == content.default_button ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    HWND control = child(L"BUTTON", button.label, kind | WS_TABSTOP, button.id);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    MoveWindow(control, x, y, button_widths[i], button_height, FALSE);
    x += button_widths[i] + button_gap;
  }
  // With DM_SETDEFID set, Enter arrives as a WM_COMMAND carrying that id.
  if (content.default_button) SendMessageW(window_, DM_SETDEFID, content.default_button, 0);
  y += button_height + margin;

  // The outer size for that client area, centred over the owner and kept on its monitor.
  RECT outer{0, 0, inner + 2 * margin, y};
  AdjustWindowRectEx(&outer, DWORD(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                     DWORD(GetWindowLongPtrW(window_, GWL_EXSTYLE)));
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  RECT over = work;
  // Centres over the owner only while it is shown and not minimized; otherwise over the work area.
  if (owner_ && IsWindowVisible(owner_) && !IsIconic(owner_)) GetWindowRect(owner_, &over);
  int left = over.left + (over.right - over.left - width) / 2;
  int top = over.top + (over.bottom - over.top - height) / 2;
  // The upper bound is kept at or above the lower, so a dialog wider than the work area is pinned
  // to its left edge.
  left = std::clamp(left, int(work.left), std::max(int(work.left), int(work.right) - width));
  top = std::clamp(top, int(work.top), std::max(int(work.top), int(work.bottom) - height));
  SetWindowPos(window_, HWND_TOP, left, top, width, height, SWP_NOACTIVATE);
}

INT_PTR CALLBACK DialogWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    return FALSE;  // the focus is given once the buttons exist
  }
  auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  // Messages that come before WM_INITDIALOG, or after the destructor has zeroed DWLP_USER, find no
  // object and get the default handling.
  if (!self || message != WM_COMMAND) return FALSE;
  // Escape and the close box come as IDCANCEL; Enter as the default button.
  int id = LOWORD(wparam);
  auto is_button = [self](int id) { return std::ranges::find(self->ids_, id) != self->ids_.end(); };
  // For example, with buttons 6 and 7 and cancel_ set to 7, Escape answers 7; if cancel_ is not a
  // button id, nothing is answered.
  if (id == IDCANCEL && !is_button(IDCANCEL)) id = self->cancel_;
  if (!is_button(id)) return FALSE;
  // The callback is moved out before it is called, so each dialog answers at most once and later
  // clicks find nothing to call.
  auto answered = std::move(self->answered_);
  self->answered_ = nullptr;
  // The answer may take the dialog down: nothing of it is touched after.
  if (answered) answered(id);
  return TRUE;
}

bool dialog_message(MSG& message) {
  // A true result means the dialog consumed the message for its Tab, Enter or Escape handling, and
  // the caller should not dispatch it.
  for (HWND dialog : open_dialogs())
    if (IsDialogMessageW(dialog, &message)) return true;
  return false;
}

}  // namespace kestol::win32

/*
 * Turns the engine's events into the shell's decisions. Accelerator keys become
 * `shell::KeyStroke`s for reload, zoom, print and find; zoom is kept on the shell's steps and
 * saved to a file; context menus are trimmed to the items the shell keeps; permission requests get
 * an allow or deny with no prompt. `PageKeys` holds the zoom level in `zoom_`: it reads it from
 * the file at construction, and both its own keys and the engine's wheel zoom end in `zoom_to`,
 * which sets the engine's factor and writes the file. The menu and permission handlers are free
 * functions that register lambdas and keep no state beyond the captured web origin.
 */
#include "platform/win32/webview2_keys.h"

#include <shlobj.h>

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "log/log.h"
#include "platform/win32/text.h"
#include "shell/context_menu.h"
#include "shell/page_permissions.h"
#include "url/url.h"

namespace kestol::win32 {
namespace {

// Log target for the menu and permission records.
constexpr std::string_view PAGE_TARGET = "kestol_desktop_shell";

// A runtime older than the engine's find interface.
constexpr std::string_view NO_FIND_RECORD =
    "find in the page: the WebView2 runtime does not offer it";

// Owns a string the engine allocates with CoTaskMemAlloc and frees it when it goes out of scope; a
// null string reads as empty.
struct CoTaskText {
  wchar_t* text = nullptr;
  ~CoTaskText() { CoTaskMemFree(text); }
  std::string utf8() const { return text ? narrow(text) : std::string(); }
};

template <typename I, typename F>
ComPtr<I> handler(const IID& iid, F&& function) {
  return ComPtr<I>::adopt(make_handler<I>(iid, std::forward<F>(function)));
}

bool held(int virtual_key) { return (GetKeyState(virtual_key) & 0x8000) != 0; }

// The engine's menu items by their names, which are the same in every language.
shell::MenuItem item_of(ICoreWebView2ContextMenuItem* item) {
  using shell::MenuItem;
  // Starts as a command, so a failed get_Kind still goes on to read the item's name.
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  item->get_Kind(&kind);
  if (kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) return MenuItem::Separator;
  // Kinds that are neither separator nor command are reported as Other without reading their
  // names.
  if (kind != COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND) return MenuItem::Other;
  CoTaskText name;
  item->get_Name(&name.text);
  const std::string text = name.utf8();
  if (text == "cut") return MenuItem::Cut;
  if (text == "copy") return MenuItem::Copy;
  if (text == "paste") return MenuItem::Paste;
  if (text == "pasteAndMatchStyle") return MenuItem::PasteAsPlainText;
  if (text == "selectAll") return MenuItem::SelectAll;
  if (text == "copyLinkLocation") return MenuItem::CopyLinkAddress;
  return MenuItem::Other;
}

shell::PermissionKind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS: return shell::PermissionKind::Notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return shell::PermissionKind::ClipboardRead;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return shell::PermissionKind::Camera;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return shell::PermissionKind::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return shell::PermissionKind::Location;
    default: return shell::PermissionKind::Other;
  }
}

// Answers one request. `view` names the top-level document; a request that came on an embedded
// frame's own event is answered without it, as no top-level document's.
void answer_permission(ICoreWebView2PermissionRequestedEventArgs* args, ICoreWebView2* view,
                       const std::string& web_origin) {
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  args->get_PermissionKind(&kind);
  CoTaskText uri, shown;
  args->get_Uri(&uri.text);
  BOOL gesture = FALSE;
  args->get_IsUserInitiated(&gesture);
  // Frame requests pass no view, which leaves `shown` null and the top-level origin empty.
  if (view) view->get_Source(&shown.text);
  auto asking = url::Url::parse(uri.utf8());
  auto top = url::Url::parse(shown.utf8());
  shell::PermissionRequest request;
  request.kind = permission_kind(kind);
  // An address that does not parse gives an empty origin rather than failing the request.
  request.origin = asking ? url::origin_string(*asking) : std::string();
  request.top_level_origin = top ? url::origin_string(*top) : std::string();
  request.user_gesture = gesture != FALSE;
  const shell::PermissionAnswer answer = shell::permission_answer(request, web_origin);
  // Any answer other than Grant is sent as a deny.
  args->put_State(answer == shell::PermissionAnswer::Grant ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                           : COREWEBVIEW2_PERMISSION_STATE_DENY);
  // Each request is answered anew: a decision kept in the profile would stop the event.
  ComPtr<ICoreWebView2PermissionRequestedEventArgs3> saved;
  // SavesInProfile exists only on the newer args interface; on an older runtime this step is
  // skipped.
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3,
                                     reinterpret_cast<void**>(saved.out()))) &&
      saved)
    saved->put_SavesInProfile(FALSE);
  log::debug(PAGE_TARGET, "{}", shell::permission_record(request, answer));
}

}  // namespace

std::optional<shell::KeyStroke> key_stroke(UINT virtual_key, bool control, bool shift, bool alt) {
  std::string_view name;
  switch (virtual_key) {
    case VK_F5: name = "F5"; break;
    case 'R': name = "r"; break;
    case 'P': name = "p"; break;
    case 'F': name = "f"; break;
    case '0': name = "0"; break;
    case VK_NUMPAD0: name = "KP_0"; break;
    case VK_ADD: name = "KP_Add"; break;
    case VK_SUBTRACT: name = "KP_Subtract"; break;
    // The key that carries "=" and "+" on a US layout, and "-" and "_".
    case VK_OEM_PLUS: name = shift ? "plus" : "equal"; break;
    case VK_OEM_MINUS: name = shift ? "underscore" : "minus"; break;
    default: return std::nullopt;
  }
  return shell::KeyStroke{name, control, shift, alt};
}

std::wstring zoom_file(std::string_view identifier) {
  PWSTR raw = nullptr;
  std::wstring path;
  // An unknown folder or an empty path leaves the result empty, which switches off saving the
  // zoom.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw)) &&
      raw && *raw)
    path = std::wstring(raw) + L"\\" + widen(identifier) + L"\\" + widen(shell::ZOOM_FILE_NAME);
  // Freed on every path.
  CoTaskMemFree(raw);
  return path;
}

PageKeys::PageKeys(const ComPtr<ICoreWebView2Controller>& controller,
                   const ComPtr<ICoreWebView2>& view, std::wstring zoom_file,
                   std::function<bool()> find)
    : controller_(controller),
      view_(view),
      zoom_file_(std::move(zoom_file)),
      find_(std::move(find)) {
  // An empty path skips reading, so the zoom starts at 1.0.
  if (!zoom_file_.empty()) {
    HANDLE file = CreateFileW(zoom_file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // The file holds one number; anything longer is not the zoom.
      char text[64];
      DWORD read = 0;
      // Reads at most 64 bytes and parses only the bytes read; a failed read keeps 1.0.
      if (ReadFile(file, text, sizeof text, &read, nullptr))
        zoom_ = shell::read_zoom(std::string_view(text, read));
      CloseHandle(file);
    }
  }
  // Only a level that differs from the engine's default is pushed to the engine.
  if (zoom_ != 1.0) controller_->put_ZoomFactor(zoom_);
  // The engine's own zoom stays on for the wheel (Ctrl+wheel); each change it makes is brought to
  // the next of the window's steps and kept. Its keys are the window's (below), the pinch is off.
  if (ComPtr<ICoreWebView2Settings> settings;
      SUCCEEDED(view_->get_Settings(settings.out())) && settings)
    settings->put_IsZoomControlEnabled(TRUE);
  // Every zoom change, including this object's own put_ZoomFactor, comes back through
  // `zoom_changed`.
  controller_->add_ZoomFactorChanged(handler<ICoreWebView2ZoomFactorChangedEventHandler>(
                                         IID_ICoreWebView2ZoomFactorChangedEventHandler,
                                         [this](ICoreWebView2Controller*, IUnknown*) {
                                           zoom_changed();
                                           return S_OK;
                                         })
                                         .get(),
                                     &zoom_token_);
  controller_->add_AcceleratorKeyPressed(
      handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            key_pressed(args);
            return S_OK;
          })
          .get(),
      &key_token_);
}

PageKeys::~PageKeys() {
  // Both handlers capture `this`, so both are removed before the object goes.
  controller_->remove_AcceleratorKeyPressed(key_token_);
  controller_->remove_ZoomFactorChanged(zoom_token_);
}

void PageKeys::key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
  args->get_KeyEventKind(&kind);
  // Key-up and repeat kinds are ignored; system key-downs are accepted so strokes with Alt still
  // arrive.
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
      kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
    return;
  UINT virtual_key = 0;
  args->get_VirtualKey(&virtual_key);
  // The event says which key, not which modifiers: those are the keyboard's state as the window's
  // thread sees it.
  auto stroke = key_stroke(virtual_key, held(VK_CONTROL), held(VK_SHIFT), held(VK_MENU));
  if (!stroke) return;
  // Ctrl+F without Alt is always taken from the engine, even when find cannot open; in that case
  // the stroke is only logged.
  if (stroke->control && !stroke->alt && stroke->key == "f") {
    args->put_Handled(TRUE);
    if (!find_ || !find_()) log::info(KEYS_TARGET, NO_FIND_RECORD);
    return;
  }
  const auto action = shell::page_action(*stroke);
  // A stroke with no page action is left to the engine.
  if (!action) return;
  // The handler blocks the engine's input while it runs: what it starts runs on by itself.
  args->put_Handled(TRUE);
  using shell::PageAction;
  if (*action == PageAction::Reload) {
    view_->Reload();
  } else if (*action == PageAction::ZoomIn) {
    // One step up from the current level, through the shell's zoom steps.
    zoom_to(shell::step_zoom(zoom_, 1));
  } else if (*action == PageAction::ZoomOut) {
    zoom_to(shell::step_zoom(zoom_, -1));
  } else if (*action == PageAction::ZoomReset) {
    zoom_to(1.0);
  } else if (*action == PageAction::Print) {
    // The print dialog needs ICoreWebView2_16; without it the key is taken and nothing happens.
    if (auto printing = view_.query<ICoreWebView2_16>(IID_ICoreWebView2_16))
      printing->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER);
  }
}

void PageKeys::zoom_changed() {
  double factor = 1.0;
  if (FAILED(controller_->get_ZoomFactor(&factor))) return;
  // The window's level nearest to the engine's, within the window's bounds.
  const double level = shell::step_zoom(factor, 0);
  // A factor off the steps is snapped. The put_ZoomFactor in `zoom_to` raises this event again,
  // and this time the factor equals the level.
  if (std::abs(level - factor) > 1e-6) {
    zoom_to(level);
    return;
  }
  // A factor on a step that equals the kept level is the echo of this object's own change, so
  // nothing is written.
  if (std::abs(level - zoom_) < 1e-6) return;
  zoom_to(level);
}

void PageKeys::zoom_to(double level) {
  // The result of this comparison decides below whether anything is saved.
  const bool changed = std::abs(level - zoom_) > 1e-6;
  zoom_ = level;
  double factor = 0;
  // The factor is only put when the engine's value differs, so a value this object just set does
  // not set off another change event.
  if (FAILED(controller_->get_ZoomFactor(&factor)) || std::abs(factor - level) > 1e-6)
    controller_->put_ZoomFactor(level);
  // The file is written only when the level actually changes and a path exists.
  if (!changed || zoom_file_.empty()) return;
  // The folder is everything before the last backslash and is created first, with any missing
  // parents.
  const std::wstring folder = zoom_file_.substr(0, zoom_file_.find_last_of(L'\\'));
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // CREATE_ALWAYS replaces the old contents with the new level.
  HANDLE file = CreateFileW(zoom_file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    log::warn(KEYS_TARGET, "the zoom is not kept: {}", os_error_text(GetLastError()));
    return;
  }
  const std::string text = shell::write_zoom(level);
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
}

void trim_context_menus(const ComPtr<ICoreWebView2>& view) {
  auto menus = view.query<ICoreWebView2_11>(IID_ICoreWebView2_11);
  if (!menus) return;
  EventRegistrationToken token{};
  if (FAILED(menus->add_ContextMenuRequested(
          handler<ICoreWebView2ContextMenuRequestedEventHandler>(
              IID_ICoreWebView2ContextMenuRequestedEventHandler,
              [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                ComPtr<ICoreWebView2ContextMenuItemCollection> collection;
                UINT32 count = 0;
                // If the items cannot be read, the event is marked handled.
                if (FAILED(args->get_MenuItems(collection.out())) || !collection ||
                    FAILED(collection->get_Count(&count))) {
                  args->put_Handled(TRUE);
                  return S_OK;
                }
                std::vector<shell::MenuItem> items;
                for (UINT32 i = 0; i < count; ++i) {
                  ComPtr<ICoreWebView2ContextMenuItem> item;
                  collection->GetValueAtIndex(i, item.out());
                  // An item the collection cannot return counts as Other.
                  items.push_back(item ? item_of(item.get()) : shell::MenuItem::Other);
                }
                const std::vector<bool> kept = shell::kept_items(items);
                std::string names;
                // From the end, so that the indices of the items still to look at stay.
                for (UINT32 i = count; i-- > 0;) {
                  if (!kept[i]) {
                    collection->RemoveValueAtIndex(i);
                    continue;
                  }
                  if (items[i] == shell::MenuItem::Separator) continue;
                  // Names are put in front because the loop runs backwards, so the record lists
                  // them in menu order.
                  names.insert(0, names.empty()
                                      ? std::string(shell::menu_item_name(items[i]))
                                      : fmt::format("{}, ", shell::menu_item_name(items[i])));
                }
                log::debug(PAGE_TARGET, shell::MENU_RECORD, names.empty() ? "none" : names);
                // Nothing left: no menu at all.
                if (names.empty()) args->put_Handled(TRUE);
                return S_OK;
              })
              .get(),
          &token)))
    return;
  // The engine's menu is shown only as trimmed above.
  if (ComPtr<ICoreWebView2Settings> settings;
      SUCCEEDED(view->get_Settings(settings.out())) && settings)
    settings->put_AreDefaultContextMenusEnabled(TRUE);
}

// The origin is captured by value in each handler, so the caller's string does not need to outlive
// the view.
void answer_permissions(const ComPtr<ICoreWebView2>& view, std::string web_origin) {
  EventRegistrationToken token{};
  view->add_PermissionRequested(
      handler<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [web_origin](ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) {
            // The sender is the top-level view, so the request is judged against its document's
            // address.
            answer_permission(args, sender, web_origin);
            return S_OK;
          })
          .get(),
      &token);
  // Each frame's requests (and those of the frames inside it) come first on its own event.
  if (auto frames = view.query<ICoreWebView2_4>(IID_ICoreWebView2_4))
    frames->add_FrameCreated(
        handler<ICoreWebView2FrameCreatedEventHandler>(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [web_origin](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
              ComPtr<ICoreWebView2Frame> frame;
              if (FAILED(args->get_Frame(frame.out())) || !frame) return S_OK;
              auto asking = frame.query<ICoreWebView2Frame3>(IID_ICoreWebView2Frame3);
              // Without ICoreWebView2Frame3, this frame's requests get no frame-level handler
              // here.
              if (!asking) return S_OK;
              EventRegistrationToken frame_token{};
              asking->add_PermissionRequested(
                  handler<ICoreWebView2FramePermissionRequestedEventHandler>(
                      IID_ICoreWebView2FramePermissionRequestedEventHandler,
                      [web_origin](ICoreWebView2Frame*,
                                   ICoreWebView2PermissionRequestedEventArgs2* args) {
                        // The frame's answer is final: the page's handlers are not asked again.
                        args->put_Handled(TRUE);
                        // No view is passed, so the request is judged without a top-level origin.
                        answer_permission(args, nullptr, web_origin);
                        return S_OK;
                      })
                      .get(),
                  &frame_token);
              return S_OK;
            })
            .get(),
        &token);
}

}  // namespace kestol::win32

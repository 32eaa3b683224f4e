// What a page may use of the desktop beyond its window (notifications, the clipboard, devices,
// the location), decided once for every engine. Nothing is ever put to the user as a question:
// the answer is given at once, and each one is written as a debug record.
#pragma once

#include <string>
#include <string_view>

namespace kestol::shell {

// The kinds of request that engines raise, as far as the decision needs to tell them apart.
enum class PermissionKind {
  Notifications,
  ClipboardRead,
  Camera,
  Microphone,
  Location,
  Other,  // anything else: screen capture, MIDI, pointer lock, storage access, plug-ins
};

struct PermissionRequest {
  PermissionKind kind = PermissionKind::Other;
  // The origin string of the document that asks, as the engine names it; empty when the engine
  // does not say.
  std::string origin;
  // The origin string of the window's top-level document.
  std::string top_level_origin;
  // Whether the user acted (a click, a key) for it.
  bool user_gesture = false;
};

enum class PermissionAnswer { Grant, Refuse };

// The answer to `request` in a window whose web origin is `web_origin` (an origin string; empty:
// none). The web origin's documents, shown in a top-level document of the web origin, may show
// notifications, and may read the clipboard when the user acted for it; every other request, and
// every request of another origin (an embedded frame's, or one the engine does not name), is
// refused.
PermissionAnswer permission_answer(const PermissionRequest& request, std::string_view web_origin);

// The debug record of each answer: kind, asking origin (or "an unnamed document"), the top-level
// document's origin, and the answer.
inline constexpr std::string_view PERMISSION_RECORD = "permission: {} for {} in {}: {}";

std::string_view permission_kind_name(PermissionKind kind);
std::string permission_record(const PermissionRequest& request, PermissionAnswer answer);

}  // namespace kestol::shell

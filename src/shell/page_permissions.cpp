#include "shell/page_permissions.h"

#include <fmt/format.h>

namespace kestol::shell {

PermissionAnswer permission_answer(const PermissionRequest& request, std::string_view web_origin) {
  // Only the web origin's own documents in its own page: a frame of any other origin, or the web
  // origin's page shown inside another document, gets nothing.
  const bool web_document =
      !web_origin.empty() && request.origin == web_origin && request.top_level_origin == web_origin;
  if (!web_document) return PermissionAnswer::Refuse;
  switch (request.kind) {
    case PermissionKind::Notifications: return PermissionAnswer::Grant;
    case PermissionKind::ClipboardRead:
      // What another program put on the clipboard is read only for the user's own paste.
      return request.user_gesture ? PermissionAnswer::Grant : PermissionAnswer::Refuse;
    case PermissionKind::Camera:
    case PermissionKind::Microphone:
    case PermissionKind::Location:
    case PermissionKind::Other: return PermissionAnswer::Refuse;
  }
  return PermissionAnswer::Refuse;
}

std::string_view permission_kind_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Notifications: return "notifications";
    case PermissionKind::ClipboardRead: return "clipboard read";
    case PermissionKind::Camera: return "camera";
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::Location: return "location";
    case PermissionKind::Other: return "other";
  }
  return "other";
}

std::string permission_record(const PermissionRequest& request, PermissionAnswer answer) {
  return fmt::format(PERMISSION_RECORD, permission_kind_name(request.kind),
                     request.origin.empty() ? "an unnamed document" : request.origin,
                     request.top_level_origin.empty() ? "no page" : request.top_level_origin,
                     answer == PermissionAnswer::Grant ? "granted" : "refused");
}

}  // namespace kestol::shell

#include "platform/gtk/gtk_page_permissions.h"

#include "gtk_scripts.h"
#include "log/log.h"
#include "platform/gtk/gtk_context_menu.h"
#include "platform/gtk/web_process_messages.h"
#include "shell/page_permissions.h"
#include "url/url.h"

namespace kestol::gtk {
namespace {

shell::PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
    return shell::PermissionKind::Notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return shell::PermissionKind::ClipboardRead;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return shell::PermissionKind::Location;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    return webkit_user_media_permission_is_for_video_device(media)
               ? shell::PermissionKind::Camera
               : shell::PermissionKind::Microphone;
  }
  return shell::PermissionKind::Other;
}

// The names of the Permissions API that the decision tells apart.
shell::PermissionKind kind_named(std::string_view name) {
  if (name == "notifications") return shell::PermissionKind::Notifications;
  if (name == "clipboard-read") return shell::PermissionKind::ClipboardRead;
  if (name == "camera") return shell::PermissionKind::Camera;
  if (name == "microphone") return shell::PermissionKind::Microphone;
  if (name == "geolocation") return shell::PermissionKind::Location;
  return shell::PermissionKind::Other;
}

std::string origin_of(WebKitSecurityOrigin* origin) {
  if (!origin) return "";
  g_autofree char* text = webkit_security_origin_to_string(origin);
  return text ? text : "";
}

}  // namespace

GtkPagePermissions::GtkPagePermissions(WebKitWebContext* context, WebKitWebView* view,
                                       const shell::WindowDescription& description)
    : context_(context), view_(view), description_(description) {
  // Notifications are granted before any page asks: the web origin's documents find them
  // allowed without asking.
  grant_notifications();
  g_signal_connect(context_, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_notifications), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "query-permission-state", G_CALLBACK(on_query_permission), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_focus_message), this);
  // The shell's world of each top-level document says whether that document has the focus.
  std::string script(scripts::focus_report);
  WebKitUserScript* report = webkit_user_script_new_for_world(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, SHELL_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), report);
  webkit_user_script_unref(report);
}

GtkPagePermissions::~GtkPagePermissions() {
  g_signal_handlers_disconnect_by_data(context_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
}

void GtkPagePermissions::grant_notifications() const {
  const shell::PermissionRequest request{shell::PermissionKind::Notifications,
                                         description_.web_origin, description_.web_origin,
                                         /*user_gesture=*/false};
  const shell::PermissionAnswer answer = shell::permission_answer(request, description_.web_origin);
  log::debug(PAGE_TARGET, "{}", shell::permission_record(request, answer));
  if (answer != shell::PermissionAnswer::Grant) return;
  WebKitSecurityOrigin* origin =
      webkit_security_origin_new_for_uri(description_.web_origin.c_str());
  if (!origin) return;
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context_, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

std::string GtkPagePermissions::top_level_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  auto address = url::Url::parse(uri ? uri : "");
  return address ? url::origin_string(*address) : "";
}

void GtkPagePermissions::on_initialize_notifications(WebKitWebContext*, gpointer data) {
  static_cast<GtkPagePermissions*>(data)->grant_notifications();
}

gboolean GtkPagePermissions::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                                   gpointer data) {
  auto* self = static_cast<GtkPagePermissions*>(data);
  const shell::PermissionKind kind = kind_of(request);
  // The engine names neither the document that asks nor its frame. It asks for notifications,
  // and to read what another program put on the clipboard, only while the user acts (a click or a
  // key in the page): the top-level document asks only when the user's last act was in it; a
  // frame's click (or a frame that moved the focus itself) leaves the asking document unnamed.
  // Nothing of the other kinds is granted to anyone.
  const bool on_user_act =
      kind == shell::PermissionKind::Notifications || kind == shell::PermissionKind::ClipboardRead;
  const std::string top_level = self->top_level_origin();
  self->answer(request, {kind, on_user_act && self->top_level_focused_ ? top_level : "", top_level,
                         /*user_gesture=*/on_user_act});
  return TRUE;
}

void GtkPagePermissions::answer(WebKitPermissionRequest* request,
                                const shell::PermissionRequest& question) const {
  const shell::PermissionAnswer answer =
      shell::permission_answer(question, description_.web_origin);
  log::debug(PAGE_TARGET, "{}", shell::permission_record(question, answer));
  if (answer == shell::PermissionAnswer::Grant)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
}

gboolean GtkPagePermissions::on_focus_message(WebKitWebView*, WebKitUserMessage* message,
                                              gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), FOCUS_MESSAGE) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  static_cast<GtkPagePermissions*>(data)->top_level_focused_ =
      parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) &&
      g_variant_get_boolean(parameters);
  return TRUE;
}

gboolean GtkPagePermissions::on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                                 gpointer data) {
  auto* self = static_cast<GtkPagePermissions*>(data);
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  const shell::PermissionRequest question{kind_named(webkit_permission_state_query_get_name(query)),
                                          origin_of(origin), self->top_level_origin(),
                                          /*user_gesture=*/true};
  const bool granted = shell::permission_answer(question, self->description_.web_origin) ==
                       shell::PermissionAnswer::Grant;
  // A grant that waits for the user's action is still to be asked for; a refusal never changes.
  const bool on_gesture = question.kind == shell::PermissionKind::ClipboardRead;
  webkit_permission_state_query_finish(query, !granted     ? WEBKIT_PERMISSION_STATE_DENIED
                                              : on_gesture ? WEBKIT_PERMISSION_STATE_PROMPT
                                                           : WEBKIT_PERMISSION_STATE_GRANTED);
  return TRUE;
}

}  // namespace kestol::gtk

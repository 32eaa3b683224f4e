#include "platform/gtk/gtk_page_permissions.h"

#include <memory>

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

// A clipboard request held while the web process says which document has the focus.
struct FocusQuestion {
  GtkPagePermissions* self;
  shell::PermissionKind kind;
  WebKitPermissionRequest* request;
  GCancellable* cancelled;  // once this is cancelled, `self` is gone
};

std::string origin_of(WebKitSecurityOrigin* origin) {
  if (!origin) return "";
  g_autofree char* text = webkit_security_origin_to_string(origin);
  return text ? text : "";
}

}  // namespace

GtkPagePermissions::GtkPagePermissions(WebKitWebContext* context, WebKitWebView* view,
                                       const shell::WindowDescription& description)
    : context_(context), view_(view), description_(description), pending_(g_cancellable_new()) {
  // Notifications are granted before any page asks: the web origin's documents find them
  // allowed without asking.
  grant_notifications();
  g_signal_connect(context_, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_notifications), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "query-permission-state", G_CALLBACK(on_query_permission), this);
}

GtkPagePermissions::~GtkPagePermissions() {
  g_cancellable_cancel(pending_);
  g_object_unref(pending_);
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
  if (kind == shell::PermissionKind::Notifications ||
      kind == shell::PermissionKind::ClipboardRead) {
    self->ask_focus(request, kind);
    return TRUE;
  }
  // The engine names neither the document that asks nor its frame; nothing of these kinds is
  // granted to anyone.
  self->answer(request, {kind, "", self->top_level_origin(), /*user_gesture=*/false});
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

// The engine asks for notifications, and to read what another program put on the clipboard, only
// while the user acts (a click or a key in the page), and does not say in which document: the one
// that has the focus is the one the user acted in. A frame's click leaves the asking document
// unnamed.
void GtkPagePermissions::ask_focus(WebKitPermissionRequest* request, shell::PermissionKind kind) {
  webkit_web_view_send_message_to_page(
      view_, webkit_user_message_new(FOCUS_QUESTION_MESSAGE, nullptr), pending_, on_focus_answer,
      new FocusQuestion{this, kind, WEBKIT_PERMISSION_REQUEST(g_object_ref(request)),
                        G_CANCELLABLE(g_object_ref(pending_))});
}

void GtkPagePermissions::on_focus_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FocusQuestion> pending(static_cast<FocusQuestion*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  g_clear_error(&error);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  const bool focused = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) &&
                       g_variant_get_boolean(parameters);
  if (g_cancellable_is_cancelled(pending->cancelled)) {
    webkit_permission_request_deny(pending->request);
  } else {
    const std::string top_level = pending->self->top_level_origin();
    pending->self->answer(pending->request, {pending->kind, focused ? top_level : "", top_level,
                                             /*user_gesture=*/true});
  }
  if (reply) g_object_unref(reply);
  g_object_unref(pending->request);
  g_object_unref(pending->cancelled);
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

// The page area's permission requests on GTK (notifications, the clipboard, devices, the
// location), answered at once as src/shell/page_permissions.h decides them: the engine never
// shows a prompt.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/page_permissions.h"
#include "shell/window.h"

namespace kestol::gtk {

class GtkPagePermissions {
 public:
  // `description` is the window's own, which outlives this object.
  GtkPagePermissions(WebKitWebContext* context, WebKitWebView* view,
                     const shell::WindowDescription& description);
  ~GtkPagePermissions();
  GtkPagePermissions(const GtkPagePermissions&) = delete;
  GtkPagePermissions& operator=(const GtkPagePermissions&) = delete;

 private:
  static void on_initialize_notifications(WebKitWebContext*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                      gpointer self);
  void grant_notifications() const;
  static gboolean on_focus_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  void answer(WebKitPermissionRequest* request, const shell::PermissionRequest& question) const;
  // The origin string of the top-level document shown now, or empty.
  std::string top_level_origin() const;

  WebKitWebContext* context_;
  WebKitWebView* view_;
  const shell::WindowDescription& description_;
  // Whether the user last acted in the top-level document itself, as its shell world last said.
  bool top_level_focused_ = false;
};

}  // namespace kestol::gtk

// The baseline of the startup benchmark: the least a GTK + WebKitGTK program does to show the app
// page. One 1280 x 820 window, one page area, the same page bytes served from a secure,
// CORS-enabled custom scheme, the web process in the bubblewrap sandbox. It writes one line when
// the page has finished loading and runs until it is killed.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "minimal_page.h"

namespace {

constexpr const char* SCHEME = "kestol";
constexpr const char* START_ADDRESS = "kestol://localhost/index.html";
constexpr const char* FINISHED_LINE = "load finished: %s\n";

// Every path answers the app page, as the program's local scheme does.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view page = kestol::bench::APP_PAGE;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(page.data(), gssize(page.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fprintf(stderr, FINISHED_LINE, webkit_web_view_get_uri(view));
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("kestol-startup-minimal");
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, SCHEME, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), START_ADDRESS);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}

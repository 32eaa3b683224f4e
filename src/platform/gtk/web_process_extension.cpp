// Loaded by the engine into each of its web processes. The engine drops a page's load of a local
// file inside that process, before anything reaches the window's signals (a top-level
// `location.href = "file:…"`, a redirect to a file), and says so only on the page's console:
// this hands each such address to the window, which decides what to record.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

#include "platform/gtk/web_process_messages.h"

namespace {

// The text the engine writes on the console for every local file it refuses a page.
constexpr std::string_view REFUSED_LOCAL_LOAD = "Not allowed to load local resource: ";

void on_console_message(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  // Only the engine writes security messages; a page's own console calls are of another source.
  if (webkit_console_message_get_source(message) != WEBKIT_CONSOLE_MESSAGE_SOURCE_SECURITY) return;
  const char* text = webkit_console_message_get_text(message);
  std::string_view said = text ? text : "";
  if (!said.starts_with(REFUSED_LOCAL_LOAD)) return;
  const std::string address(said.substr(REFUSED_LOCAL_LOAD.size()));
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kestol::gtk::LOCAL_LOAD_REFUSED_MESSAGE,
                              g_variant_new_string(address.c_str())),
      nullptr, nullptr, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "console-message-sent", G_CALLBACK(on_console_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

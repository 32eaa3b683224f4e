// Loaded by the engine into each of its web processes. It carries the shell's messages between
// the shell's own script world and the window, and tells the window of local files the engine
// refuses a page.
//
// Messages go to the window as user messages with plain values, never as script values: the
// window then needs no script engine of its own. What comes from here is checked there as
// anything else a web process says: the window knows which document is shown.
//
// An embedded frame of another origin than the top-level document's gets no script dialogs: its
// alert, confirm and prompt are replaced, before any of its scripts runs, by functions that
// answer at once as a dismissed dialog would. Every frame of that origin gets the same, so no
// window object the frame's scripts can reach keeps the engine's own.
//
// The engine drops a page's load of a local file inside the web process, before anything reaches
// the window's signals (a top-level `location.href = "file:…"`, a redirect to a file), and says
// so only on the page's console: each such address is handed to the window, which decides what
// to record.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/web_process_messages.h"
#include "shell/page_policy.h"

namespace {

using kestol::gtk::BRIDGE_CALL_MESSAGE;
using kestol::gtk::INTERNAL_MESSAGE;
using kestol::gtk::NEW_WINDOW_MESSAGE;

// The text the engine writes on the console for every local file it refuses a page.
constexpr std::string_view REFUSED_LOCAL_LOAD = "Not allowed to load local resource: ";

WebKitWebExtension* extension = nullptr;
WebKitScriptWorld* shell_world = nullptr;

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

// The window's messages are handled in the order they were sent: an answer to this one tells it
// that the engine's earlier requests to the page have been handled.
gboolean on_window_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kestol::gtk::CLOSE_CHECK_MESSAGE) != 0)
    return FALSE;
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kestol::gtk::CLOSE_CHECK_MESSAGE, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "console-message-sent", G_CALLBACK(on_console_message), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_window_message), nullptr);
}

// The page that a channel's functions speak for, while it exists. Functions hold the page's
// number rather than the page, which may go before the document's script objects do.
WebKitWebPage* page_of(gpointer data) {
  return webkit_web_extension_get_page(extension, *static_cast<guint64*>(data));
}

void send(gpointer data, const char* name, JSCValue* text) {
  WebKitWebPage* page = page_of(data);
  if (!page || !jsc_value_is_string(text)) return;
  g_autofree char* value = jsc_value_to_string(text);
  g_autofree char* valid = g_utf8_make_valid(value, -1);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(name, g_variant_new_string(valid)), nullptr, nullptr, nullptr);
}

void answer(JSCValue* done, bool ok, const char* text) {
  g_autoptr(JSCValue) result =
      jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text, G_TYPE_NONE);
}

void on_call_answered(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(JSCValue) done = static_cast<JSCValue*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
    answer(done, false, error ? error->message : "the window gave no answer");
    return;
  }
  gboolean ok = FALSE;
  const char* text = nullptr;
  g_variant_get(parameters, "(b&s)", &ok, &text);
  answer(done, ok, text);
}

void on_call(JSCValue* command, JSCValue* done, gpointer data) {
  if (!jsc_value_is_function(done)) return;
  WebKitWebPage* page = page_of(data);
  if (!page) {
    answer(done, false, "the page bridge is not available");
    return;
  }
  // The whole text, NUL characters included: a command is never cut short. Anything but a text
  // goes as no bytes at all, and the window refuses it.
  g_autoptr(GBytes) bytes =
      jsc_value_is_string(command) ? jsc_value_to_string_as_bytes(command) : nullptr;
  GVariant* parameters = bytes ? g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE)
                               : g_variant_new_maybe(G_VARIANT_TYPE_BYTE, nullptr);
  webkit_web_page_send_message_to_view(page,
                                       webkit_user_message_new(BRIDGE_CALL_MESSAGE, parameters),
                                       nullptr, on_call_answered, g_object_ref(done));
}

void on_internal(JSCValue* text, gpointer data) { send(data, INTERNAL_MESSAGE, text); }
void on_new_window(JSCValue* address, gpointer data) { send(data, NEW_WINDOW_MESSAGE, address); }
void on_refresh(JSCValue* address, gpointer data) {
  send(data, kestol::gtk::REFRESH_MESSAGE, address);
}

void on_focus(JSCValue* focused, gpointer data) {
  WebKitWebPage* page = page_of(data);
  if (!page || !jsc_value_is_boolean(focused)) return;
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kestol::gtk::FOCUS_MESSAGE,
                              g_variant_new_boolean(jsc_value_to_boolean(focused))),
      nullptr, nullptr, nullptr);
}

void on_download(JSCValue* address, JSCValue* name, gpointer data) {
  WebKitWebPage* page = page_of(data);
  if (!page || !jsc_value_is_string(address) || !jsc_value_is_string(name)) return;
  g_autofree char* address_text = jsc_value_to_string(address);
  g_autofree char* name_text = jsc_value_to_string(name);
  g_autofree char* valid_address = g_utf8_make_valid(address_text, -1);
  g_autofree char* valid_name = g_utf8_make_valid(name_text, -1);
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kestol::gtk::DOWNLOAD_LINK_MESSAGE,
                              g_variant_new("(ss)", valid_address, valid_name)),
      nullptr, nullptr, nullptr);
}

void set_function(JSCValue* object, const char* name, GCallback callback, guint64 page,
                  guint arguments) {
  JSCContext* context = jsc_value_get_context(object);
  g_autoptr(JSCValue) function =
      arguments == 2 ? jsc_value_new_function(
                           context, name, callback, new guint64(page),
                           [](gpointer data) { delete static_cast<guint64*>(data); }, G_TYPE_NONE,
                           2, JSC_TYPE_VALUE, JSC_TYPE_VALUE)
                     : jsc_value_new_function(
                           context, name, callback, new guint64(page),
                           [](gpointer data) { delete static_cast<guint64*>(data); }, G_TYPE_NONE,
                           1, JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(object, name, JSC_VALUE_PROPERTY_ENUMERABLE, function);
}

// Each new document of a top-level frame gets the channel in the shell's world, before any of
// the shell's scripts runs there. Embedded frames get none.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  const guint64 id = webkit_web_page_get_id(page);
  g_autoptr(JSCValue) channel = jsc_value_new_object(context, nullptr, nullptr);
  set_function(channel, "call", G_CALLBACK(on_call), id, 2);
  set_function(channel, "internal", G_CALLBACK(on_internal), id, 1);
  set_function(channel, "newWindow", G_CALLBACK(on_new_window), id, 1);
  set_function(channel, "download", G_CALLBACK(on_download), id, 2);
  set_function(channel, "focus", G_CALLBACK(on_focus), id, 1);
  set_function(channel, "refresh", G_CALLBACK(on_refresh), id, 1);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, kestol::gtk::SHELL_CHANNEL,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, channel);
}

// Evaluates `expression` in the shell's world of `frame`, where no page script can change what
// the engine's objects answer: its text, or nothing.
std::string shell_world_text(WebKitFrame* frame, const char* expression) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, shell_world);
  if (!context) return {};
  g_autoptr(JSCValue) value = jsc_context_evaluate(context, expression, -1);
  if (!value || !jsc_value_is_string(value)) return {};
  g_autofree char* text = jsc_value_to_string(value);
  return text ? text : "";
}

constexpr const char* DISMISSED_DIALOGS = R"((function () {
  var answer = function (value) { return function () { return value; }; };
  var fixed = function (name, value) {
    Object.defineProperty(window, name,
        { value: answer(value), writable: false, enumerable: true, configurable: false });
  };
  fixed("alert", undefined);
  fixed("confirm", false);
  fixed("prompt", null);
})();)";

void on_page_world_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (webkit_frame_is_main_frame(frame)) return;
  // The top-level document's origin can be read only from a document of the same origin; from
  // any other, the reading fails and the origin stays unknown.
  const std::string own = shell_world_text(frame, "self.origin");
  const std::string top = shell_world_text(frame,
                                           "(function () { try { return top.location.origin; } "
                                           "catch (error) { return ''; } })()");
  if (kestol::shell::frame_may_show_script_dialog(own, top)) return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  g_autoptr(JSCValue) done = jsc_context_evaluate(context, DISMISSED_DIALOGS, -1);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* web_extension) {
  extension = web_extension;
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  // The world lives as long as the process: the shell's scripts run in it in every page.
  WebKitScriptWorld* world = webkit_script_world_new_with_name(kestol::gtk::SHELL_WORLD);
  shell_world = world;
  g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_page_world_cleared), nullptr);
}

#include "notification_server.h"

namespace kestol::e2e {
namespace {

constexpr const char* INTERFACE_XML =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

}  // namespace

NotificationServer::NotificationServer() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(lock_);
  // started_ is set whether or not setup succeeded, so this wait also ends when the bus or the
  // name could not be had.
  changed_.wait(lock, [&] { return started_; });
}

NotificationServer::~NotificationServer() {
  // The quit is handed to the server's context so that it runs on the thread running the loop.
  // join then waits for serve's teardown before the loop and context are unreferenced.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void NotificationServer::serve() {
  // With context_ as this thread's default, the connection and the registered object dispatch
  // their calls on loop_ rather than on the test's thread.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, &error);
  // Each step runs only when the one before produced its object, so at most one GError is ever
  // set.
  g_autofree char* address =
      node ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
  if (address)
    bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  // Only method calls are handled; the interface has no properties to get or set.
  static const GDBusInterfaceVTable table{on_call, nullptr, nullptr, {}};
  guint object = 0;
  if (bus)
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                               node->interfaces[0], &table, this, nullptr, &error);
  bool owned = false;
  if (object) {
    // Asked for directly, so that the name is ours before the program under test starts.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* no queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned = result == 1;  // the primary owner
      if (!owned) failure_ = "another program owns org.freedesktop.Notifications";
      g_variant_unref(reply);
    }
  }
  // A transport or bus error replaces any failure text; a reply that merely denies ownership
  // leaves no error.
  if (error) {
    failure_ = error->message;
    g_error_free(error);
  }
  {
    std::lock_guard lock(lock_);
    serving_ = owned;
    started_ = true;
  }
  changed_.notify_all();
  // Blocks until the destructor's quit; the teardown below is guarded because setup may have
  // stopped part way.
  g_main_loop_run(loop_);
  if (object) g_dbus_connection_unregister_object(bus, object);
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (node) g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
}

void NotificationServer::on_call(GDBusConnection*, const char*, const char*, const char*,
                                 const char* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<NotificationServer*>(data);
  const std::string_view name = method;
  if (name == "Notify") {
    const char *app = nullptr, *summary = nullptr, *body = nullptr;
    // Children 0, 3 and 4 are the app name, summary and body in the Notify signature; "&s" borrows
    // them, and they are copied into Shown's strings before the call returns.
    g_variant_get_child(parameters, 0, "&s", &app);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    guint32 id = 0;
    {
      std::lock_guard lock(self->lock_);
      self->shown_.push_back({app, summary, body});
      // The id is the new count, so the first notification gets 1 and the second 2; replaces_id is
      // ignored and nothing is removed, so ids never repeat.
      id = guint32(self->shown_.size());
    }
    self->changed_.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    // Closing is accepted and ignored: no NotificationClosed signal is ever emitted.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const char* capabilities[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "test notifications", "kestol", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

std::vector<NotificationServer::Shown> NotificationServer::shown() {
  std::lock_guard lock(lock_);
  // Returns a copy so callers can read it without holding lock_ while on_call keeps appending.
  return shown_;
}

bool NotificationServer::wait_for(std::string_view summary, Milliseconds timeout) {
  std::unique_lock lock(lock_);
  // The predicate is checked before waiting, so a summary already shown returns true at once;
  // false means the timeout passed without it.
  return changed_.wait_for(lock, timeout, [&] {
    for (const Shown& notification : shown_)
      if (notification.summary == summary) return true;
    return false;
  });
}

}  // namespace kestol::e2e

#include "platform/gtk/gtk_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <fmt/format.h>

#include <algorithm>

#include "gtk_scripts.h"
#include "page_scripts/page_scripts.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_context_menu.h"
#include "platform/gtk/web_process_messages.h"
#include "shell/context_menu.h"
#include "shell/page_keys.h"
#include "shell/page_policy.h"

namespace kestol::gtk {
namespace {

shell::Error window_gone() { return shell::Error{"the window has been closed"}; }

#ifdef GDK_WINDOWING_X11
// The X server's current time, for a request that a window manager preventing focus stealing
// refuses without one. Asked once per dispatch of the main loop: the hand-offs of later copies
// that arrive together run in one dispatch, and one round trip to the server serves them all
// (under a burst of starts, each round trip waits for the server to be scheduled).
guint32 current_server_time(GdkWindow* surface) {
  static GdkDisplay* asked_on = nullptr;
  static GSource* asked_in = nullptr;
  static gint64 asked_at = -1;
  static guint32 time = GDK_CURRENT_TIME;
  GdkDisplay* display = gdk_window_get_display(surface);
  GSource* dispatching = g_main_current_source();
  const gint64 iteration = dispatching != nullptr ? g_source_get_time(dispatching) : -1;
  if (dispatching == nullptr || display != asked_on || dispatching != asked_in ||
      iteration != asked_at) {
    time = gdk_x11_get_server_time(surface);
    asked_on = display;
    asked_in = dispatching;
    asked_at = iteration;
  }
  return time;
}
#endif

void add_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

GdkCursorType cursor_for(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return GDK_TOP_LEFT_CORNER;
    case GDK_WINDOW_EDGE_NORTH: return GDK_TOP_SIDE;
    case GDK_WINDOW_EDGE_NORTH_EAST: return GDK_TOP_RIGHT_CORNER;
    case GDK_WINDOW_EDGE_WEST: return GDK_LEFT_SIDE;
    case GDK_WINDOW_EDGE_EAST: return GDK_RIGHT_SIDE;
    case GDK_WINDOW_EDGE_SOUTH_WEST: return GDK_BOTTOM_LEFT_CORNER;
    case GDK_WINDOW_EDGE_SOUTH: return GDK_BOTTOM_SIDE;
    case GDK_WINDOW_EDGE_SOUTH_EAST: return GDK_BOTTOM_RIGHT_CORNER;
  }
  return GDK_LEFT_PTR;
}

}  // namespace

GtkShellWindow::GtkShellWindow(shell::BackendHost& host, shell::WindowDescription description)
    : host_(host), description_(std::move(description)) {}

GtkShellWindow::~GtkShellWindow() {
  downloads_.reset();
  closing_.reset();
  keys_.reset();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
  }
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (window_ && !destroyed_) gtk_widget_destroy(window_);
  if (window_) g_object_unref(window_);
}

shell::Result<std::shared_ptr<GtkShellWindow>> GtkShellWindow::create(
    shell::BackendHost& host, WebKitWebContext* context, std::string_view local_origin,
    bool accelerated, shell::WindowDescription description) {
  std::shared_ptr<GtkShellWindow> window(new GtkShellWindow(host, std::move(description)));
  window->build(context, local_origin, accelerated);
  if (!window->view_) return shell::fail("the web engine could not create a page area");
  window->show_when_created();
  return window;
}

// Services place a new window (size, position, maximised) right after it is created. Showing it
// only after them lets the window manager map it in that place at once: no jump on the screen,
// and no placement notices from the way there. While the content rules are still being looked
// up, the window waits for them as well: its page's load, and with it the start of the web
// process, then goes ahead of the work of mapping and drawing the window.
void GtkShellWindow::show_when_created() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock();
            self && !self->destroyed_) {
          if (self->rules_pending_)
            self->show_after_rules_ = true;
          else
            self->present_window();
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<GtkShellWindow>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); });
}

void GtkShellWindow::present_window() {
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkShellWindow::build(WebKitWebContext* context, std::string_view local_origin,
                           bool accelerated) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, description_.title.c_str());
  gtk_window_set_default_size(window, int(description_.inner_size.width),
                              int(description_.inner_size.height));
  if (description_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = int(description_.min_inner_size->width);
    hints.min_height = int(description_.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, description_.decorations);
  if (description_.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_scripts(content);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Embedded frames open windows only on a user gesture; the top-level document's own requests
  // reach the new-window hook through the page bridge's window.open().
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(
      settings, shell::engine_features(shell::RELEASE_BUILD).developer_tools);
  if (!accelerated)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  if (description_.background) {
    const shell::Color& color = *description_.background;
    GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
    std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", color.red,
                                  color.green, color.blue, color.alpha / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  downloads_ = std::make_unique<GtkDownloads>(context, view_, description_);
  gtk_container_add(GTK_CONTAINER(window_), downloads_->page_area());
  closing_ = std::make_unique<GtkClosing>(window_, view_);
  g_autofree char* zoom_file =
      g_build_filename(g_get_user_config_dir(), std::string(host_.identifier()).c_str(),
                       std::string(shell::ZOOM_FILE_NAME).c_str(), nullptr);
  keys_ = std::make_unique<GtkPageKeys>(window_, view_, zoom_file);
  gtk_widget_add_events(GTK_WIDGET(view_),
                        GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(on_authenticate), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(trim_context_menu), nullptr);

  std::string address = description_.url;
  if (address.find("://") == std::string::npos) {
    auto base = url::Url::parse(fmt::format("{}/", local_origin));
    if (base) {
      if (auto joined = base->join(address)) address = joined->href();
    }
  }
  if (description_.top_level_scopes.empty())
    webkit_web_view_load_uri(view_, address.c_str());
  else
    install_rules(webkit_web_view_get_user_content_manager(view_), std::move(address));
  // The toplevel itself is shown by create(), once the shell's services have seen the window.
  gtk_widget_show_all(GTK_WIDGET(view_));
}

struct GtkShellWindow::PendingRules {
  std::weak_ptr<GtkShellWindow> window;
  std::string address;
  std::string identifier;
  std::string rules;
};

namespace {

constexpr const char* RULES_NAME = "top-level-documents";

// Drops every compiled list in the store but the one named `keep`: those of earlier scopes.
void remove_other_rules(WebKitUserContentFilterStore* store, std::string keep) {
  webkit_user_content_filter_store_fetch_identifiers(
      store, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> keep(static_cast<std::string*>(data));
        auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
        g_auto(GStrv) names =
            webkit_user_content_filter_store_fetch_identifiers_finish(store, result);
        for (char** name = names; name && *name; ++name)
          if (*keep != *name)
            webkit_user_content_filter_store_remove(
                store, *name, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer) {
                  webkit_user_content_filter_store_remove_finish(
                      WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
                },
                nullptr);
      },
      new std::string(std::move(keep)));
}
}  // namespace

// Compiling the rules takes the engine a while, so the compiled list is kept on disk under a name
// made from the rules' own text: a later start with the same scopes only looks it up.
void GtkShellWindow::install_rules(WebKitUserContentManager*, std::string address) {
  rules_pending_ = true;
  auto pending = std::make_unique<PendingRules>();
  pending->window = weak_from_this();
  pending->address = std::move(address);
  pending->rules = shell::content_rule_list(description_.top_level_scopes);
  g_autofree char* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(pending->rules.data()),
      pending->rules.size());
  pending->identifier = fmt::format("{}-{}", RULES_NAME, digest);
  std::string identifier(host_.identifier());
  g_autofree char* folder =
      g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "content-rules", nullptr);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  const std::string name = pending->identifier;
  webkit_user_content_filter_store_load(store, name.c_str(), nullptr, on_rules_loaded,
                                        pending.release());
  g_object_unref(store);
}

void GtkShellWindow::on_rules_loaded(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRules> pending(static_cast<PendingRules*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_load_finish(store, result, &error);
  if (error) g_error_free(error);
  if (filter) {
    rules_ready(*pending, filter);
    webkit_user_content_filter_unref(filter);
    return;
  }
  // Not compiled yet for these scopes (or compiled by another version of the engine).
  if (pending->window.expired()) return;
  GBytes* rules = g_bytes_new(pending->rules.data(), pending->rules.size());
  const std::string name = pending->identifier;
  webkit_user_content_filter_store_save(store, name.c_str(), rules, nullptr, on_rules_saved,
                                        pending.release());
  g_bytes_unref(rules);
}

void GtkShellWindow::on_rules_saved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRules> pending(static_cast<PendingRules*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(store, result, &error);
  if (error) g_error_free(error);
  rules_ready(*pending, filter);
  if (filter) {
    webkit_user_content_filter_unref(filter);
    remove_other_rules(store, pending->identifier);
  }
}

void GtkShellWindow::rules_ready(const PendingRules& pending, WebKitUserContentFilter* filter) {
  auto self = pending.window.lock();
  if (!self || self->destroyed_) return;
  // Without the rules, every top-level document is still decided, though only once its
  // response arrives.
  if (filter) {
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(self->view_),
                                           filter);
    self->rules_installed_ = true;
  }
  webkit_web_view_load_uri(self->view_, pending.address.c_str());
  self->rules_pending_ = false;
  if (self->show_after_rules_) {
    self->show_after_rules_ = false;
    self->present_window();
  }
}

void GtkShellWindow::install_scripts(WebKitUserContentManager* content) {
  // The shell's own world first, so the bridge answers before any page script can call it.
  add_script(content, scripts::bridge_world, SHELL_WORLD);
  add_script(content, scripts::download_links, SHELL_WORLD);
  auto post_function = [](size_t channel) {
    return fmt::format(
        "function (message) {{ window.{}.internal(JSON.stringify([{}, String(message)])); }}",
        SHELL_CHANNEL, channel);
  };
  for (const std::string& script : host_.internal_scripts(post_function))
    add_script(content, script, SHELL_WORLD);
  add_script(content, scripts::bridge_page, nullptr);
  add_script(content, page_scripts::drag_region_script(), nullptr);
  for (const std::string& script : description_.init_scripts) add_script(content, script, nullptr);
}

// ---- Window operations -----------------------------------------------------------------------

shell::Result<> GtkShellWindow::alive() const {
  if (destroyed_) return std::unexpected(window_gone());
  return {};
}

int GtkShellWindow::scale() const { return destroyed_ ? 1 : gtk_widget_get_scale_factor(window_); }

shell::Result<> GtkShellWindow::show() {
  return guarded([&] { gtk_widget_show(window_); });
}

shell::Result<> GtkShellWindow::set_focus() {
  return guarded([&] {
    // Outside an input event GTK has no time to send with the request, and a window manager
    // that prevents focus stealing refuses a request without one: ask the X server for its
    // current time instead.
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface) && gtk_get_current_event_time() == 0)
      time = current_server_time(surface);
#endif
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  });
}

shell::Result<> GtkShellWindow::minimize() {
  return guarded([&] { gtk_window_iconify(GTK_WINDOW(window_)); });
}

shell::Result<> GtkShellWindow::unminimize() {
  return guarded([&] { gtk_window_deiconify(GTK_WINDOW(window_)); });
}

shell::Result<> GtkShellWindow::maximize() {
  return guarded([&] { gtk_window_maximize(GTK_WINDOW(window_)); });
}

shell::Result<> GtkShellWindow::unmaximize() {
  return guarded([&] { gtk_window_unmaximize(GTK_WINDOW(window_)); });
}

shell::Result<> GtkShellWindow::close() {
  return guarded([&] {
    // Closing tears the page area down; never do that inside one of its own signal handlers.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<std::shared_ptr<GtkShellWindow>*>(data);
          if (!(*self)->destroyed_) gtk_window_close(GTK_WINDOW((*self)->window_));
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<GtkShellWindow>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<GtkShellWindow>*>(data); });
  });
}

shell::Result<> GtkShellWindow::start_dragging() {
  if (auto ok = alive(); !ok) return ok;
  // The press reaches us by way of the page, and a quick click is over by then. A move started
  // for it would have the window manager take the pointer until the next click and swallow
  // that: the second press of a double click would never reach the page.
  if (last_press_.button == 0 || !button_held(last_press_.button))
    return shell::fail("no mouse button is pressed in the window");
  gtk_window_begin_move_drag(GTK_WINDOW(window_), int(last_press_.button), last_press_.root_x,
                             last_press_.root_y, last_press_.time);
  return {};
}

shell::Result<> GtkShellWindow::set_fullscreen(bool fullscreen) {
  return guarded([&] {
    if (fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
  });
}

shell::Result<> GtkShellWindow::set_inner_size(shell::PhysicalSize size) {
  return guarded([&] {
    gtk_window_resize(GTK_WINDOW(window_), int(size.width) / scale(), int(size.height) / scale());
  });
}

shell::Result<> GtkShellWindow::set_outer_position(shell::PhysicalPosition position) {
  return guarded([&] {
    if (!gtk_widget_get_mapped(window_)) {
      // Placed before it shows, the window goes where the user had it: say so, or the window
      // manager takes the place as the program's suggestion and may pull it fully on screen.
      GdkGeometry hints{};
      int mask = GDK_HINT_USER_POS;
      if (description_.min_inner_size) {
        hints.min_width = int(description_.min_inner_size->width);
        hints.min_height = int(description_.min_inner_size->height);
        mask |= GDK_HINT_MIN_SIZE;
      }
      gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GdkWindowHints(mask));
    }
    gtk_window_move(GTK_WINDOW(window_), position.x / scale(), position.y / scale());
  });
}

shell::Result<bool> GtkShellWindow::is_maximized() const {
  return guarded([&] { return bool(gtk_window_is_maximized(GTK_WINDOW(window_))); });
}

shell::Result<bool> GtkShellWindow::is_minimized() const {
  return guarded([&] { return bool(state_ & GDK_WINDOW_STATE_ICONIFIED); });
}

shell::Result<bool> GtkShellWindow::is_fullscreen() const {
  return guarded([&] { return bool(state_ & GDK_WINDOW_STATE_FULLSCREEN); });
}

shell::Result<bool> GtkShellWindow::is_resizable() const {
  return guarded([&] { return bool(gtk_window_get_resizable(GTK_WINDOW(window_))); });
}

shell::Result<bool> GtkShellWindow::is_maximizable() const { return is_resizable(); }

shell::Result<shell::PhysicalSize> GtkShellWindow::inner_size() const {
  return guarded([&] {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return shell::PhysicalSize{uint32_t(width * scale()), uint32_t(height * scale())};
  });
}

shell::Result<shell::PhysicalPosition> GtkShellWindow::outer_position() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (!surface || !gtk_widget_get_mapped(window_)) {
    // Not on the screen yet: where it will be asked to appear.
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return shell::PhysicalPosition{x * scale(), y * scale()};
  }
  // The frame's corner, whoever draws the frame: the same corner set_outer_position() places.
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  return shell::PhysicalPosition{frame.x * scale(), frame.y * scale()};
}

shell::Result<std::vector<shell::Monitor>> GtkShellWindow::monitors() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkDisplay* display = gtk_widget_get_display(window_);
  std::vector<shell::Monitor> all;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{}, work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    int factor = gdk_monitor_get_scale_factor(monitor);
    all.push_back(shell::Monitor{{area.x * factor, area.y * factor},
                                 {uint32_t(area.width * factor), uint32_t(area.height * factor)},
                                 double(factor),
                                 {work.x * factor, work.y * factor},
                                 {uint32_t(work.width * factor), uint32_t(work.height * factor)},
                                 bool(gdk_monitor_is_primary(monitor))});
  }
  return all;
}

// ---- Window signals --------------------------------------------------------------------------

void GtkShellWindow::deliver(shell::WindowEvent::Kind kind) {
  // Keep this window alive while services and the run handler look at it.
  auto keep = shared_from_this();
  host_.window_event(*this, shell::WindowEvent{label(), kind, last_position_, last_size_});
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // The page is asked first; the window comes back here once it may close.
  if (!self->closing_->close_now()) return TRUE;
  self->deliver(shell::WindowEvent::Kind::CloseRequested);
  return FALSE;  // the shell never vetoes a close
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->destroyed_) return;
  self->destroyed_ = true;
  self->downloads_.reset();
  self->closing_.reset();
  self->keys_.reset();
  self->deliver(shell::WindowEvent::Kind::Destroyed);
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Both in the terms of set_outer_position() and set_inner_size(), so that a restored window
  // reports back exactly the placement it was given.
  if (auto position = self->outer_position(); position && !(*position == self->last_position_)) {
    self->last_position_ = *position;
    self->deliver(shell::WindowEvent::Kind::Moved);
  }
  auto size = self->inner_size();
  if (size && !(*size == self->last_size_)) {
    self->last_size_ = *size;
    self->deliver(shell::WindowEvent::Kind::Resized);
  }
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkShellWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->deliver(shell::WindowEvent::Kind::Focused);
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->deliver(shell::WindowEvent::Kind::Unfocused);
  return FALSE;
}

std::optional<GdkWindowEdge> GtkShellWindow::edge_at(double x, double y) const {
  if (description_.decorations || destroyed_) return std::nullopt;
  if (!gtk_window_get_resizable(GTK_WINDOW(window_))) return std::nullopt;
  if (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  auto edge = shell::border_edge(x, y, width, height, description_.caption_corner);
  if (!edge) return std::nullopt;
  switch (*edge) {
    case shell::BorderEdge::TopLeft: return GDK_WINDOW_EDGE_NORTH_WEST;
    case shell::BorderEdge::TopRight: return GDK_WINDOW_EDGE_NORTH_EAST;
    case shell::BorderEdge::BottomLeft: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case shell::BorderEdge::BottomRight: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case shell::BorderEdge::Top: return GDK_WINDOW_EDGE_NORTH;
    case shell::BorderEdge::Bottom: return GDK_WINDOW_EDGE_SOUTH;
    case shell::BorderEdge::Left: return GDK_WINDOW_EDGE_WEST;
    case shell::BorderEdge::Right: return GDK_WINDOW_EDGE_EAST;
  }
  return std::nullopt;
}

bool GtkShellWindow::button_held(guint button) const {
  if (button < 1 || button > 5) return false;
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer) return false;
  GdkModifierType mask = GdkModifierType(0);
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
  return mask & (GDK_BUTTON1_MASK << (button - 1));
}

gboolean GtkShellWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS) {
    // The second press of a double click: nothing moves for the first one any more.
    if (event->button == self->last_press_.button) self->last_press_.button = 0;
    return FALSE;
  }
  if (event->button == GDK_BUTTON_PRIMARY) {
    if (auto edge = self->edge_at(event->x, event->y)) {
      gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), *edge, int(event->button),
                                   int(event->x_root), int(event->y_root), event->time);
      return TRUE;
    }
  }
  self->last_press_ = {event->button, int(event->x_root), int(event->y_root), event->time};
  return FALSE;
}

gboolean GtkShellWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (event->button == self->last_press_.button) self->last_press_.button = 0;
  return FALSE;
}

gboolean GtkShellWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  auto edge = self->edge_at(event->x, event->y);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (edge) {
    GdkCursor* cursor =
        gdk_cursor_new_for_display(gtk_widget_get_display(widget), cursor_for(*edge));
    gdk_window_set_cursor(surface, cursor);
    g_object_unref(cursor);
    self->cursor_on_edge_ = true;
    return TRUE;
  }
  if (self->cursor_on_edge_) {
    gdk_window_set_cursor(surface, nullptr);
    self->cursor_on_edge_ = false;
  }
  return FALSE;
}

// ---- Page signals ----------------------------------------------------------------------------

bool GtkShellWindow::in_scope(const char* uri) const {
  if (description_.top_level_scopes.empty()) return true;
  auto address = url::Url::parse(uri ? uri : "");
  return address && shell::in_scope(description_.top_level_scopes, *address);
}

bool GtkShellWindow::navigation_allowed(const char* uri) const {
  if (!description_.on_navigation) return true;
  auto address = url::Url::parse(uri ? uri : "");
  return address && description_.on_navigation(*address);
}

void GtkShellWindow::new_window_requested(const char* uri,
                                          const shell::NewWindowRequest& request) const {
  if (!description_.on_new_window || !shell::hands_out(request)) return;
  if (auto address = url::Url::parse(uri ? uri : "")) description_.on_new_window(*address);
}

void GtkShellWindow::page_load(shell::PageLoadEvent::Kind kind, const char* uri) const {
  if (!description_.on_page_load) return;
  if (auto address = url::Url::parse(uri ? uri : ""))
    description_.on_page_load(shell::PageLoadEvent{kind, *address});
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Asked for embedded frames too, without saying which frame navigates. With the content
      // rules in place the engine refuses what neither frame kind may load before any request,
      // and a refused top-level document comes back as a failed load.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A middle click on a link asks for a new window.
      if (webkit_navigation_action_get_navigation_type(action) ==
              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          webkit_navigation_action_get_mouse_button(action) == shell::NEW_WINDOW_BUTTON) {
        // The engine does not say which frame was clicked; a click is the user's own act.
        self->new_window_requested(uri, {.from_top_level_frame = false, .user_gesture = true});
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (self->rules_apply()) {
        // A redirect's next hop is put here before the rules see it; should they refuse it, the
        // failed load names only the first address.
        if (!webkit_navigation_action_is_redirect(action)) return FALSE;
        self->redirected_to_ = uri ? uri : "";
        // No frame follows a redirect to an address other than http or https; the app page
        // aside, turn it down here before the engine tries.
        auto address = url::Url::parse(uri ? uri : "");
        if (!address || address->scheme() == "http" || address->scheme() == "https" ||
            self->in_scope(uri))
          return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Without content rules, a document an embedded frame may show is decided when the
      // top-level frame's response arrives: the engine does not say here which frame navigates.
      auto address = url::Url::parse(uri ? uri : "");
      if (address && shell::frame_may_show(*address, LOCAL_APP_ORIGIN)) return FALSE;
      if (self->navigation_allowed(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // The engine does not say which frame asks: the top-level document's scripted requests
      // arrive through its own window.open(), so this is taken as a frame's.
      self->new_window_requested(
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
          {.from_top_level_frame = false,
           .user_gesture = bool(webkit_navigation_action_is_user_gesture(action))});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // The rules already kept every other document from being requested; this is the last
      // check should they ever let one through.
      if (self->rules_apply() ? self->in_scope(uri) : self->navigation_allowed(uri))
        return self->downloads_->take_response(response);
      if (self->rules_apply()) {
        self->redirected_to_.clear();
        self->navigation_allowed(uri);
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                     gpointer self) {
  static_cast<GtkShellWindow*>(self)->new_window_requested(
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
      {.from_top_level_frame = false,
       .user_gesture = bool(webkit_navigation_action_is_user_gesture(action))});
  return nullptr;  // no window is ever opened inside the program
}

void GtkShellWindow::turn_back(const char* uri) {
  load_turned_back_ = true;
  navigation_allowed(uri);
  if (last_shown_.empty()) return;
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view_));
  if (back && last_shown_ == webkit_back_forward_list_item_get_uri(back))
    webkit_web_view_go_back(view_);
  else
    webkit_web_view_load_uri(view_, last_shown_.c_str());
}

void GtkShellWindow::load_started(const char* uri) {
  if (!start_pending_) return;
  start_pending_ = false;
  // A document outside the scopes never loads: its request is refused before it is sent.
  if (!rules_apply() || in_scope(uri)) page_load(shell::PageLoadEvent::Kind::Started, uri);
}

void GtkShellWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (self->start_pending_ && uri && self->shown_uri_ != uri) self->load_started(uri);
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->loading_ = true;
      self->load_committed_ = self->load_failed_ = self->load_turned_back_ = false;
      self->redirected_to_.clear();
      // The address of a load that a page starts arrives a moment later (on_uri_changed).
      self->start_pending_ = true;
      if (uri && self->shown_uri_ != uri) self->load_started(uri);
      break;
    case WEBKIT_LOAD_REDIRECTED: break;
    case WEBKIT_LOAD_COMMITTED:
      self->load_started(uri);
      self->shown_uri_ = uri ? uri : "";
      self->load_committed_ = true;
      if (self->in_scope(uri)) {
        self->last_shown_ = uri ? uri : "";
      } else if (self->rules_apply()) {
        // A blank document commits without a request the rules could refuse.
        self->turn_back(uri);
      } else {
        auto address = url::Url::parse(uri ? uri : "");
        if (address && address->scheme() == "about" && !self->navigation_allowed(uri)) {
          self->load_turned_back_ = true;
          if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
        }
      }
      break;
    case WEBKIT_LOAD_FINISHED:
      self->loading_ = false;
      if (self->load_committed_ && !self->load_failed_ && !self->load_turned_back_) {
        self->putting_back_ = false;
        self->page_load(shell::PageLoadEvent::Kind::Finished, uri);
      }
      break;
  }
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                        GError* error, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->load_failed_ = true;
  self->start_pending_ = false;
  // A load superseded by another load: nothing to show.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
  // A load turned down in the response check, which has asked the hook already.
  const bool interrupted = g_error_matches(
      error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (interrupted && (!self->rules_apply() || self->redirected_to_.empty())) return TRUE;
  if (!self->rules_apply()) {
    // A navigation that got no response at all never came before the response check.
    if (event != WEBKIT_LOAD_STARTED) return FALSE;
    return !self->navigation_allowed(uri);
  }
  // A top-level document outside the scopes, the next hop of a redirect among them, fails before
  // its request: this is where it reaches the hook, once. The current page stays.
  const bool by_policy = error->domain == WEBKIT_POLICY_ERROR;
  const char* refused = !self->in_scope(uri) ? uri
                        : by_policy          ? self->redirected_to_.c_str()
                                             : nullptr;
  if (refused && *refused && !self->in_scope(refused)) {
    self->navigation_allowed(refused);
    return TRUE;
  }
  // Whatever else the engine or the rules turned down leaves the current page as it is.
  if (by_policy) return TRUE;
  // A page in scope that could not be loaded (no connection, a failed handshake, a reset): never
  // the engine's error page in place of the window's own chrome. When the page shown is already
  // the one that stands in for this address, it sent the window here itself: no going round.
  // The engine keeps the page shown before when the handler takes the failure.
  if (auto address = url::Url::parse(uri ? uri : "")) {
    auto instead = shell::after_failed_load(self->description_, *address,
                                            shell::LoadFailure::Unreachable, self->last_shown_,
                                            /*page_kept=*/true);
    if (instead) webkit_web_view_load_uri(view, instead->c_str());
  }
  return TRUE;
}

gboolean GtkShellWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                         gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (!self->destroyed_ && self->downloads_->take_message(message)) return TRUE;
  if (g_strcmp0(name, BRIDGE_CALL_MESSAGE) == 0) {
    self->bridge_call(message);
    return TRUE;
  }
  const bool internal = g_strcmp0(name, INTERNAL_MESSAGE) == 0;
  const bool new_window = g_strcmp0(name, NEW_WINDOW_MESSAGE) == 0;
  const bool refused_load = g_strcmp0(name, LOCAL_LOAD_REFUSED_MESSAGE) == 0;
  if (!internal && !new_window && !refused_load) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (self->destroyed_ || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
    return TRUE;
  const char* text = g_variant_get_string(parameters, nullptr);
  if (internal) {
    self->internal_message(text);
  } else if (new_window) {
    // Only the shell's world of a top-level document has the channel this comes on.
    self->new_window_requested(text, {.from_top_level_frame = true, .user_gesture = false});
  } else if (auto address = url::Url::parse(text); address && address->scheme() == "file") {
    // A web process says this, so it is taken for nothing but a local file's address: the hook
    // refuses those, and only records them.
    self->navigation_allowed(text);
  }
  return TRUE;
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView* view,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->destroyed_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The engine ends the web process that reports a failed top-level load under a local file's
  // address, even a load that the process refused itself (a redirect to a file): the page goes
  // with it. Put back the page shown before, once: should that end the same way, it stays gone.
  const bool in_load = self->loading_ && !self->load_committed_;
  self->loading_ = false;
  self->start_pending_ = false;
  const shell::Recovery recovery = shell::after_engine_loss(
      shell::EngineLoss::PageProcess, self->putting_back_, !self->last_shown_.empty());
  if (!in_load || recovery != shell::Recovery::ReloadLastShown) return;
  self->putting_back_ = true;
  const char* current = webkit_web_view_get_uri(view);
  if (current && self->last_shown_ == current)
    webkit_web_view_reload(view);
  else
    webkit_web_view_load_uri(view, self->last_shown_.c_str());
}

gboolean GtkShellWindow::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                         gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  const char* scheme = webkit_security_origin_get_protocol(origin);
  const char* host = webkit_security_origin_get_host(origin);
  std::string text = fmt::format("{}://{}", scheme ? scheme : "", host ? host : "");
  if (guint16 port = webkit_security_origin_get_port(origin)) text += fmt::format(":{}", port);
  webkit_security_origin_unref(origin);
  if (shell::may_ask_credentials(
          self->description_.top_level_scopes,
          {std::move(text), bool(webkit_authentication_request_is_for_proxy(request))}))
    return FALSE;
  webkit_authentication_request_cancel(request);
  return TRUE;
}

void GtkShellWindow::bridge_call(WebKitUserMessage* message) {
  auto refuse = [&](const char* text) {
    // The text may quote the command, whose bytes the web process chose.
    g_autofree char* valid = g_utf8_make_valid(text, -1);
    webkit_user_message_send_reply(
        message,
        webkit_user_message_new(BRIDGE_REPLY_MESSAGE, g_variant_new("(bs)", FALSE, valid)));
  };
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (destroyed_ || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
    refuse("malformed call");
    return;
  }
  // The whole text, NUL characters included: a command is never cut short.
  gsize size = 0;
  const auto* bytes =
      static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, sizeof(char)));
  const std::string command(bytes ? bytes : "", bytes ? size : 0);
  // The caller's origin is the engine's address of the top-level document, nothing the page says.
  const char* page = webkit_web_view_get_uri(view_);
  auto keep = shared_from_this();
  auto result = host_.invoke(*this, page ? page : "", command);
  if (!result) {
    refuse(result.error().message.c_str());
    return;
  }
  const std::string json = result->dump();
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new(BRIDGE_REPLY_MESSAGE, g_variant_new("(bs)", TRUE, json.c_str())));
}

void GtkShellWindow::internal_message(const char* text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_array() || message.size() != 2 || !message[0].is_number_unsigned() ||
      !message[1].is_string())
    return;
  auto keep = shared_from_this();
  host_.internal_message(*this, message[0].get<size_t>(), message[1].get<std::string>());
}

}  // namespace kestol::gtk

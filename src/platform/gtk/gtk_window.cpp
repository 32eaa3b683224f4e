#include "platform/gtk/gtk_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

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
  find_bar_.reset();
  permissions_.reset();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
  }
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (window_ && !destroyed_) gtk_widget_destroy(window_);
  if (window_) g_object_unref(window_);
  if (!temporary_rules_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temporary_rules_, ignored);
  }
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
  find_bar_ = std::make_unique<GtkFindBar>(view_, downloads_->page_area());
  gtk_container_add(GTK_CONTAINER(window_), find_bar_->widget());
  permissions_ = std::make_unique<GtkPagePermissions>(context, view_, description_);
  closing_ = std::make_unique<GtkClosing>(window_, view_, description_);
  g_autofree char* zoom_file =
      g_build_filename(g_get_user_config_dir(), std::string(host_.identifier()).c_str(),
                       std::string(shell::ZOOM_FILE_NAME).c_str(), nullptr);
  keys_ = std::make_unique<GtkPageKeys>(window_, view_, zoom_file, find_bar_.get());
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

shell::Result<> GtkShellWindow::set_focus_for_launch(const shell::LaunchActivation& launch) {
  return guarded([&] {
    GdkDisplay* display = gtk_widget_get_display(window_);
    guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_WAYLAND
    // GDK hands the token to the compositor with the window's next focus request, and the
    // compositor activates the window for the launch.
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      const std::string& token =
          launch.activation_token.empty() ? launch.startup_id : launch.activation_token;
      if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    }
#endif
#ifdef GDK_WINDOWING_X11
    // The launch's time (the "_TIME" part of its id) is the time of the user's request, which a
    // window manager preventing focus stealing weighs against what the user did since; without
    // one, the server's current time as for any other request.
    if (GdkWindow* surface = gtk_widget_get_window(window_);
        surface != nullptr && GDK_IS_X11_WINDOW(surface) && time == GDK_CURRENT_TIME) {
      if (!launch.startup_id.empty()) {
        gdk_x11_display_set_startup_notification_id(display, launch.startup_id.c_str());
        time = gdk_x11_display_get_user_time(display);
      }
      if (time == GDK_CURRENT_TIME) time = current_server_time(surface);
    }
#endif
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    // The launch ended here rather than in a window of its own: its startup notice (a busy
    // pointer, a spinning entry in a panel) ends with it.
    if (!launch.startup_id.empty()) gdk_notify_startup_complete_with_id(launch.startup_id.c_str());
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
  // The toplevel's size: the page area starts at its corner, and the find bar may lie below it.
  const int width = gtk_widget_get_allocated_width(window_);
  const int height = gtk_widget_get_allocated_height(window_);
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
  if (event->button == GDK_BUTTON_PRIMARY && self->closing_ && self->closing_->page_dialog_up()) {
    // The page waits on its dialog and answers no click: its caption buttons are carried out
    // here.
    const auto button = shell::caption_button_at(
        event->x, event->y, gtk_widget_get_allocated_width(GTK_WIDGET(self->view_)),
        self->description_.caption_corner);
    if (button == shell::CaptionButton::Close) {
      self->close();
      return TRUE;
    }
    if (button == shell::CaptionButton::Minimize) {
      self->minimize();
      return TRUE;
    }
    if (button == shell::CaptionButton::Maximize) {
      if (gtk_window_is_maximized(GTK_WINDOW(self->window_)))
        self->unmaximize();
      else
        self->maximize();
      return TRUE;
    }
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

}  // namespace kestol::gtk

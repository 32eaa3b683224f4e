// A shell window on GTK 3: a toplevel holding one WebKitGTK web view. The toplevel's side (its
// commands, placement, resize band and events) is defined in gtk_window.cpp; the page's side
// (content rules, scripts and the engine's page signals) in gtk_page.cpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/gtk/gtk_closing.h"
#include "platform/gtk/gtk_downloads.h"
#include "platform/gtk/gtk_find_bar.h"
#include "platform/gtk/gtk_page_keys.h"
#include "platform/gtk/gtk_page_permissions.h"
#include "shell/backend.h"
#include "shell/page_policy.h"
#include "shell/rate_limit.h"
#include "shell/window.h"

namespace kestol::gtk {

class GtkShellWindow final : public shell::Window,
                             public std::enable_shared_from_this<GtkShellWindow> {
 public:
  // Builds the toplevel and its web view from `description` and starts loading its page.
  // `accelerated`: whether the engine composites pages through GL.
  static shell::Result<std::shared_ptr<GtkShellWindow>> create(
      shell::BackendHost& host, WebKitWebContext* context, std::string_view local_origin,
      bool accelerated, shell::WindowDescription description);
  ~GtkShellWindow() override;

  const std::string& label() const override { return description_.label; }

  shell::Result<> show() override;
  shell::Result<> set_focus() override;
  shell::Result<> set_focus_for_launch(const shell::LaunchActivation& launch) override;
  shell::Result<> minimize() override;
  shell::Result<> unminimize() override;
  shell::Result<> maximize() override;
  shell::Result<> unmaximize() override;
  shell::Result<> close() override;
  shell::Result<> start_dragging() override;
  shell::Result<> set_fullscreen(bool fullscreen) override;
  shell::Result<> set_inner_size(shell::PhysicalSize size) override;
  shell::Result<> set_outer_position(shell::PhysicalPosition position) override;

  shell::Result<bool> is_maximized() const override;
  shell::Result<bool> is_minimized() const override;
  shell::Result<bool> is_fullscreen() const override;
  shell::Result<bool> is_resizable() const override;
  shell::Result<bool> is_maximizable() const override;
  shell::Result<shell::PhysicalSize> inner_size() const override;
  shell::Result<shell::PhysicalPosition> outer_position() const override;
  shell::Result<std::vector<shell::Monitor>> monitors() const override;

  // The engine's view of the page, for the backend's own watch of its web process.
  WebKitWebView* web_view() const { return view_; }

 private:
  GtkShellWindow(shell::BackendHost& host, shell::WindowDescription description);
  void build(WebKitWebContext* context, std::string_view local_origin, bool accelerated);
  void show_when_created();
  void present_window();
  void install_scripts(WebKitUserContentManager* content);
  shell::Result<> alive() const;
  // Runs `action` unless the window is gone, and answers its result.
  template <typename F>
  auto guarded(F&& action) const -> shell::Result<std::invoke_result_t<F>> {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      action();
      return {};
    } else {
      return action();
    }
  }
  int scale() const;

  // Signal handlers.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer self);
  // A page load waiting for the content rules to be looked up or compiled.
  struct PendingRules;
  static void on_rules_loaded(GObject* store, GAsyncResult* result, gpointer pending);
  static void on_rules_saved(GObject* store, GAsyncResult* result, gpointer pending);
  // Adds the compiled rules (when there are any) and starts loading the page.
  static void rules_ready(const PendingRules& pending, WebKitUserContentFilter* filter);
  // A page bridge call from the web process: answers it with the command's result.
  void bridge_call(WebKitUserMessage* message);
  // A message of a service's script: the JSON text [channel, message].
  void internal_message(const char* text);

  void deliver(shell::WindowEvent::Kind kind);
  // Compiles the top-level scopes into the engine's content rules, then loads `address`.
  void install_rules(WebKitUserContentManager* content, std::string address);
  // Whether the engine keeps top-level documents outside the scopes from being requested.
  bool rules_apply() const { return rules_ == shell::ContentRules::Installed; }
  // Whether the window decides by content rules that are not in place (yet, or at all).
  bool rules_closed() const {
    return !description_.top_level_scopes.empty() && rules_ != shell::ContentRules::Installed;
  }
  bool in_scope(const char* uri) const;
  void page_load(shell::PageLoadEvent::Kind kind, const char* uri) const;
  // Writes the start of the current top-level load once its address is known.
  void load_started(const char* uri);
  // A top-level document outside the scopes that committed anyway (a blank document is never
  // requested): hands it to the hook and goes back to the page shown before.
  void turn_back(const char* uri);
  // Shows `address` again: from the back-forward list when it is the page just before, as it
  // was left; otherwise loaded anew.
  void go_back_to(const std::string& address);
  bool navigation_allowed(const char* uri) const;
  // Hands a refused top-level address to the hook, once per load: the engine may report one
  // refusal in several ways. An address the hook would hand to another program goes to it only
  // when `navigation` may be handed out (shell::hands_out).
  void refuse_once(const std::string& address, const shell::RefusedNavigation& navigation);
  // refuse_once, as the latest navigation to `address` came about.
  void refuse_as_asked(const std::string& address);
  // Remembers how the navigation to `uri` that the engine asks about now came about.
  void note_navigation(const char* uri, WebKitNavigationAction* action);
  // How the latest navigation to `address` came about (nothing of the user's, when the window
  // was never asked about it), forgotten once taken: it hands out one refusal.
  shell::RefusedNavigation navigation_to(const std::string& address);
  // Whether `address` was refused lately (and is not to be recorded or turned back again).
  bool refused_lately(const std::string& address) const;
  void new_window_requested(const char* uri, const shell::NewWindowRequest& request) const;
  // Which border edge of the window a point (window coordinates) is on, if any.
  std::optional<GdkWindowEdge> edge_at(double x, double y) const;
  // Whether mouse button `button` is down now, as the display server sees it.
  bool button_held(guint button) const;

  shell::BackendHost& host_;
  shell::WindowDescription description_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkDownloads> downloads_;
  std::unique_ptr<GtkClosing> closing_;
  std::unique_ptr<GtkPageKeys> keys_;
  std::unique_ptr<GtkFindBar> find_bar_;
  std::unique_ptr<GtkPagePermissions> permissions_;
  bool destroyed_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  shell::PhysicalPosition last_position_{};
  shell::PhysicalSize last_size_{};
  bool cursor_on_edge_ = false;
  shell::ContentRules rules_ = shell::ContentRules::Pending;
  // The run's own folder of compiled rules, when the lasting one could not take them.
  std::string temporary_rules_;
  // Whether the content rules are still being looked up or compiled, and whether the window is
  // to be shown once they are.
  bool rules_pending_ = false;
  bool show_after_rules_ = false;
  // The current top-level load: whether one is under way, and whether it has committed, failed,
  // or was turned back.
  bool loading_ = false;
  bool load_committed_ = false;
  bool load_failed_ = false;
  bool load_turned_back_ = false;
  bool start_pending_ = false;
  // The page shown before is being put back after the engine ended the page's web process.
  bool putting_back_ = false;
  // The last top-level document that committed, and the last one in scope.
  std::string shown_uri_;
  std::string last_shown_;
  // The last document in scope before last_shown_.
  std::string previous_shown_;
  // The latest redirect hop put to the navigation policy during the current load.
  std::string redirected_to_;
  // The address the current load was refused for, once handed to the hook.
  std::string refused_in_load_;
  // The latest navigations the engine asked about, oldest first, at most NAVIGATIONS_KEPT: it
  // refuses a top-level load only after asking, and never says which frame asked for it.
  struct Navigation {
    std::string address;
    shell::RefusedNavigation how;
  };
  static constexpr std::size_t NAVIGATIONS_KEPT = 64;
  std::deque<Navigation> navigations_;
  // Records of refused navigations not handed out: a frame may ask as fast as it likes.
  shell::RateLimit not_handed_out_records_{5, std::chrono::seconds(1)};
  // Where the top-level document shown holds refreshes to, as its shell world said, oldest first,
  // at most REFRESH_TARGETS_KEPT.
  static constexpr std::size_t REFRESH_TARGETS_KEPT = 8;
  std::deque<std::string> refresh_targets_;
  // Top-level addresses refused lately, with when (see shell::REFUSAL_MEMORY).
  std::map<std::string, std::chrono::steady_clock::time_point> refused_;
  // The last local file the web process said it refused the page: a top-level load of it ends
  // in a failed load or the end of the web process, an image of it in nothing.
  std::string refused_local_;
  // The local file whose refusal ended the web process, once the page has been put back for it.
  std::string recovered_for_;
  // The press in the page that a system move starts from, while it is held: button 0 once it
  // has been released or followed by the second press of a double click.
  struct Press {
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
  } last_press_;
};

}  // namespace kestol::gtk

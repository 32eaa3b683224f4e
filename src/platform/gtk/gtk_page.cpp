// The page area of a GTK window: the content rules and scripts of its documents, and the
// engine's page signals (navigation decisions, loads, the bridge and the services' messages,
// credentials, the web process ending), each put to the window's hooks and the page policy.
#include "platform/gtk/gtk_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "gtk_scripts.h"
#include "log/log.h"
#include "page_scripts/page_scripts.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_context_menu.h"
#include "platform/gtk/web_process_messages.h"
#include "shell/context_menu.h"
#include "shell/page_policy.h"

namespace kestol::gtk {
namespace {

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

}  // namespace

struct GtkShellWindow::PendingRules {
  std::weak_ptr<GtkShellWindow> window;
  std::string address;
  std::string identifier;
  std::string rules;
  // The folder the store keeps the compiled rules in, and whether it is the run's own temporary
  // one, after the lasting one could not take them.
  std::string folder;
  bool temporary = false;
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
  pending->folder = folder;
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
  g_autoptr(GError) error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(store, result, &error);
  if (filter) {
    rules_ready(*pending, filter);
    webkit_user_content_filter_unref(filter);
    if (!pending->temporary) remove_other_rules(store, pending->identifier);
    return;
  }
  const std::string reason = error ? error->message : "unknown error";
  if (pending->window.expired()) return;
  if (!pending->temporary) {
    // A full disk, a read-only cache, a file where the folder should be: the rules are compiled
    // for this run into a folder of its own, which goes with the window.
    log::warn(PAGE_TARGET, shell::RULES_NOT_STORED_RECORD, pending->folder, reason);
    g_autoptr(GError) made = nullptr;
    g_autofree char* folder = g_dir_make_tmp("kestol-rules-XXXXXX", &made);
    if (folder) {
      if (auto self = pending->window.lock()) self->temporary_rules_ = folder;
      pending->folder = folder;
      pending->temporary = true;
      WebKitUserContentFilterStore* temporary = webkit_user_content_filter_store_new(folder);
      GBytes* rules = g_bytes_new(pending->rules.data(), pending->rules.size());
      const std::string name = pending->identifier;
      webkit_user_content_filter_store_save(temporary, name.c_str(), rules, nullptr, on_rules_saved,
                                            pending.release());
      g_bytes_unref(rules);
      g_object_unref(temporary);
      return;
    }
    log::warn(PAGE_TARGET, shell::RULES_UNAVAILABLE_RECORD, made ? made->message : "");
  } else {
    log::warn(PAGE_TARGET, shell::RULES_UNAVAILABLE_RECORD, reason);
  }
  rules_ready(*pending, nullptr);
}

void GtkShellWindow::rules_ready(const PendingRules& pending, WebKitUserContentFilter* filter) {
  auto self = pending.window.lock();
  if (!self || self->destroyed_) return;
  // Without the rules the window cannot tell its own loads from an embedded frame's before their
  // requests leave: it loads nothing but the app page (may_start_load).
  if (filter) {
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(self->view_),
                                           filter);
    self->rules_ = shell::ContentRules::Installed;
  } else {
    self->rules_ = shell::ContentRules::Unavailable;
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
  add_script(content, scripts::refresh_report, SHELL_WORLD);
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

void GtkShellWindow::refuse_once(const std::string& address,
                                 const shell::RefusedNavigation& navigation) {
  if (address == refused_in_load_) return;
  refused_in_load_ = address;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(refused_,
                [&](const auto& entry) { return !shell::refused_already(now - entry.second); });
  auto parsed = url::Url::parse(address);
  // Nobody acted for it: an embedded frame may have sent the top-level frame there (top.location,
  // a link or form aimed at _top), and a frame hands nothing to another program unasked.
  if (parsed && shell::handed_to_another_program(*parsed) && !shell::hands_out(navigation)) {
    if (not_handed_out_records_.take() == shell::RateLimit::Outcome::Pass)
      log::debug(PAGE_TARGET, "아무도 누르지 않은 이동이라 넘기지 않음: {}", address);
    return;
  }
  // Addresses the hook hands out go to it each time (it limits them itself); those it refuses
  // outright are not asked for again, nor recorded again, for a while.
  if (parsed && (parsed->scheme() == "http" || parsed->scheme() == "https")) {
    navigation_allowed(address.c_str());
    return;
  }
  if (refused_lately(address)) return;
  refused_[address] = now;
  navigation_allowed(address.c_str());
}

void GtkShellWindow::note_navigation(const char* uri, WebKitNavigationAction* action) {
  if (!uri) return;
  auto shown = url::Url::parse(shown_uri_);
  navigations_.push_back(
      {uri,
       {.user_gesture = bool(webkit_navigation_action_is_user_gesture(action)),
        .redirect = bool(webkit_navigation_action_is_redirect(action)),
        .from_app_page = shown && url::origin_string(*shown) == LOCAL_APP_ORIGIN}});
  if (navigations_.size() > NAVIGATIONS_KEPT) navigations_.pop_front();
}

void GtkShellWindow::refuse_as_asked(const std::string& address) {
  refuse_once(address, navigation_to(address));
}

shell::RefusedNavigation GtkShellWindow::navigation_to(const std::string& address) {
  auto latest =
      std::ranges::find(navigations_.rbegin(), navigations_.rend(), address, &Navigation::address);
  if (latest == navigations_.rend()) return {};
  const shell::RefusedNavigation how = latest->how;
  std::erase_if(navigations_, [&](const Navigation& asked) { return asked.address == address; });
  return how;
}

bool GtkShellWindow::refused_lately(const std::string& address) const {
  auto found = refused_.find(address);
  return shell::refused_already(
      found == refused_.end() ? std::nullopt
                              : std::optional(std::chrono::steady_clock::now() - found->second));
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
      self->note_navigation(uri, action);
      // A middle click on a link asks for a new window.
      if (webkit_navigation_action_get_navigation_type(action) ==
              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          webkit_navigation_action_get_mouse_button(action) == shell::NEW_WINDOW_BUTTON) {
        // The engine does not say which frame was clicked; a click is the user's own act.
        self->new_window_requested(uri, {.from_top_level_frame = false, .user_gesture = true});
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (self->rules_closed()) {
        auto address = url::Url::parse(uri ? uri : "");
        if (address && shell::may_start_load(self->rules_, *address, LOCAL_APP_ORIGIN))
          return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (self->rules_apply()) {
        // The engine does not say here which frame navigates, so a blank or data document is
        // refused the top-level frame only once it commits. Asked for again soon after (a refresh
        // or a script going round), it is turned down before: no reload, no record.
        if (uri && self->refused_lately(uri) && !self->in_scope(uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        // The top-level document's own refresh to a document no request is made for (a blank
        // one): turned down here, before it takes the page's place.
        if (auto address = url::Url::parse(uri ? uri : "");
            address && address->scheme() != "http" && address->scheme() != "https" &&
            std::ranges::count(self->refresh_targets_, address->href()) > 0 &&
            !self->in_scope(uri)) {
          self->refuse_as_asked(uri);
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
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
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
        return self->downloads_->refuse_frame_download(response);
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // A redirect whose next hop the engine would not follow arrives as a response of its own;
      // its body would take the page's place.
      WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
      SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(answer);
      const char* location = headers ? soup_message_headers_get_one(headers, "Location") : nullptr;
      if (!shell::shows_response(int(webkit_uri_response_get_status_code(answer)), location)) {
        auto base = url::Url::parse(uri ? uri : "");
        auto next = base ? base->join(location) : std::unexpected(base.error());
        if (next) self->refuse_once(next->href(), {.redirect = true});
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // The rules already kept every other document from being requested; this is the last
      // check should they ever let one through.
      if (self->rules_apply() ? self->in_scope(uri) : self->navigation_allowed(uri))
        return self->downloads_->take_response(response);
      if (self->rules_apply()) {
        self->redirected_to_.clear();
        const std::string address = uri ? uri : "";
        self->refuse_as_asked(address);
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
  const std::string address = uri ? uri : "";
  refuse_as_asked(address);
  go_back_to(last_shown_);
}

void GtkShellWindow::go_back_to(const std::string& address) {
  if (address.empty()) return;
  // The engine keeps the page in its back-forward cache, with everything the user typed.
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view_));
  if (back && address == webkit_back_forward_list_item_get_uri(back))
    webkit_web_view_go_back(view_);
  else
    webkit_web_view_load_uri(view_, address.c_str());
}

void GtkShellWindow::load_started(const char* uri) {
  if (!start_pending_) return;
  start_pending_ = false;
  // A document outside the scopes never loads: its request is refused before it is sent.
  if (!rules_apply() || in_scope(uri)) page_load(shell::PageLoadEvent::Kind::Started, uri);
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->loading_ = true;
      self->load_committed_ = self->load_failed_ = self->load_turned_back_ = false;
      self->redirected_to_.clear();
      self->refused_in_load_.clear();
      // The address shown while a load is under way may already be a redirect's next hop,
      // which never loads if the engine does not follow it: the start is written once the
      // document commits.
      self->start_pending_ = true;
      break;
    case WEBKIT_LOAD_REDIRECTED: break;
    case WEBKIT_LOAD_COMMITTED:
      self->load_started(uri);
      self->shown_uri_ = uri ? uri : "";
      self->refresh_targets_.clear();
      self->load_committed_ = true;
      if (self->in_scope(uri)) {
        self->previous_shown_ = self->last_shown_;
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
  // Without the rules in place only the app page loads, and nothing reaches the hook.
  if (self->rules_closed()) return TRUE;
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
    // The hop the engine put to the navigation policy as a redirect's.
    const bool redirect = refused == self->redirected_to_.c_str();
    self->refuse_once(refused, redirect ? shell::RefusedNavigation{.redirect = true}
                                        : self->navigation_to(refused));
    // A redirect to an address of another scheme fails only once the redirect's own empty
    // document has taken the page's place: the page before it comes back as it was.
    if (event == WEBKIT_LOAD_COMMITTED) self->go_back_to(self->previous_shown_);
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
  const bool refresh = g_strcmp0(name, REFRESH_MESSAGE) == 0;
  if (!internal && !new_window && !refused_load && !refresh) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (self->destroyed_ || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
    return TRUE;
  const char* text = g_variant_get_string(parameters, nullptr);
  if (internal) {
    self->internal_message(text);
  } else if (refresh) {
    // Only the shell's world of a top-level document has the channel this comes on.
    if (auto address = url::Url::parse(text)) {
      if (self->refresh_targets_.size() == REFRESH_TARGETS_KEPT) self->refresh_targets_.pop_front();
      self->refresh_targets_.push_back(address->href());
    }
  } else if (new_window) {
    // Only the shell's world of a top-level document has the channel this comes on.
    self->new_window_requested(text, {.from_top_level_frame = true, .user_gesture = false});
  } else if (auto address = url::Url::parse(text); address && address->scheme() == "file") {
    // A web process says this, so it is taken for nothing but a local file's address. The engine
    // says the same of a local image as of a top-level load: it is recorded only once a
    // top-level load ends for it (a failed load, or the end of the web process).
    self->refused_local_ = address->href();
  }
  return TRUE;
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView* view,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->destroyed_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A web process may end while the page is idle (killed, out of memory, a crash) or during a
  // load (the engine ends the one that reports a failed top-level load under a local file's
  // address, even a load that the process refused itself): either way the page goes with it and
  // the window would keep a still picture. Put back the page shown before, once: should that end
  // the same way, it stays gone.
  // The engine ends the web process for a top-level load of a local file: the file is the
  // refused address, recorded once, and the page is put back for it only once.
  const bool during_load = self->loading_;
  std::string cause = during_load ? std::exchange(self->refused_local_, {}) : std::string();
  if (!cause.empty()) self->refuse_as_asked(cause);
  const bool recovered_for_cause = !cause.empty() && cause == self->recovered_for_;
  self->loading_ = false;
  self->start_pending_ = false;
  const shell::Recovery recovery = shell::after_engine_loss(
      shell::EngineLoss::PageProcess, self->putting_back_ || recovered_for_cause,
      !self->last_shown_.empty());
  if (recovery != shell::Recovery::ReloadLastShown) return;
  if (!cause.empty()) self->recovered_for_ = cause;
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

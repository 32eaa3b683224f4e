/*
 * Manages the downloads that begin in one web view and reports them in a notice laid over it. A
 * download starts from a response the engine would save (take_response), from a link click relayed
 * by the web process (take_message), or from the engine itself. on_started attaches a Transfer
 * record, holds a reference, and cancels what the window's scopes refuse. on_decide_destination
 * reserves a fresh empty file and points the engine at it. on_failed removes that file while it is
 * still empty, and on_finished shows the saved path with a button that opens its folder.
 * own_starts_ and link_names_ carry a start's origin and chosen name from the request to these
 * handlers.
 */
#include "platform/gtk/gtk_downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "log/log.h"
#include "platform/gtk/web_process_messages.h"
#include "shell/downloads.h"
#include "shell/page_policy.h"
#include "url/url.h"

namespace kestol::gtk {
namespace {

// The key under which each download carries its Transfer, which is freed with the download object.
constexpr const char* TRANSFER_KEY = "kestol-transfer";
// How many numbered names are tried in a folder before the next folder is.
constexpr int MAX_NUMBERED_NAMES = 9999;

// Added only to the notice and its buttons, at application priority, never to the whole screen.
constexpr std::string_view NOTICE_CSS =
    ".kestol-download-notice { background-color: #2B2A27; color: #FAF8F3; border-radius: 6px;"
    " padding: 6px 10px; }"
    ".kestol-download-notice button { color: #FAF8F3; }";

// A file of ours: the name reserved for a download, empty until the engine moves the received
// data into it.
struct Reserved {
  std::string path;
  // The device and inode identify the file made here, so release never deletes a different file
  // later put at the same path.
  dev_t device = 0;
  ino_t inode = 0;
};

// Creates the first free name for `name` in `folder`: never one that exists, and never one that
// comes to exist between the look and the creation.
std::optional<Reserved> reserve(const std::string& folder, const std::string& name) {
  // A folder that cannot be made fails only this folder; the caller then tries the next one.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
  for (int attempt = 0; attempt <= MAX_NUMBERED_NAMES; ++attempt) {
    // Attempt 0 uses the name as given; attempts 1 through MAX_NUMBERED_NAMES use numbered
    // variants.
    const std::string file = attempt == 0 ? name : shell::numbered_file_name(name, attempt);
    g_autofree char* path = g_build_filename(folder.c_str(), file.c_str(), nullptr);
    // O_CREAT with O_EXCL creates the file only if nothing is there, in one step, so no file that
    // appears between a check and the creation is ever taken. O_NOFOLLOW also refuses a symbolic
    // link in the name's place.
    const int fd = g_open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      // A taken name moves on to the next number. Any other failure, such as no permission or a
      // full disk, gives up on this folder.
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    struct stat status {};
    fstat(fd, &status);
    close(fd);
    return Reserved{path, status.st_dev, status.st_ino};
  }
  return std::nullopt;
}

// Removes a reserved file that is still the empty one this program made.
void release(const Reserved& reserved) {
  struct stat status {};
  // lstat looks at a symbolic link now at the path itself, so such a link never matches the
  // recorded file.
  if (lstat(reserved.path.c_str(), &status) != 0) return;
  // A size above zero means the engine moved data in, so the file stays.
  if (status.st_dev == reserved.device && status.st_ino == reserved.inode && status.st_size == 0)
    g_unlink(reserved.path.c_str());
}

// The folder to open when no file manager selects the file, and the window to open it over.
struct FolderToOpen {
  std::string uri;
  // Held as a weak pointer, which GTK sets to null if the window is destroyed before the bus
  // answers.
  GtkWindow* window;
};

void open_folder(FolderToOpen* folder) {
  // An empty uri means the file manager has already shown the file.
  if (!folder->uri.empty())
    gtk_show_uri_on_window(folder->window, folder->uri.c_str(), GDK_CURRENT_TIME, nullptr);
  // The weak pointer is dropped while the window still lives, so GTK never writes into the freed
  // FolderToOpen.
  if (folder->window)
    g_object_remove_weak_pointer(G_OBJECT(folder->window),
                                 reinterpret_cast<gpointer*>(&folder->window));
  delete folder;
}

void show_in_folder(const std::string& file, GtkWidget* near) {
  g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) return;
  g_autofree char* folder = g_path_get_dirname(file.c_str());
  g_autofree char* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
  auto* fallback =
      new FolderToOpen{folder_uri ? folder_uri : "", GTK_WINDOW(gtk_widget_get_toplevel(near))};
  g_object_add_weak_pointer(G_OBJECT(fallback->window),
                            reinterpret_cast<gpointer*>(&fallback->window));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // With no session bus, the folder opens at once.
  if (!bus) {
    open_folder(fallback);
    return;
  }
  // The desktop's file manager selects the file in its folder; without one, the folder opens.
  const char* items[] = {uri, nullptr};
  // ShowItems takes the file addresses and a startup id, which is left empty; the call waits at
  // most 5000 ms.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* fallback = static_cast<FolderToOpen*>(data);
        GError* error = nullptr;
        if (GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
          g_variant_unref(reply);
          // On success the file manager has shown the file, so open_folder only cleans up.
          fallback->uri.clear();
        }
        g_clear_error(&error);
        // On any error, such as a timeout or no file manager on the bus, the folder opens instead.
        open_folder(fallback);
      },
      fallback);
  g_object_unref(bus);
}

}  // namespace

struct GtkDownloads::Transfer {
  // Set once a name is reserved. It stays empty until then, and for good when no folder takes the
  // file.
  std::optional<Reserved> file;
  std::string name;         // the file's name as the notice shows it
  bool handed_off = false;  // cancelled here: the address went to the navigation hook
  // Set once a failure is reported, so later signals report nothing more.
  bool failed = false;
};

GtkDownloads::GtkDownloads(WebKitWebContext* context, WebKitWebView* view,
                           const shell::WindowDescription& description)
    : context_(context), view_(view), description_(description) {
  overlay_ = gtk_overlay_new();
  // The view sits inside the overlay, and the notice floats over it, centred at the bottom edge.
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));

  notice_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(notice_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(notice_, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(notice_, 16);
  // The notice stays hidden when a parent shows all its children; only notify shows it.
  gtk_widget_set_no_show_all(notice_, TRUE);
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, NOTICE_CSS.data(), gssize(NOTICE_CSS.size()), nullptr);
  GtkStyleContext* notice_style = gtk_widget_get_style_context(notice_);
  gtk_style_context_add_class(notice_style, "kestol-download-notice");
  gtk_style_context_add_provider(notice_style, GTK_STYLE_PROVIDER(style),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  notice_text_ = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(notice_text_), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(notice_text_), 60);
  show_button_ = gtk_button_new_with_label(std::string(shell::SHOW_IN_FOLDER_LABEL).c_str());
  GtkWidget* close_button =
      gtk_button_new_with_label(std::string(shell::CLOSE_NOTICE_LABEL).c_str());
  for (GtkWidget* button : {show_button_, close_button}) {
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_style_context_add_provider(gtk_widget_get_style_context(button), GTK_STYLE_PROVIDER(style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The widgets keep the provider, so this reference is no longer needed.
  g_object_unref(style);
  gtk_box_pack_start(GTK_BOX(notice_), notice_text_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(notice_), show_button_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(notice_), close_button, FALSE, FALSE, 0);
  // The show button is left hidden here; notify shows it only when a notice has a file.
  gtk_widget_show(notice_text_);
  gtk_widget_show(close_button);
  g_signal_connect(show_button_, "clicked", G_CALLBACK(on_show_clicked), this);
  g_signal_connect(close_button, "clicked", G_CALLBACK(on_close_clicked), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), notice_);
  gtk_widget_show(overlay_);

  // The context is shared with other views, so on_started filters by this one.
  g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

GtkDownloads::~GtkDownloads() {
  g_signal_handlers_disconnect_by_data(context_, this);
  // Downloads still under way keep running into their reserved files without a notice.
  for (WebKitDownload* download : transfers_) {
    // Each Transfer record stays attached and goes with its download object.
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_unref(download);
  }
  if (show_button_) g_signal_handlers_disconnect_by_data(show_button_, this);
}

bool GtkDownloads::may_fetch(const char* uri) const {
  // A window without scopes may fetch anything.
  if (description_.top_level_scopes.empty()) return true;
  auto address = url::Url::parse(uri ? uri : "");
  // An address that does not parse is refused without being handed off.
  if (!address) return false;
  if (shell::download_action(description_.top_level_scopes, *address) ==
      shell::DownloadAction::Save)
    return true;
  log::info(DOWNLOADS_TARGET, shell::DOWNLOAD_HANDED_OFF_RECORD, address->href());
  // The hook hands an http, https or mailto address to the default browser, and records any
  // other as refused.
  if (description_.on_navigation) description_.on_navigation(*address);
  // false tells the caller to cancel or skip the download.
  return false;
}

namespace {

// Whether the engine would save the response rather than show it.
bool saved_rather_than_shown(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  // Headers are absent on responses that are not HTTP, and a missing Content-Disposition counts as
  // empty.
  const char* disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return !webkit_response_policy_decision_is_mime_type_supported(decision) ||
         shell::is_attachment(disposition ? disposition : "");
}

}  // namespace

bool GtkDownloads::take_response(WebKitResponsePolicyDecision* decision) {
  // false leaves the decision to the caller.
  if (!saved_rather_than_shown(decision)) return false;
  // Marked own, so on_started does not refuse it as a data address from an unknown frame.
  expect_own(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision)));
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return true;
}

bool GtkDownloads::refuse_frame_download(WebKitResponsePolicyDecision* decision) const {
  if (!saved_rather_than_shown(decision)) return false;
  // The engine goes on when the window has no scopes or the policy lets frames other than the top
  // level download.
  if (description_.top_level_scopes.empty() ||
      shell::may_start_download({.from_top_level_frame = false}))
    return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void GtkDownloads::expect_own(const char* uri) {
  if (!uri) return;
  // Only the latest few wait for their downloads to start.
  if (own_starts_.size() >= 16) own_starts_.erase(own_starts_.begin());
  own_starts_.emplace_back(uri);
}

bool GtkDownloads::take_message(WebKitUserMessage* message) {
  // Messages with other names return false and are left for other handlers.
  if (g_strcmp0(webkit_user_message_get_name(message), DOWNLOAD_LINK_MESSAGE) != 0) return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // Malformed parameters still count as handled (true) but start nothing.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return true;
  const char* address = nullptr;
  const char* name = nullptr;
  // &s borrows the strings from the variant, which the message holds.
  g_variant_get(parameters, "(&s&s)", &address, &name);
  if (!may_fetch(address)) return true;
  // Only the latest few clicks wait for their downloads to start.
  if (link_names_.size() >= 16) link_names_.erase(link_names_.begin());
  // Kept for on_decide_destination, which uses the link's name; also bounded at 16, oldest first.
  link_names_.emplace_back(address, name);
  expect_own(address);
  webkit_web_view_download_uri(view_, address);
  return true;
}

void GtkDownloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkDownloads*>(data);
  if (webkit_download_get_web_view(download) != self->view_) return;
  auto* transfer = new Transfer;
  // The Transfer lives exactly as long as the download object.
  g_object_set_data_full(G_OBJECT(download), TRANSFER_KEY, transfer,
                         [](gpointer data) { delete static_cast<Transfer*>(data); });
  // Held until on_finished, so the download stays alive while its handlers can still run.
  self->transfers_.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), self);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), self);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  bool own = false;
  // Each own entry is used up by one start, so a second start of the same address counts as own
  // only if it was expected again.
  if (auto known = std::ranges::find(self->own_starts_, uri ? uri : "");
      known != self->own_starts_.end()) {
    own = true;
    self->own_starts_.erase(known);
  }
  // A document's data it hands over by itself, with no origin of its own: the top-level
  // document's go through the window (its links' clicks); the engine does not say which frame
  // started any other, nor whether the user acted.
  auto address = url::Url::parse(uri ? uri : "");
  if (!own && !self->description_.top_level_scopes.empty() && address &&
      address->scheme() == "data" && !shell::may_start_download({.from_top_level_frame = false})) {
    // handed_off is set before the cancel, so on_failed and on_finished stay silent for this
    // download.
    transfer->handed_off = true;
    webkit_download_cancel(download);
    return;
  }
  if (!self->may_fetch(uri)) {
    transfer->handed_off = true;
    webkit_download_cancel(download);
  }
}

gboolean GtkDownloads::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                             gpointer data) {
  auto* self = static_cast<GtkDownloads*>(data);
  auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), TRANSFER_KEY));
  // TRUE answers the signal. A handed-off download gets no destination because it is being
  // cancelled.
  if (!transfer || transfer->handed_off) return TRUE;
  // A redirect may have taken the request elsewhere: the response's address decides once more.
  if (WebKitURIResponse* response = webkit_download_get_response(download);
      response && !self->may_fetch(webkit_uri_response_get_uri(response))) {
    transfer->handed_off = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  // For example, if the engine suggests "a.bin" and the clicked link gave "report.pdf",
  // "report.pdf" is used; an empty link name keeps "a.bin".
  std::string name = suggested ? suggested : "";
  const char* requested = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (auto given = std::ranges::find_if(self->link_names_,
                                        [&](const auto& link) { return link.first == requested; });
      given != self->link_names_.end()) {
    if (!given->second.empty()) name = given->second;
    self->link_names_.erase(given);
  }
  transfer->name = shell::clean_file_name(name);
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The candidate folders, built from the user's download folder (when one is configured) and the
  // home folder, are tried in order; the first where reserve succeeds wins.
  for (const std::string& folder : shell::download_folders(
           configured ? std::optional<std::string_view>(configured) : std::nullopt,
           g_get_home_dir())) {
    transfer->file = reserve(folder, transfer->name);
    if (transfer->file) break;
  }
  // failed is set before the cancel, so on_failed does not report this failure again.
  if (!transfer->file) {
    transfer->failed = true;
    const std::string reason = "no folder to save it in";
    log::warn(DOWNLOADS_TARGET, shell::DOWNLOAD_FAILED_RECORD, transfer->name, reason);
    self->notify(fmt::format(fmt::runtime(shell::DOWNLOAD_FAILED_NOTICE), transfer->name, reason),
                 {});
    webkit_download_cancel(download);
    return TRUE;
  }
  // The notice shows the name actually reserved, which is numbered if the plain name was taken.
  g_autofree char* chosen = g_path_get_basename(transfer->file->path.c_str());
  transfer->name = chosen;
  g_autofree char* uri = g_filename_to_uri(transfer->file->path.c_str(), nullptr, nullptr);
  // The name is ours alone now: the engine replaces the empty file it reserved, nothing else.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  // No file exists yet to show, so the notice has no button.
  self->notify(fmt::format(fmt::runtime(shell::DOWNLOAD_STARTED_NOTICE), transfer->name), {});
  return TRUE;
}

void GtkDownloads::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* self = static_cast<GtkDownloads*>(data);
  auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), TRANSFER_KEY));
  // A handed-off download is not reported here, and a failure already reported, such as no folder
  // found, is not reported twice.
  if (!transfer || transfer->handed_off || transfer->failed) return;
  transfer->failed = true;
  // The reserved file is removed only if it is still the empty one made here.
  if (transfer->file) release(*transfer->file);
  const std::string reason = error ? error->message : "unknown error";
  // The name is still empty when the failure comes before a destination was decided.
  const std::string name =
      transfer->name.empty() ? std::string(shell::FALLBACK_FILE_NAME) : transfer->name;
  log::warn(DOWNLOADS_TARGET, shell::DOWNLOAD_FAILED_RECORD, name, reason);
  self->notify(fmt::format(fmt::runtime(shell::DOWNLOAD_FAILED_NOTICE), name, reason), {});
}

void GtkDownloads::on_finished(WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkDownloads*>(data);
  auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), TRANSFER_KEY));
  // The engine says finished after a failure too.
  if (transfer && !transfer->handed_off && !transfer->failed && transfer->file) {
    log::info(DOWNLOADS_TARGET, shell::DOWNLOAD_SAVED_RECORD,
              webkit_uri_request_get_uri(webkit_download_get_request(download)),
              transfer->file->path);
    // This is the only notice with a file, so it is the only one that shows the button.
    self->notify(fmt::format(fmt::runtime(shell::DOWNLOAD_FINISHED_NOTICE), transfer->name),
                 transfer->file->path);
  }
  g_signal_handlers_disconnect_by_data(download, self);
  // The lookup ensures a download not held here is never unreferenced.
  if (auto held = std::ranges::find(self->transfers_, download); held != self->transfers_.end()) {
    self->transfers_.erase(held);
    g_object_unref(download);
  }
}

void GtkDownloads::notify(const std::string& text, const std::string& shown_file) {
  // One notice at a time: each call replaces the text and the file of the last one.
  shown_file_ = shown_file;
  gtk_label_set_text(GTK_LABEL(notice_text_), text.c_str());
  gtk_widget_set_visible(show_button_, !shown_file_.empty());
  gtk_widget_show(notice_);
}

void GtkDownloads::on_show_clicked(GtkButton*, gpointer data) {
  auto* self = static_cast<GtkDownloads*>(data);
  if (!self->shown_file_.empty()) show_in_folder(self->shown_file_, self->notice_);
}

void GtkDownloads::on_close_clicked(GtkButton*, gpointer data) {
  // Only hides the notice; the next notify shows it again.
  gtk_widget_hide(static_cast<GtkDownloads*>(data)->notice_);
}

}  // namespace kestol::gtk

// The downloads of one window's page area: where each file goes (never over a file that is
// there), which addresses the window fetches at all, and the notice that tells the user.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/window.h"

namespace kestol::gtk {

inline constexpr std::string_view DOWNLOADS_TARGET = "kestol_downloads";

class GtkDownloads {
 public:
  // `description` is the window's own, which outlives this object; its scopes decide which
  // addresses are fetched, and its navigation hook receives the others.
  GtkDownloads(WebKitWebContext* context, WebKitWebView* view,
               const shell::WindowDescription& description);
  ~GtkDownloads();
  GtkDownloads(const GtkDownloads&) = delete;
  GtkDownloads& operator=(const GtkDownloads&) = delete;

  // The page area with the notice laid over its bottom edge, to put into the window.
  GtkWidget* page_area() const { return overlay_; }

  // A top-level response that the page area cannot show is saved instead of being dropped.
  // Answers whether the decision was taken here.
  bool take_response(WebKitResponsePolicyDecision* decision);
  // An embedded frame's response that the engine would save rather than show is dropped: the
  // engine names neither the frame nor the user's act. Answers whether it was one.
  bool refuse_frame_download(WebKitResponsePolicyDecision* decision) const;
  // A click on a link to be downloaded, as the web process tells of it: fetched here when the
  // address stays in the window, else handed off. Answers whether the message was this one.
  bool take_message(WebKitUserMessage* message);

 private:
  struct Transfer;
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);
  static void on_show_clicked(GtkButton*, gpointer self);
  static void on_close_clicked(GtkButton*, gpointer self);

  // Whether the window fetches `uri`; when not, hands it to the navigation hook.
  bool may_fetch(const char* uri) const;
  // Notes a download of `uri` that the top-level document starts.
  void expect_own(const char* uri);
  void notify(const std::string& text, const std::string& shown_file);

  WebKitWebContext* context_;
  WebKitWebView* view_;
  const shell::WindowDescription& description_;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* notice_ = nullptr;
  GtkWidget* notice_text_ = nullptr;
  GtkWidget* show_button_ = nullptr;
  // The file the notice's button shows in its folder.
  std::string shown_file_;
  // The downloads of this page area that have not finished, each held.
  std::vector<WebKitDownload*> transfers_;
  // The names that clicked links give their addresses, for the downloads started for them.
  std::vector<std::pair<std::string, std::string>> link_names_;
  // Addresses of downloads known to come from the top-level document (its responses, its links'
  // clicks), until they start.
  std::vector<std::string> own_starts_;
};

}  // namespace kestol::gtk

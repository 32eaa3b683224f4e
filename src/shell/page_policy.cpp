/*
 * Implements the shell's page decisions as functions of their arguments alone: none keeps state,
 * so a backend may ask them in any order, once per engine event. top_level_may_load and
 * may_show_script_dialog let everything through when there are no scopes, and may_ask_credentials
 * does the same. Origin checks compare strings from url::origin_string, so an empty local origin
 * matches nothing.
 */
#include "shell/page_policy.h"

#include <algorithm>

namespace kestol::shell {

bool top_level_may_load(std::span<const DocumentScope> scopes, const url::Url& address) {
  return scopes.empty() || in_scope(scopes, address);
}

bool may_start_load(ContentRules rules, const url::Url& address, std::string_view local_origin) {
  // Pending and Unavailable are treated alike: only the local origin loads.
  if (rules == ContentRules::Installed) return true;
  return !local_origin.empty() && url::origin_string(address) == local_origin;
}

bool frame_may_show(const url::Url& address, std::string_view local_origin) {
  // A listed scheme is shown whatever its origin; any other, such as file, only under the local
  // origin.
  if (std::ranges::find(FRAME_SCHEMES, address.scheme()) != std::end(FRAME_SCHEMES)) return true;
  return !local_origin.empty() && url::origin_string(address) == local_origin;
}

bool hands_out(const NewWindowRequest& request) {
  return request.from_top_level_frame || request.user_gesture;
}

// Any one of the three is enough.
bool hands_out(const RefusedNavigation& navigation) {
  return navigation.user_gesture || navigation.redirect || navigation.from_app_page;
}

bool handed_to_another_program(const url::Url& address) {
  const std::string_view scheme = address.scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool may_start_download(const DownloadStart& start) {
  return start.from_top_level_frame || (start.user_gesture && start.origin_in_window);
}

// 302 with a Location is not shown; 302 without one, 200 or 304 is.
bool shows_response(int status, bool has_location) {
  const bool followed_status =
      status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return !(followed_status && has_location);
}

bool refused_already(std::optional<std::chrono::steady_clock::duration> since) {
  // No earlier refusal, or a negative duration, never counts; 29 seconds ago still stands, 30 does
  // not.
  return since && *since >= std::chrono::steady_clock::duration::zero() && *since < REFUSAL_MEMORY;
}

bool may_ask_credentials(std::span<const DocumentScope> scopes,
                         const CredentialChallenge& challenge) {
  if (scopes.empty()) return true;
  // Proxy challenges are refused only when scopes exist; the origin must equal a scope's exactly.
  if (challenge.for_proxy) return false;
  return std::ranges::any_of(
      scopes, [&](const DocumentScope& scope) { return scope.origin == challenge.origin; });
}

std::optional<std::string> after_failed_load(const WindowDescription& description,
                                             const url::Url& address, LoadFailure failure,
                                             std::string_view last_shown, bool page_kept) {
  // Superseded and Refused loads leave the window as it is.
  if (failure != LoadFailure::Unreachable) return std::nullopt;
  if (top_level_may_load(description.top_level_scopes, address) && description.on_load_failed) {
    // When the page shown already stands in for this address, it sent the window here itself:
    // loading it again over itself would only go round.
    if (auto instead = description.on_load_failed(address); instead && *instead != last_shown)
      return instead;
  }
  if (page_kept) return std::nullopt;
  // The engine put its error page or a blank area where the page was: never leave the window
  // without its own pages (and with them its title bar).
  if (!last_shown.empty() && last_shown != address.href()) return std::string(last_shown);
  return std::nullopt;
}

Recovery after_engine_loss(EngineLoss loss, bool recovered, bool has_last_shown) {
  // One recovery per page load: a second loss before the next load finishes changes nothing.
  if (recovered) return Recovery::Stay;
  switch (loss) {
    case EngineLoss::PageProcess:
      return has_last_shown ? Recovery::ReloadLastShown : Recovery::Stay;
    case EngineLoss::BrowserProcess: return Recovery::RecreatePageArea;
    case EngineLoss::PageUnresponsive:
    case EngineLoss::Other: return Recovery::Stay;
  }
  return Recovery::Stay;
}

bool may_show_script_dialog(std::span<const DocumentScope> scopes, const url::Url& address) {
  return top_level_may_load(scopes, address);
}

std::optional<CaptionButton> caption_button_at(double x, double y, double width,
                                               const std::optional<LogicalSize>& caption_corner) {
  // No corner, or one of zero width, holds no buttons.
  if (!caption_corner || caption_corner->width <= 0) return std::nullopt;
  const double left = width - caption_corner->width;
  if (y < 0 || y >= caption_corner->height || x < left || x >= width) return std::nullopt;
  // Width 800 and a corner of 120 × 32 give left 680; a press at x 770 gives 90 × 3 / 120 = 2.25,
  // index 2, Close. std::min caps the index at Close.
  const int index = int((x - left) * 3 / caption_corner->width);
  constexpr CaptionButton ORDER[] = {CaptionButton::Minimize, CaptionButton::Maximize,
                                     CaptionButton::Close};
  return ORDER[std::min(index, 2)];
}

bool accepts(PageMessageKind kind, const PageMessageSource& source) {
  // Nothing from an embedded frame is taken, of either kind.
  if (!source.top_level_document) return false;
  return kind == PageMessageKind::BridgeCall || source.shell_channel;
}

bool reply_reaches(std::uint64_t call_document, std::uint64_t current_document) {
  return call_document == current_document;
}

std::optional<BorderEdge> border_edge(double x, double y, double width, double height,
                                      const std::optional<LogicalSize>& caption_corner) {
  // Presses inside the caption corner belong to its buttons and never resize.
  if (caption_corner && y < caption_corner->height && x >= width - caption_corner->width)
    return std::nullopt;
  const bool left = x < BORDER_GRIP, right = x >= width - BORDER_GRIP;
  const bool top = y < BORDER_GRIP, bottom = y >= height - BORDER_GRIP;
  // Corners are checked first, so a press within BORDER_GRIP of two edges, such as (2, 2), grabs
  // the diagonal.
  if (top && left) return BorderEdge::TopLeft;
  if (top && right) return BorderEdge::TopRight;
  if (bottom && left) return BorderEdge::BottomLeft;
  if (bottom && right) return BorderEdge::BottomRight;
  if (top) return BorderEdge::Top;
  if (bottom) return BorderEdge::Bottom;
  if (left) return BorderEdge::Left;
  if (right) return BorderEdge::Right;
  return std::nullopt;
}

EngineFeatures engine_features(bool release_build) {
  EngineFeatures features;
  // A release build keeps every feature off; a development build turns on only these two.
  if (!release_build) {
    features.developer_tools = true;
    features.context_menu = true;
  }
  return features;
}

}  // namespace kestol::shell

// What a page in a shell window may do, decided once for every engine: which documents the
// top-level frame and embedded frames may show, when a request for a new window is handed out,
// whose credential challenge may reach the user, what a failed load or a lost engine process
// turns into, what the page bridge accepts from which document, and which engine features a
// build has. A backend only turns its engine's events into these questions and applies the
// answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/document_scope.h"
#include "shell/window.h"
#include "url/url.h"

namespace kestol::shell {

// Whether the window's top-level frame may load `address`. Without scopes every document may
// load, and the navigation hook decides alone.
bool top_level_may_load(std::span<const DocumentScope> scopes, const url::Url& address);

// Whether an engine that refuses documents by compiled content rules has them in place.
enum class ContentRules {
  // Being looked up or compiled: the window loads nothing yet.
  Pending,
  // The engine applies them before any request of the top-level frame.
  Installed,
  // They could be compiled nowhere: the window cannot tell its own top-level loads from an
  // embedded frame's before their requests leave.
  Unavailable,
};

// Whether a load of `address` may start in a window that decides by content rules in `rules`.
// Rules fail closed: until they are installed, nothing but the local app origin (`local_origin`)
// loads, in whichever frame, and nothing is handed to the navigation hook either (it would hand
// an embedded frame's address to the default browser as if the window had asked).
bool may_start_load(ContentRules rules, const url::Url& address, std::string_view local_origin);

// Where the compiled content rules went, as the warning records say.
inline constexpr std::string_view RULES_NOT_STORED_RECORD =
    "콘텐츠 규칙을 저장하지 못함: {} ({}) — 이번 실행 동안만 임시 폴더에 둔다";
inline constexpr std::string_view RULES_UNAVAILABLE_RECORD =
    "콘텐츠 규칙을 만들지 못함: {} — 앱 페이지 밖의 문서는 열지 않는다";

// The schemes whose documents an embedded frame may show, besides pages under the local app
// origin. Any other scheme (a local file, a scheme the system hands to another program) is
// refused before the frame's request, and nothing is opened for it.
inline constexpr std::string_view FRAME_SCHEMES[] = {"http", "https", "about", "data", "blob"};

// Whether an embedded frame may show `address`; `local_origin` is the local app origin's string.
bool frame_may_show(const url::Url& address, std::string_view local_origin);

// A request for a new window (a script's window.open, a link with a target).
struct NewWindowRequest {
  // Whether the request comes from the top-level document, rather than an embedded frame.
  bool from_top_level_frame = false;
  // Whether the user acted (a click, a key) for it.
  bool user_gesture = false;
};

// Whether the request goes to the window's new-window hook. The top-level document shows only
// the window's own pages; an embedded frame may be anyone's, and gets its request handed out
// only when the user acted for it. Refused requests open nothing.
bool hands_out(const NewWindowRequest& request);

// A top-level navigation the window refuses, whose address would go to the navigation hook (and
// from there to the default browser or mail program).
struct RefusedNavigation {
  // Whether the user acted (a click, a key) for it.
  bool user_gesture = false;
  // Whether it is the next hop of a redirect: the server's answer to a load the window started.
  bool redirect = false;
  // Whether the top-level document shown when it was asked for is the app page under the local
  // app origin, which embeds no frames: it can only be the app page's own (going on to the
  // address its fragment names).
  bool from_app_page = false;
};

// Whether a refused top-level navigation goes to the navigation hook. Neither engine says which
// document asked: an embedded frame may navigate the top-level frame too (top.location, a link or
// form with the target _top), so a navigation the user did not act for is taken as a frame's and
// handed to nothing, as a frame's request for a new window is. A redirect's next hop is the answer
// of a server the window already trusted with the load; the app page has no frames to ask.
bool hands_out(const RefusedNavigation& navigation);

// Whether the navigation hook hands a refused `address` to another program (the default browser
// or mail program): http, https and mailto. It only records any other, whoever asked for it.
bool handed_to_another_program(const url::Url& address);

// A download a document starts.
struct DownloadStart {
  // Whether it is known to come from the top-level document, rather than an embedded frame (or a
  // frame the engine does not name).
  bool from_top_level_frame = false;
  // Whether the user acted (a click, a key) for it.
  bool user_gesture = false;
  // Whether the document that starts it has an origin the window shows itself.
  bool origin_in_window = false;
};

// Whether the download may start at all (where it goes and what is fetched is the downloads'
// own rule): the top-level document shows only the window's own pages; an embedded frame needs
// the user's act and an origin that stays in the window. A download the engine cannot place is
// a frame's, without either.
bool may_start_download(const DownloadStart& start);

// Whether a top-level response with HTTP status `status` (and a Location header when
// `has_location`) may be shown as the document. A redirect the engine answered with its body
// rather than followed is one whose next hop it refused (an address of another scheme, such as
// about:blank or data:): its body is no page of the site, and the page that asked stays.
bool shows_response(int status, bool has_location);

// How long a top-level address the window refused is remembered. A page that asks for it again
// within this time (a refresh or script going round, a page put back that asks once more) is
// turned down at once: nothing is recorded again, and the page is neither reloaded nor put back
// again.
inline constexpr std::chrono::seconds REFUSAL_MEMORY{30};

// Whether a refusal of the same address `since` ago still stands for this one.
bool refused_already(std::optional<std::chrono::steady_clock::duration> since);

// A server's request for credentials.
struct CredentialChallenge {
  // The origin string (scheme "://" host, ":" port only when not the default) that asks.
  std::string origin;
  bool for_proxy = false;
};

// Whether the engine may ask the user for credentials: only for the origins the window shows,
// never for a proxy on their behalf. Without scopes the engine's own rules apply.
bool may_ask_credentials(std::span<const DocumentScope> scopes,
                         const CredentialChallenge& challenge);

// How a top-level load that did not finish ended.
enum class LoadFailure {
  // Another load, or the page, stopped it: nothing to show.
  Superseded,
  // The window's own rules (or the hook) turned it down: the current page stays.
  Refused,
  // No connection, a failed or untrusted handshake, a reset, an answer that is no page.
  Unreachable,
};

// What the window shows after a failed top-level load of `address`. `last_shown` is the address
// of the last document the window showed in scope (empty when none); `page_kept` whether the
// engine still shows that document (rather than an error page or a blank area in its place).
// Answers the address to load, or nothing when the window stays as it is.
std::optional<std::string> after_failed_load(const WindowDescription& description,
                                             const url::Url& address, LoadFailure failure,
                                             std::string_view last_shown, bool page_kept);

// Which engine process ended or stopped answering.
enum class EngineLoss {
  // The process that renders the top-level document (its frames with it).
  PageProcess,
  // The page stopped answering; the engine says so again every few seconds.
  PageUnresponsive,
  // The engine's main process: every page area of it is gone.
  BrowserProcess,
  // Anything the engine brings back by itself (graphics, a frame's process, helpers).
  Other,
};

enum class Recovery {
  // Nothing to do: the page stays as it is (or as the engine brings it back).
  Stay,
  // Load the last document shown again.
  ReloadLastShown,
  // Make the page area anew (and load the last document shown, or the first page).
  RecreatePageArea,
};

// What a window does once it has lost `loss`. `recovered` tells whether it recovered once
// already since its last page finished loading: a page that takes the engine down again stays
// gone, rather than going round. `has_last_shown` whether it ever showed a document.
Recovery after_engine_loss(EngineLoss loss, bool recovered, bool has_last_shown);

// Whether an alert, confirm or prompt of the document at `address` may reach the user: only
// documents the window shows in scope (any document when there are no scopes). Others are
// dismissed as if the user had cancelled them.
bool may_show_script_dialog(std::span<const DocumentScope> scopes, const url::Url& address);

// Whether an embedded frame whose document has the origin `frame_origin` may show an alert,
// confirm or prompt in a window whose top-level document has `top_origin` (both as the engine
// serialises a document's origin, "null" for an opaque one): only a frame of the top-level
// document's own origin speaks with the window's voice. Others' dialogs are dismissed unseen (an
// alert returns, a confirm answers false, a prompt null).
// (Defined here: the web process extension decides it in each web process.)
inline bool frame_may_show_script_dialog(std::string_view frame_origin,
                                         std::string_view top_origin) {
  return !frame_origin.empty() && frame_origin != "null" && frame_origin == top_origin;
}

// The buttons of the window's own script dialogs, titled with the window's title (the program's
// name), never with an address.
inline constexpr std::string_view SCRIPT_DIALOG_OK = "확인";
inline constexpr std::string_view SCRIPT_DIALOG_CANCEL = "취소";

// The caption buttons drawn at the right end of the title bar, in their order there.
enum class CaptionButton { Minimize, Maximize, Close };

// Which caption button a press at (`x`, `y`) of a page area `width` wide falls on: the buttons
// share `caption_corner` (top-right) in equal widths. A window carries them out itself while its
// page cannot (waiting on a dialog of its own).
std::optional<CaptionButton> caption_button_at(double x, double y, double width,
                                               const std::optional<LogicalSize>& caption_corner);

// The messages a page area receives from documents.
enum class PageMessageKind {
  // A page bridge call, checked by the permission sets against the top-level document.
  BridgeCall,
  // A message of a service's own script.
  Internal,
};

// Where a message came from.
struct PageMessageSource {
  bool top_level_document = false;
  // Whether it came on the shell's own channel, which no page script can reach (on an engine
  // where scripts share the page's world, a channel sealed with a secret the page never sees).
  bool shell_channel = false;
};

// Whether the page area takes the message at all: bridge calls only from the top-level
// document, internal messages only from the shell's own channel there.
bool accepts(PageMessageKind kind, const PageMessageSource& source);

// Whether a bridge reply made for a call of document `call_document` may be delivered now that
// the top-level frame shows document `current_document` (numbers the page area gives each new
// document): a late reply never settles a call of the next document.
bool reply_reaches(std::uint64_t call_document, std::uint64_t current_document);

// The engine's own features that a page area offers.
struct EngineFeatures {
  bool developer_tools = false;     // the inspector, its keys and the "Inspect" item
  bool context_menu = false;        // the engine's own context menu
  bool browser_keys = false;        // find, print, reload, zoom and inspector keys of a browser
  bool zoom = false;                // zooming by keys, wheel or pinch
  bool status_bar = false;          // the link address shown at the bottom corner
  bool file_drops = false;          // a file dropped on the page opens it in the window
  bool error_pages = false;         // the engine's own error pages for failed loads
  bool permission_prompts = false;  // camera, location, notifications and the like
};

// The band along a window's edges, inside the page area of a window without the system title
// bar, where a press of the primary button resizes the window rather than reaching the page.
inline constexpr int BORDER_GRIP = 5;

enum class BorderEdge { Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };

// Which border a press at (`x`, `y`) in a page area of `width` × `height` grabs (all in the same
// unit), if any. The caption buttons reach the window's top and right edges inside
// `caption_corner` (top-right): a press there is theirs.
std::optional<BorderEdge> border_edge(double x, double y, double width, double height,
                                      const std::optional<LogicalSize>& caption_corner);

// The features of a build: a release build has none of them; a development build keeps the
// developer tools and the context menu (which holds "Inspect").
EngineFeatures engine_features(bool release_build);

#ifdef NDEBUG
inline constexpr bool RELEASE_BUILD = true;
#else
inline constexpr bool RELEASE_BUILD = false;
#endif

}  // namespace kestol::shell

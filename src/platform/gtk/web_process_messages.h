// What the web process extension and the window say to each other.
#pragma once

namespace kestol::gtk {

// The engine refused a page the local file whose address is the message's one string.
inline constexpr const char* LOCAL_LOAD_REFUSED_MESSAGE = "kestol.local-load-refused";

// The folder beside the executable that the engine loads the web process extension from.
inline constexpr const char* WEB_PROCESS_FOLDER = "web-process";

// The script world that only the shell's own scripts run in; pages cannot reach it.
inline constexpr const char* SHELL_WORLD = "kestol";

// The object the extension puts on the shell world's window object of each top-level document
// (never of an embedded frame). Its functions carry the shell's messages to the window:
//   call(command, done)             a page bridge call; the window's answer comes back later,
//                                   as done(true, the value's JSON) or done(false, error text)
//   internal(text)                  a message of a service's own script
//   newWindow(address)              the document asked for a new window
//   download(address, name)         a click on a link to be downloaded, with the name it gives
//   focus(topLevelFocused)          the top-level document gained or lost the focus
//   refresh(address)                the document holds a refresh to the address
inline constexpr const char* SHELL_CHANNEL = "__kestolShell";

// A page bridge call: the command's UTF-8 bytes ("ay", NUL characters included). The reply's
// parameters are "(bs)": whether the call succeeded, then the value as JSON or the error text.
inline constexpr const char* BRIDGE_CALL_MESSAGE = "kestol.bridge-call";
inline constexpr const char* BRIDGE_REPLY_MESSAGE = "kestol.bridge-reply";
// A service script's message ("s": the JSON text [channel, message]).
inline constexpr const char* INTERNAL_MESSAGE = "kestol.internal";
// A new window the top-level document asked for ("s": its address).
inline constexpr const char* NEW_WINDOW_MESSAGE = "kestol.new-window";
// A link to be downloaded that the top-level document's user clicked ("(ss)": its address and
// the name the link gives, empty when none).
inline constexpr const char* DOWNLOAD_LINK_MESSAGE = "kestol.download-link";

// An address the top-level document is to refresh to, once it has loaded ("s").
inline constexpr const char* REFRESH_MESSAGE = "kestol.refresh";

// Whether the top-level document has the focus itself ("b"), rather than an embedded frame or
// another window: sent on every change, and at the start of each top-level document.
inline constexpr const char* FOCUS_MESSAGE = "kestol.focus";
// From the window: answered (with an empty message of the same name) once the web process has
// handled everything the window sent it before, the engine's request to close the page included.
inline constexpr const char* CLOSE_CHECK_MESSAGE = "kestol.close-check";

}  // namespace kestol::gtk

// What the web process extension and the window say to each other.
#pragma once

namespace kestol::gtk {

// The engine refused a page the local file whose address is the message's one string.
inline constexpr const char* LOCAL_LOAD_REFUSED_MESSAGE = "kestol.local-load-refused";

// The folder beside the executable that the engine loads the web process extension from.
inline constexpr const char* WEB_PROCESS_FOLDER = "web-process";

}  // namespace kestol::gtk

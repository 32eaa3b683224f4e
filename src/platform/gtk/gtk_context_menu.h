// The page area's context menu on GTK: the engine's menu cut down to what the shared decision
// keeps (src/shell/context_menu.h).
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace kestol::gtk {

inline constexpr std::string_view PAGE_TARGET = "kestol_page";

// A handler of the web view's "context-menu" signal: answers TRUE (no menu) when nothing is left.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                           gpointer);

}  // namespace kestol::gtk

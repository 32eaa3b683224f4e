#pragma once

#include <string_view>

namespace kestol::gtk {

// The custom scheme that serves the embedded pages. WebKitGTK serves no made-up http host, so
// the local app origin is "kestol://localhost" here.
inline constexpr std::string_view LOCAL_SCHEME = "kestol";
inline constexpr std::string_view LOCAL_HOST = "localhost";
inline constexpr std::string_view LOCAL_APP_ORIGIN = "kestol://localhost";

}  // namespace kestol::gtk

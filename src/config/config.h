// Everything the program knows about itself before it runs. Nothing here is read from the
// command line, the environment or a file: the values are compiled in.
#pragma once

#include <string_view>

namespace kestol::config {

// Identity.
inline constexpr std::string_view PRODUCT_NAME = "케스톨";
inline constexpr std::string_view MAIN_EXECUTABLE_NAME = "kestol";
inline constexpr std::string_view IDENTIFIER = "com.kestol.desktop";
inline constexpr std::string_view PACKAGE_NAME = "kestol-desktop";
inline constexpr std::string_view PACKAGE_DESCRIPTION =
    "케스톨 데스크톱 — 「내 기록」 웹을 감싼 창";

// The web application and how the window's top is drawn.
inline constexpr std::string_view START_PATH = "/dashboard";
inline constexpr std::string_view FRAME_MODE = "windows-overlay";

// Updater settings that are the same for every build.
inline constexpr std::string_view UPDATE_WINDOWS_INSTALL_MODE = "quiet";

// The running version: the project's version (CMakeLists.txt), the same text as the
// executable's version block. Defined with the build's settings, so that a test build of
// another version recompiles only them.
extern const std::string_view VERSION;

// Values a packager sets at configure time (KESTOL_WEB_ORIGIN, KESTOL_UPDATE_ENDPOINT,
// KESTOL_UPDATE_PUBKEY, KESTOL_BUNDLE_TYPE). Each program links one definition of them.
extern const std::string_view WEB_ORIGIN;
extern const std::string_view UPDATE_ENDPOINT;
extern const std::string_view UPDATE_PUBKEY;
extern const std::string_view BUNDLE_TYPE;
// Whether diagnostic records go to standard error (KESTOL_LOG_STDERR); off as shipped.
extern const bool LOG_TO_STDERR;

}  // namespace kestol::config

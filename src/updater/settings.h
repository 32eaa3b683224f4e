// What the updater is told before it runs: the feed endpoints, the release public key, the
// switches of the transport and the verification, and the facts of the build it serves. The
// program makes them from its build-time configuration; the release tool and the tests make
// their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/error.h"

namespace kestol::updater {

// How a Windows installer is run: with its basic interface, silently, or with progress only.
enum class WindowsInstallMode { BasicUi, Quiet, Passive };

// "basicUi", "quiet" or "passive"; anything else gives nothing.
std::optional<WindowsInstallMode> parse_windows_install_mode(std::string_view text);

struct Header {
  std::string name;
  std::string value;
};

inline constexpr std::chrono::milliseconds DEFAULT_CONNECT_TIMEOUT{30'000};
inline constexpr std::chrono::milliseconds DEFAULT_STALL_TIMEOUT{60'000};
inline constexpr std::uint64_t MAX_FEED_BYTES = 1024 * 1024;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 1024 * 1024 * 1024;

// What every request of the updater is sent with.
struct TransportSettings {
  std::vector<Header> headers;                       // extra request headers
  std::optional<std::chrono::milliseconds> timeout;  // none: no limit on a whole request
  // A connection (TCP and TLS) not made within this fails.
  std::chrono::milliseconds connect_timeout = DEFAULT_CONNECT_TIMEOUT;
  // A request during which no byte arrives for this long fails, whether the server has not
  // answered yet or stopped in the middle of a body; a slow transfer that keeps moving is
  // never cut.
  std::chrono::milliseconds stall_timeout = DEFAULT_STALL_TIMEOUT;
  // The most a feed document and a package may hold; a larger one is refused.
  std::uint64_t max_feed_bytes = MAX_FEED_BYTES;
  std::uint64_t max_package_bytes = MAX_PACKAGE_BYTES;
  std::optional<std::string> proxy;  // none: the HTTP client's own choice
  // A PEM file of certificates trusted in addition to the system's (the release tool and the
  // tests; the program itself trusts only the system's store).
  std::string ca_file;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

struct VerifySettings {
  std::string pubkey;  // base64 of a minisign public-key file
  bool require_signed_version = false;
};

// What installing a staged update at exit needs besides the package.
struct InstallSettings {
  WindowsInstallMode windows_install_mode = WindowsInstallMode::Passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> program_args;  // the program's own arguments, without its path
  bool relaunch = true;
  std::function<void()> before_exit;  // the shell's clean-up, run just before the installer starts
};

// The build the updater serves; picks the feed's package.
struct BuildFacts {
  std::string current_version;
  std::string target;        // "linux", "windows", "macos"
  std::string arch;          // "x86_64", "aarch64", ...
  std::string package_kind;  // "deb", "rpm", "appimage", "msi", "nsis" or "unknown"
};

struct Settings {
  std::vector<std::string> endpoints;
  VerifySettings verify;
  InstallSettings install;
  TransportSettings transport;
  bool allow_downgrades = false;
  BuildFacts build;
  std::string app_name;
};

// The operating system and processor this code was compiled for.
std::string_view build_target();
std::string_view build_arch();

// The installer kinds a build can be packaged as, and the same as one line: "deb, rpm, ...".
inline constexpr std::string_view PACKAGE_KINDS[] = {"deb", "rpm", "appimage", "msi", "nsis"};
std::string package_kinds_text();

// The package kind named by a build's packaging marker: one of PACKAGE_KINDS, or "unknown" for a
// build that names none (an empty marker). Any other word is refused with the list of kinds.
std::expected<std::string_view, Error> package_kind(std::string_view marker);

// Refuses endpoints that are not https (unless insecure transport is allowed) or not addresses.
std::expected<void, Error> check_settings(const Settings& settings);

// The settings of this build, from its compiled-in configuration, already checked.
std::expected<Settings, Error> settings_from_config();

}  // namespace kestol::updater

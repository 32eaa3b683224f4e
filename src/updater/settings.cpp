/*
 * Parses the Windows install mode, names the compile target and processor, and maps a packaging
 * marker to a package kind. It also checks that each configured endpoint is an https address,
 * unless insecure transport is allowed.
 */
#include "updater/settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "url/url.h"

namespace kestol::updater {
namespace {

constexpr std::string_view INSECURE_ENDPOINT =
    "The configured updater endpoint must use a secure protocol like `https`.";
constexpr std::string_view UNKNOWN_PACKAGE_KIND = "'{}' is not a package kind; the kinds are {}";
constexpr std::string_view INVALID_ENDPOINT = "invalid updater endpoint `{}`: {}";

}  // namespace

std::optional<WindowsInstallMode> parse_windows_install_mode(std::string_view text) {
  if (text == "basicUi") return WindowsInstallMode::BasicUi;
  if (text == "quiet") return WindowsInstallMode::Quiet;
  if (text == "passive") return WindowsInstallMode::Passive;
  return std::nullopt;
}

// __ANDROID__ is tested before __linux__ because Android builds define both.
std::string_view build_target() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__ANDROID__)
  return "android";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

// Only the 64-bit RISC-V width gets a name; other widths fall through to "unknown".
std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__) || defined(_M_ARM)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string package_kinds_text() { return fmt::format("{}", fmt::join(PACKAGE_KINDS, ", ")); }

std::expected<std::string_view, Error> package_kind(std::string_view marker) {
  // An empty marker is not refused. A match returns the PACKAGE_KINDS entry rather than the
  // caller's view, so the answer outlives the marker.
  if (marker.empty()) return "unknown";
  for (std::string_view kind : PACKAGE_KINDS) {
    if (marker == kind) return kind;
  }
  return std::unexpected(Error{fmt::format(UNKNOWN_PACKAGE_KIND, marker, package_kinds_text())});
}

std::expected<void, Error> check_settings(const Settings& settings) {
  // The first endpoint that fails to parse or is not https stops the check; an empty endpoint list
  // passes.
  for (const std::string& endpoint : settings.endpoints) {
    auto address = url::Url::parse(endpoint);
    if (!address) {
      return std::unexpected(
          Error{fmt::format(INVALID_ENDPOINT, endpoint, address.error().message)});
    }
    if (address->scheme() != "https" && !settings.transport.dangerous_insecure_transport_protocol) {
      return std::unexpected(Error{std::string(INSECURE_ENDPOINT)});
    }
  }
  return {};
}

}  // namespace kestol::updater

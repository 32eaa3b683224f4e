// Systems other than Windows start no installer: their builds are updated by the system's
// package manager, so a staged package ends in a warning and a normal exit.
#include "updater/installer_launch.h"

namespace kestol::updater {

bool installers_supported() { return false; }

std::optional<std::string> system_root() { return std::nullopt; }

std::expected<void, Error> start_installer(const std::string&, const std::string&) {
  return std::unexpected(Error{std::string(INSTALLERS_UNSUPPORTED)});
}

}  // namespace kestol::updater

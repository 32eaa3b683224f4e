// Kept apart from settings.cpp: only programs that link a build's configuration call it.
#include "config/config.h"
#include "system/system.h"
#include "updater/settings.h"

namespace kestol::updater {

// Fills the updater's settings from the build's configuration constants, then runs check_settings
// over the finished whole.
std::expected<Settings, Error> settings_from_config() {
  Settings settings;
  settings.endpoints = {std::string(config::UPDATE_ENDPOINT)};
  settings.verify.pubkey = std::string(config::UPDATE_PUBKEY);
  // A mode text that does not parse falls back to Passive.
  settings.install.windows_install_mode =
      parse_windows_install_mode(config::UPDATE_WINDOWS_INSTALL_MODE)
          .value_or(WindowsInstallMode::Passive);
  auto kind = package_kind(config::BUNDLE_TYPE);
  // An unrecognised BUNDLE_TYPE fails the whole call.
  if (!kind) return std::unexpected(kind.error());
  settings.build = BuildFacts{
      .current_version = std::string(config::VERSION),
      .target = std::string(build_target()),
      .arch = std::string(build_arch()),
      .package_kind = std::string(*kind),
  };
  // The arguments here exclude the program's own path.
  settings.install.program_args = system::program_arguments();
  settings.app_name = std::string(config::PRODUCT_NAME);
  if (auto checked = check_settings(settings); !checked) return std::unexpected(checked.error());
  return settings;
}

}  // namespace kestol::updater

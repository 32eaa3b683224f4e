/*
 * Assembles the shell's services and state, turns the build-time configuration into a shell
 * configuration, builds the app and runs it. Any failure in configuring or building is printed to
 * standard error, and the process ends with status 101. Clicked links reach the navigation rules
 * through open_clicked_link.
 */
#include "lib/run.h"

#include <fmt/format.h>

#include <cstdio>

#include "capabilities.h"
#include "config/config.h"
#include "icons.h"
#include "lib/addresses.h"
#include "lib/hand_off.h"
#include "lib/install_step.h"
#include "lib/main_window.h"
#include "lib/navigation.h"
#include "lib/pending_update.h"
#include "lib/update_task.h"
#include "log/log.h"
#include "page_scripts/page_scripts.h"
#include "shell/opener.h"
#include "single_instance/service.h"
#include "window_state/service.h"

namespace kestol {
namespace {

constexpr std::string_view START_FAILED = "케스톨 데스크톱을 띄우지 못했다";

// The build-time configuration as the shell takes it: the embedded page, the permission sets
// and the icons.
shell::Result<shell::Config> shell_config() {
  auto web_origin = parse_web_origin(config::WEB_ORIGIN);
  // A failed origin or permission parse returns at once, so the build is never attempted.
  if (!web_origin) return shell::fail(web_origin.error());
  auto permissions = shell::Permissions::parse(assets::permission_sets, *web_origin);
  if (!permissions) return std::unexpected(permissions.error());
  // The single embedded asset, which also serves as the default path.
  shell::AssetTable pages({{"/index.html", {page_scripts::app_page(), "text/html"}}},
                          "/index.html");
  return shell::Config{std::string(config::IDENTIFIER),
                       std::move(pages),
                       std::move(*permissions),
                       {assets::icon_16, assets::icon_24, assets::icon_32, assets::icon_48,
                        assets::icon_64, assets::icon_128, assets::icon_256}};
}

void open_clicked_link(shell::AppHandle& app, std::string_view address) {
  // An address that cannot be parsed is dropped without a record.
  if (auto parsed = url::Url::parse(address)) open_externally(app, *parsed);
}

}  // namespace

int run() {
  // Set before any service or thread exists, as set_sink requires.
  if (config::LOG_TO_STDERR) log::set_sink(log::stderr_sink());

  shell::Builder assembly;
  // The single-instance service comes first, so that a later copy hands over and ends before
  // anything else is set up.
  assembly.service(single_instance::make_service(bring_main_window_forward));
  assembly.service(std::make_unique<shell::Opener>(open_clicked_link));
  assembly.service(std::make_unique<UpdaterService>());
  // Must be registered: update_task throws when it cannot find this state.
  assembly.manage<PendingUpdate>();
  assembly.service(std::make_unique<window_state::WindowStateService>(
      std::string(config::IDENTIFIER), window_state::TRACKED));
  assembly.setup(setup);

  auto config = shell_config();
  // A configuration error is wrapped as an App result, so both failures share one error path.
  auto app = config ? assembly.build(std::move(*config))
                    : shell::Result<shell::App>(std::unexpected(config.error()));
  if (!app) {
    // Written directly rather than logged, since usually no log sink is attached.
    std::fputs(fmt::format("{}: {}\n", START_FAILED, app.error().message).c_str(), stderr);
    return 101;
  }
  return app->run(install_step);
}

}  // namespace kestol

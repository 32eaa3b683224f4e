#include "lib/update_task.h"

#include <fmt/format.h>

#include <stdexcept>

#include "lib/pending_update.h"
#include "log/log.h"
#include "updater/installer_launch.h"
#include "updater/log_target.h"
#include "updater/updater.h"

namespace kestol {

using log::PROGRAM_TARGET;

shell::Result<> UpdaterService::setup(shell::AppHandle&) {
  if (auto settings = updater::settings_from_config(); !settings)
    return shell::fail(settings.error().message);
  return {};
}

void update_task(shell::AppHandle app, std::stop_token stop,
                 std::expected<updater::Settings, updater::Error> settings,
                 std::shared_ptr<StartGate> gate) {
  updater::CancelToken cancel;
  std::stop_callback cancel_on_stop(stop, [cancel] { cancel.cancel(); });
  // A transfer cut short because the application is ending is not a failure worth a record.
  auto give_up = [&](std::string_view text, const updater::Error& error) {
    if (!stop.stop_requested()) log::warn(PROGRAM_TARGET, fmt::runtime(text), error.message);
  };

  if (!settings) return give_up(UPDATE_CHECK_FAILED, settings.error());
  const UpdateAction action =
      update_action(settings->build.package_kind, updater::installers_supported());
  auto updater = updater::obtain(std::move(*settings));
  if (!updater) return give_up(UPDATE_CHECK_FAILED, updater.error());
  // Nothing is recorded for an exit that comes first: the task was cut short, as in a transfer.
  if (gate && !gate->wait(stop, FIRST_PAGE_WAIT, AFTER_FIRST_PAGE)) return;
  // What an earlier update left in the temporary folder: its download, if it could not go when
  // its installer started, and the folder its installer ran from.
  updater->remove_earlier_update_folders();
  auto found = updater->check(cancel);
  if (!found) return give_up(UPDATE_CHECK_FAILED, found.error());
  if (!*found) return;
  updater::UpdateDescriptor& update = **found;

  if (action == UpdateAction::RecordOnly) {
    log::info(PROGRAM_TARGET, UPDATE_FOR_PACKAGE_MANAGER, update.version, update.current_version);
    return;
  }
  log::info(PROGRAM_TARGET, UPDATE_DOWNLOADING, update.version, update.current_version);
  auto staged = updater->download(update, {}, {}, cancel);
  if (!staged) return give_up(UPDATE_DOWNLOAD_FAILED, staged.error());

  auto* pending = app.state<PendingUpdate>();
  if (!pending) throw std::logic_error("managed state kestol::PendingUpdate is not registered");
  if (auto stored = pending->stage(std::move(*staged)); !stored)
    throw std::runtime_error(stored.error());
  log::debug(updater::LOG_TARGET, UPDATE_STAGED_RECORD, update.version);
}

}  // namespace kestol

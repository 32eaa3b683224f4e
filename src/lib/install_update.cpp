// Kept apart from install_step.cpp, which needs the running shell: the Windows test programs
// run this part on its own.
#include <optional>
#include <utility>

#include "lib/install_step.h"
#include "log/log.h"
#include "system/path.h"
#include "updater/install.h"

namespace kestol {

void install_pending_update(PendingUpdate& pending, const std::function<void()>& before_exit) {
  auto taken = pending.take();
  if (!taken || !*taken) return;
  updater::StagedUpdate staged = std::move(**taken);

  auto installed = staged.verify();
  if (installed) {
    updater::UpdateDescriptor update = staged.descriptor();
    update.install.before_exit = before_exit;
    // The installer starts from a working folder of its own, and the process ends without
    // destroying `staged`: the download is removed as soon as the installer stands there. What
    // cannot be removed now (a file that another process holds open) goes at a later start.
    installed = updater::install(staged.package_path(), update, [&staged] {
      const system::Path folder = staged.folder();
      if (!staged.remove_files())
        log::warn(log::PROGRAM_TARGET, UPDATE_DOWNLOAD_STAYS, updater::utf8(folder));
    });
  }
  if (!installed) log::warn(log::PROGRAM_TARGET, UPDATE_INSTALL_FAILED, installed.error().message);
}

}  // namespace kestol

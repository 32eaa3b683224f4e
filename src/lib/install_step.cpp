/*
 * Runs the pending-update installation when the shell reports exit; every other event returns at
 * once.
 */
#include "lib/install_step.h"

#include <cstdio>
#include <cstdlib>
#include <variant>

namespace kestol {

void install_step(shell::AppHandle& app, const shell::Event& event) {
  if (!std::holds_alternative<shell::Exit>(event)) return;
  auto* pending = app.state<PendingUpdate>();
  // Without the registered state there is nothing to take the update from, so the process aborts.
  if (pending == nullptr) {
    std::fputs("managed state kestol::PendingUpdate is not registered\n", stderr);
    std::abort();
  }
  install_pending_update(*pending, [app] { app.clean_up_before_exit(); });
}

}  // namespace kestol

// `PendingUpdate`: the managed state that carries a verified update (its descriptor and its
// package file, see `updater::StagedUpdate`) from the update task to the exit, behind one lock
// that remembers when a holder failed while holding it. An update replaced or never taken out
// is removed from disk with the state.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "updater/updater.h"

namespace kestol {

inline constexpr std::string_view PENDING_UPDATE_POISONED =
    "업데이트 잠금이 깨졌다: a holder of the lock failed while holding it";

class PendingUpdate {
 public:
  // Replaces what is staged (discarding an earlier update).
  std::expected<void, std::string> stage(updater::StagedUpdate update) {
    return with_lock([&](std::optional<updater::StagedUpdate>& slot) { slot = std::move(update); });
  }

  // Takes the staged update out and leaves nothing staged.
  std::expected<std::optional<updater::StagedUpdate>, std::string> take() {
    std::optional<updater::StagedUpdate> taken;
    auto done = with_lock([&](std::optional<updater::StagedUpdate>& slot) {
      taken = std::move(slot);
      slot.reset();
    });
    if (!done) return std::unexpected(done.error());
    return taken;
  }

  // Runs `work` on the slot under the lock. A failure that escapes `work` poisons the lock:
  // from then on every attempt reports it and nothing more is staged or taken.
  template <typename F>
  std::expected<void, std::string> with_lock(F&& work) {
    std::lock_guard guard(lock_);
    if (poisoned_) return std::unexpected(std::string(PENDING_UPDATE_POISONED));
    try {
      work(slot_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return {};
  }

 private:
  std::mutex lock_;
  bool poisoned_ = false;
  std::optional<updater::StagedUpdate> slot_;
};

}  // namespace kestol

// The single-instance service on a POSIX system, over the rendezvous of rendezvous.h. Hand-offs
// arrive on the rendezvous's own thread, in batches, and are run on the main thread; each sender
// gets its answer once the callback has returned there for every hand-off of its batch.
#include <fmt/ranges.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "log/log.h"
#include "single_instance/rendezvous.h"
#include "single_instance/service.h"
#include "system/system.h"

namespace kestol::single_instance {
namespace {

// Set once the posted hand-offs have run on the main thread, or were dropped unrun because the
// event loop has ended.
class Completion {
 public:
  void finish() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    changed_.notify_all();
  }
  void wait(std::stop_token stop) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, stop, [&] { return done_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable_any changed_;
  bool done_ = false;
};

// Finishes its completion when the last copy of the posted work is gone, run or not.
struct FinishOnDrop {
  std::shared_ptr<Completion> completion;
  ~FinishOnDrop() { completion->finish(); }
};

// The claim a launcher kept open across its exec of this program, as INHERITED_CLAIM names it.
// The variable is removed at once, so that no process this one starts finds it.
std::optional<std::string> take_inherited_claim() {
  const char* value = std::getenv(INHERITED_CLAIM);
  if (value == nullptr) return std::nullopt;
  std::string inherited(value);
  ::unsetenv(INHERITED_CLAIM);
  return inherited;
}

class PosixSingleInstance final : public shell::Service {
 public:
  explicit PosixSingleInstance(HandOffCallback callback)
      : callback_(std::move(callback)), inherited_(take_inherited_claim()) {}

  // Before the display and the engine: a later copy hands over and ends here, and the first copy
  // opens its socket, so that a later copy started while this one is still starting finds it
  // and waits for the answer. Started by the launcher, this copy takes over the launcher's claim
  // instead: the launcher has already met the other copies.
  shell::Result<> before_platform(std::string_view identifier) override {
    Names names = single_instance::names(identifier);
    // Without a rendezvous this copy runs on its own, as a first copy would.
    auto folder = rendezvous_folder(identifier, system::temp_dir());
    if (!folder) {
      log::warn(LOG_TARGET, "single_instance cannot meet other copies: {}", folder.error());
      return {};
    }
    if (inherited_) {
      auto adopted = adopt_claim(*folder, names, *inherited_);
      if (adopted) {
        claim_ = std::move(*adopted);
        return {};
      }
      log::warn(LOG_TARGET, "single_instance does not take over the launcher's claim: {}",
                adopted.error());
    }
    auto claimed = claim(*folder, names);
    if (!claimed) {
      log::warn(LOG_TARGET, "single_instance cannot meet other copies: {}", claimed.error());
      return {};
    }
    if (std::holds_alternative<AlreadyRunning>(*claimed)) {
      // Nothing of the platform is open yet, so there is nothing else to clean up.
      hand_over(*folder, names);
      shell::end_process(0);
    }
    claim_ = std::move(std::get<std::unique_ptr<Claim>>(*claimed));
    if (auto listening = claim_->listen(); !listening)
      log::warn(LOG_TARGET, "single_instance cannot take hand-offs: {}", listening.error());
    return {};
  }

  // Answers the hand-offs, those that have waited since before_platform first, once the shell
  // can run them on the main thread.
  shell::Result<> setup(shell::AppHandle& app) override {
    if (!claim_ || !claim_->listening()) return {};
    claim_->serve([app, callback = callback_](std::vector<Handoff> batch, std::stop_token stop) {
      for (const Handoff& handoff : batch)
        log::debug(LOG_TARGET, RECEIVED, handoff.working_folder, handoff.arguments);
      // One trip to the main thread for the whole batch: under a burst of later copies, each
      // trip waits for the main thread to be scheduled among them.
      auto completion = std::make_shared<Completion>();
      app.post([callback, batch = std::move(batch),
                done = std::make_shared<FinishOnDrop>(completion)](shell::AppHandle& app) mutable {
        for (Handoff& handoff : batch)
          callback(app, std::move(handoff.arguments), std::move(handoff.working_folder),
                   std::move(handoff.startup));
      });
      completion->wait(stop);
    });
    return {};
  }

 private:
  HandOffCallback callback_;
  std::optional<std::string> inherited_;
  std::unique_ptr<Claim> claim_;
};

}  // namespace

std::unique_ptr<shell::Service> make_service(HandOffCallback callback) {
  return std::make_unique<PosixSingleInstance>(std::move(callback));
}

}  // namespace kestol::single_instance

// The single-instance service on Windows, over the mutex and receiving window of
// single_instance.h. Hand-offs arrive in the window procedure, on the main thread.
#include <fmt/ranges.h>

#include <optional>

#include "log/log.h"
#include "platform/win32/single_instance.h"
#include "single_instance/service.h"

namespace kestol::single_instance {
namespace {

class Win32SingleInstance final : public shell::Service {
 public:
  explicit Win32SingleInstance(HandOffCallback callback) : callback_(std::move(callback)) {}

  // Before the engine is loaded: a later copy hands over and ends here, and the first copy makes
  // its receiving window right after the mutex, so that a later copy started while this one is
  // still starting finds it.
  shell::Result<> before_platform(std::string_view identifier) override {
    Names names = single_instance::names(identifier);
    auto claimed = win32::claim_single_instance(
        names, [this](Handoff handoff) { receive(std::move(handoff)); });
    if (std::holds_alternative<win32::OtherCopyRuns>(claimed)) {
      // Nothing of the platform is open yet, so there is nothing else to clean up.
      win32::hand_over_to_running_copy(names);
      shell::end_process(0);
    }
    hold_ = std::move(std::get<std::unique_ptr<win32::SingleInstanceHold>>(claimed));
    return {};
  }

  shell::Result<> setup(shell::AppHandle& app) override {
    app_ = app;
    return {};
  }

 private:
  // The engine's start pumps messages on this thread, so a hand-off can arrive before setup:
  // there is no window to bring forward then, and it has no effect.
  void receive(Handoff handoff) {
    log::debug(LOG_TARGET, RECEIVED, handoff.working_folder, handoff.arguments);
    if (app_)
      callback_(*app_, std::move(handoff.arguments), std::move(handoff.working_folder),
                std::move(handoff.startup));
  }

  HandOffCallback callback_;
  std::optional<shell::AppHandle> app_;
  // Last, so that the receiving window, which calls back into this object, goes first.
  std::unique_ptr<win32::SingleInstanceHold> hold_;
};

}  // namespace

std::unique_ptr<shell::Service> make_service(HandOffCallback callback) {
  return std::make_unique<Win32SingleInstance>(std::move(callback));
}

}  // namespace kestol::single_instance

// The single-instance service on Windows, over the mutex and receiving window of
// single_instance.h. Hand-offs arrive in the window procedure, on the main thread.
#include <fmt/ranges.h>

#include "log/log.h"
#include "platform/win32/single_instance.h"
#include "single_instance/service.h"

namespace kestol::single_instance {
namespace {

class Win32SingleInstance final : public shell::Service {
 public:
  explicit Win32SingleInstance(HandOffCallback callback) : callback_(std::move(callback)) {}

  shell::Result<> setup(shell::AppHandle& app) override {
    Names names = single_instance::names(app.identifier());
    auto claimed =
        win32::claim_single_instance(names, [app, callback = callback_](Handoff handoff) mutable {
          log::debug(LOG_TARGET, RECEIVED, handoff.working_folder, handoff.arguments);
          callback(app, std::move(handoff.arguments), std::move(handoff.working_folder));
        });
    if (std::holds_alternative<win32::OtherCopyRuns>(claimed)) {
      win32::hand_over_to_running_copy(names);
      app.end_process(0);
    }
    hold_ = std::move(std::get<std::unique_ptr<win32::SingleInstanceHold>>(claimed));
    return {};
  }

 private:
  HandOffCallback callback_;
  std::unique_ptr<win32::SingleInstanceHold> hold_;
};

}  // namespace

std::unique_ptr<shell::Service> make_service(HandOffCallback callback) {
  return std::make_unique<Win32SingleInstance>(std::move(callback));
}

}  // namespace kestol::single_instance

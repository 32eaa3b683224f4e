// The updater service of the shell, and the update task it runs once per process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "shell/app.h"
#include "shell/service.h"
#include "updater/settings.h"

namespace kestol {

inline constexpr std::string_view UPDATE_CHECK_FAILED = "업데이트 확인 실패: {}";
inline constexpr std::string_view UPDATE_DOWNLOADING = "새 판 {} 받는 중(지금 {})";
inline constexpr std::string_view UPDATE_DOWNLOAD_FAILED = "업데이트 받기 실패: {}";
// The one record of a build whose installed files belong to the system's package manager.
inline constexpr std::string_view UPDATE_FOR_PACKAGE_MANAGER =
    "새 판 {} 나옴(지금 {}): 시스템 패키지 관리자로 업데이트한다";
// A debug record of the updater's target once an update waits in `PendingUpdate` for the exit.
inline constexpr std::string_view UPDATE_STAGED_RECORD =
    "update {} staged for installation at exit";

// Held shut until the window's first page has finished loading. The update task waits at it
// before its network work, so that starting the client and the check's requests do not compete
// with the start for the processor: with the first page (the app page) and, a moment later, with
// the web application's first page that the app page hands the window to.
class StartGate {
 public:
  void open() {
    {
      std::lock_guard guard(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }

  // Waits until the gate opens or `limit` has passed, whichever comes first, then `after` more.
  // False when `stop` was raised meanwhile.
  bool wait(std::stop_token stop, std::chrono::milliseconds limit,
            std::chrono::milliseconds after) {
    std::unique_lock guard(lock_);
    opened_.wait_for(guard, stop, limit, [this] { return open_; });
    opened_.wait_for(guard, stop, after, [] { return false; });
    return !stop.stop_requested();
  }

 private:
  std::mutex lock_;
  std::condition_variable_any opened_;
  bool open_ = false;
};

// How long the update task waits for the first page before it goes ahead anyway (a page that
// never finishes loading holds no update back for longer), and how long after it.
inline constexpr std::chrono::milliseconds FIRST_PAGE_WAIT{10'000};
inline constexpr std::chrono::milliseconds AFTER_FIRST_PAGE{3'000};

// What the update task does once the feed offers a newer version.
enum class UpdateAction {
  // Download and verify it, and stage it for the installation step at exit.
  Download,
  // Record the newer version and nothing more: the installed files are the package manager's,
  // which updates them from the publisher's repository, and this system starts no installer
  // that could replace them.
  RecordOnly,
};

// The rule for a build packaged as `package_kind` (a kind of updater::PACKAGE_KINDS, or
// "unknown") on a system that does or does not start installers itself.
UpdateAction update_action(std::string_view package_kind, bool installers_supported);

// Checks the updater's settings when the shell is built: an endpoint that is not https stops the
// build with the updater's error.
class UpdaterService : public shell::Service {
 public:
  shell::Result<> setup(shell::AppHandle&) override;
};

// Waits at `gate` (see StartGate), then asks the feed once for a newer version, downloads it into a
// private folder, verifies it, and stages it in `PendingUpdate`; a build whose update_action() is
// RecordOnly records the newer version instead and downloads nothing. Every failure ends the task
// with one warning record. When `stop` is raised (the application exits) the transfer is abandoned
// and nothing is staged or recorded.
void update_task(shell::AppHandle app, std::stop_token stop,
                 std::expected<updater::Settings, updater::Error> settings,
                 std::shared_ptr<StartGate> gate = nullptr);

}  // namespace kestol

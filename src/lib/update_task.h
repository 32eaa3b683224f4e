// The updater service of the shell, and the update task it runs once per process.
#pragma once

#include <stop_token>

#include "shell/app.h"
#include "shell/service.h"
#include "updater/settings.h"

namespace kestol {

inline constexpr std::string_view UPDATE_CHECK_FAILED = "업데이트 확인 실패: {}";
inline constexpr std::string_view UPDATE_DOWNLOADING = "새 판 {} 받는 중(지금 {})";
inline constexpr std::string_view UPDATE_DOWNLOAD_FAILED = "업데이트 받기 실패: {}";
// A debug record of the updater's target once an update waits in `PendingUpdate` for the exit.
inline constexpr std::string_view UPDATE_STAGED_RECORD =
    "update {} staged for installation at exit";

// Checks the updater's settings when the shell is built: an endpoint that is not https stops the
// build with the updater's error.
class UpdaterService : public shell::Service {
 public:
  shell::Result<> setup(shell::AppHandle&) override;
};

// Asks the feed once for a newer version, downloads it into a private folder, verifies it, and
// stages it in `PendingUpdate`. Every failure ends the task with one warning record. When `stop` is
// raised (the application exits) the transfer is abandoned and nothing is staged or recorded.
void update_task(shell::AppHandle app, std::stop_token stop,
                 std::expected<updater::Settings, updater::Error> settings);

}  // namespace kestol

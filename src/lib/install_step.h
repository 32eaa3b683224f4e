// The installation step at exit: a staged update is taken out of `PendingUpdate`, verified once
// more and handed to its installer, which ends the process.
#pragma once

#include <functional>
#include <string_view>

#include "lib/pending_update.h"
#include "shell/app.h"
#include "shell/events.h"

namespace kestol {

inline constexpr std::string_view UPDATE_INSTALL_FAILED = "업데이트 설치 실패: {}";
// The download's folder could not be removed before the installer started.
inline constexpr std::string_view UPDATE_DOWNLOAD_STAYS =
    "받은 업데이트 폴더를 지우지 못했다: {} (다음 시작 때 지운다)";

// The run handler's part: acts on the exit event only, with the shell's clean-up as the action
// run just before an installer starts.
void install_step(shell::AppHandle& app, const shell::Event& event);

// Takes the staged update out (the lock released at once), verifies it and installs it. A
// poisoned lock installs and records nothing; a failure is recorded as UPDATE_INSTALL_FAILED
// and the update is dropped. Returns only when no installer was started.
void install_pending_update(PendingUpdate& pending, const std::function<void()>& before_exit);

}  // namespace kestol

// A flag that another thread raises to stop a transfer. Copies share the flag, so the owner of
// the process can keep one copy and hand another to the task that downloads.
#pragma once

#include <atomic>
#include <memory>

namespace kestol::updater {

class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { flag_->store(true, std::memory_order_relaxed); }
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace kestol::updater

/*
 * A sliding-window limiter: take first forgets passes that are a period or more old, and lets the
 * request through while fewer than `count` remain. Otherwise it records the drop, and returns
 * FirstDropped only if the previous drop was at least a period ago.
 */
#include "shell/rate_limit.h"

#include <utility>

namespace kestol::shell {

RateLimit::RateLimit(std::size_t count, std::chrono::steady_clock::duration period, Clock clock)
    : count_(count), period_(period), clock_(std::move(clock)) {}

RateLimit::Outcome RateLimit::take() {
  const auto now = clock_();
  while (!passed_.empty() && now - passed_.front() >= period_) passed_.pop_front();
  if (passed_.size() < count_) {
    passed_.push_back(now);
    return Outcome::Pass;
  }
  const bool in_run = last_drop_ && now - *last_drop_ < period_;
  last_drop_ = now;
  return in_run ? Outcome::Dropped : Outcome::FirstDropped;
}

}  // namespace kestol::shell

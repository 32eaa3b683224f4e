// How often something a page can ask for as fast as it likes (handing an address to another
// program, writing a record) may happen: at most a few times in each period, the rest dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

namespace kestol::shell {

class RateLimit {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // What became of one request.
  enum class Outcome {
    // It goes ahead.
    Pass,
    // Dropped, the first of a run of drops: the one to say so for.
    FirstDropped,
    // Dropped, in a run already said.
    Dropped,
  };

  // At most `count` requests pass in any `period`. A run of drops ends once a whole `period`
  // has gone by without one.
  RateLimit(std::size_t count, std::chrono::steady_clock::duration period,
            Clock clock = std::chrono::steady_clock::now);

  Outcome take();

 private:
  std::size_t count_;
  std::chrono::steady_clock::duration period_;
  Clock clock_;
  // When the requests that passed within the last period did, oldest first.
  std::deque<std::chrono::steady_clock::time_point> passed_;
  std::optional<std::chrono::steady_clock::time_point> last_drop_;
};

}  // namespace kestol::shell

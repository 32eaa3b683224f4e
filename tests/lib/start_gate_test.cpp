// The gate the update task waits at before its network work.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "lib/update_task.h"

namespace kestol {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StartGate, OpensForTheWaiterOrLetsItGoAtTheLimitAndAStopEndsTheWait) {
  {
    StartGate gate;
    std::jthread opener([&] {
      std::this_thread::sleep_for(20ms);
      gate.open();
    });
    const auto began = Clock::now();
    // wait takes a stop token, a limit, and a pause kept after the gate opens. Opened 20 ms in,
    // with a 60 s limit, it must answer true long before that limit.
    EXPECT_TRUE(gate.wait({}, 60s, 0ms));
    EXPECT_LT(Clock::now() - began, 30s) << "the waiter was not released when the gate opened";
  }
  {
    StartGate gate;
    gate.open();
    const auto began = Clock::now();
    EXPECT_TRUE(gate.wait({}, 60s, 30ms));
    EXPECT_GE(Clock::now() - began, 30ms) << "the pause after the opening was skipped";
  }
  {
    StartGate never;
    // A gate that is never opened still answers true once its 20 ms limit runs out. The limit lets
    // the waiter go on; it does not fail it.
    EXPECT_TRUE(never.wait({}, 20ms, 0ms));
  }
  // The gate stays unopened in both rows. The first stop lands during the 60 s limit; the second,
  // with a zero limit, lands during the 60 s pause. Either way wait answers false.
  for (auto [limit, after] : {std::pair{60s, 0s}, std::pair{0s, 60s}}) {
    StartGate gate;
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(20ms);
      stop.request_stop();
    });
    const auto began = Clock::now();
    EXPECT_FALSE(gate.wait(stop.get_token(), limit, after));
    EXPECT_LT(Clock::now() - began, 30s) << "a stop did not end the wait";
  }
}

}  // namespace
}  // namespace kestol

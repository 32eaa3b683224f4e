// The rate limit over a clock the test moves: which requests pass, and which drop starts a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/rate_limit.h"

namespace kestol::shell {
namespace {

using namespace std::chrono_literals;
using Outcome = RateLimit::Outcome;

struct Case {
  std::string name;
  std::size_t count;
  // When each request comes, in milliseconds from the start.
  std::vector<int> at;
  // One letter for each request's outcome: P passes, F is the first drop of a run, D a drop in it.
  std::string expected;
};

char letter(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass: return 'P';
    case Outcome::FirstDropped: return 'F';
    case Outcome::Dropped: return 'D';
  }
  return '?';
}

class RateLimitCases : public testing::TestWithParam<Case> {};

TEST_P(RateLimitCases, Outcomes) {
  const Case& c = GetParam();
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  auto now = start;
  RateLimit limit(c.count, 1s, [&now] { return now; });
  std::string got;
  for (int ms : c.at) {
    now = start + std::chrono::milliseconds(ms);
    got += letter(limit.take());
  }
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RateLimitCases,
    testing::Values(
        Case{"UnderTheLimit", 3, {0, 400, 800}, "PPP"},
        Case{"BurstAtOneInstant", 3, {0, 0, 0, 0, 0, 0}, "PPPFDD"},
        Case{"SpreadOutPassesForever", 3, {0, 500, 1000, 1500, 2000, 2500, 3000}, "PPPPPPP"},
        // A period after the first pass, its place is free again; the rest of the burst is not.
        Case{"SlotsFreeAsTheyAge", 2, {0, 100, 200, 999, 1000, 1050, 1100, 1150}, "PPFDPDPD"},
        // 25 a second for three seconds: the first three of each second pass, and one drop is
        // said in all.
        Case{"SteadyFloodSaysOnce", 3,
             [] {
               std::vector<int> at;
               for (int ms = 0; ms < 3000; ms += 40) at.push_back(ms);
               return at;
             }(),
             [] {
               std::string expected;
               for (int ms = 0; ms < 3000; ms += 40) expected += ms % 1000 < 120 ? 'P' : 'D';
               expected[3] = 'F';
               return expected;
             }()},
        // Once a whole period goes by without a drop, the next drop is said again.
        Case{"QuietPeriodEndsTheRun", 1, {0, 10, 20, 1500, 1510, 1520}, "PFDPFD"},
        Case{"NoneAllowedDropsAll", 0, {0, 10, 2000}, "FDF"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace kestol::shell

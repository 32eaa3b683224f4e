// How the program starts and fails to start, as built by default.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace kestol::e2e {
namespace {

constexpr std::string_view START_FAILED = "케스톨 데스크톱을 띄우지 못했다: ";

TEST(StartTest, WithoutADisplayTheProgramEndsWith101AndSaysWhy) {
  const std::vector<std::pair<std::string, Environment>> cases = {
      {"no display", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
      {"a display nobody serves", {{"DISPLAY", ":4095"}, {"WAYLAND_DISPLAY", std::nullopt}}},
  };
  for (const auto& [name, environment] : cases) {
    SCOPED_TRACE(name);
    UserFolders folders;
    Environment changes = folders.environment();
    changes.insert(environment.begin(), environment.end());
    Program program({KESTOL_PROGRAM}, changes);
    EXPECT_EQ(program.wait_exit(), 101);
    auto lines = program.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(START_FAILED)) << lines.back();
    EXPECT_GT(lines.back().size(), START_FAILED.size()) << "the shell's error is missing";
    EXPECT_EQ(std::ranges::count_if(
                  lines, [](const std::string& line) { return line.starts_with(START_FAILED); }),
              1);
  }
}

TEST(StartTest, TheDefaultBuildRecordsItsWebOriginAndFrameModeFirst) {
  if (!KESTOL_PROGRAM_LOGS_ON_STDERR) GTEST_SKIP() << "configured without KESTOL_LOG_STDERR";
  UserFolders folders;
  Program program({KESTOL_PROGRAM}, folders.environment());
  const std::string startup =
      "INFO kestol_desktop_lib: 웹 출처: https://kestol.example/, 창 틀: windows-overlay";
  ASSERT_TRUE(program.wait_for_line(startup));
  // The update task starts just before the record and runs on a thread of its own, so its
  // records may come first; the setup step's own records never do.
  ASSERT_TRUE(program.wait_for_line(
      "INFO kestol_desktop_lib: 페이지 Started: kestol://localhost/index.html"));
  auto lines = program.lines();
  auto first_record = std::ranges::find_if(lines, [](const std::string& line) {
    return line.find(" kestol_desktop_lib: ") != std::string::npos &&
           !line.starts_with("WARN kestol_desktop_lib: 업데이트 ");
  });
  ASSERT_NE(first_record, lines.end());
  EXPECT_EQ(*first_record, startup);
  EXPECT_EQ(program.count(startup), 1);
}

}  // namespace
}  // namespace kestol::e2e

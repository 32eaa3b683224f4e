// The logging facade: nothing is formatted without a sink; with one, records arrive whole.
#include <gtest/gtest.h>

#include <vector>

#include "log/log.h"

namespace kestol::log {
namespace {

struct Seen {
  Level level;
  std::string target;
  std::string text;
};

TEST(Log, WithoutASinkNothingIsEnabled) {
  // An empty sink turns every level off, so the call below formats nothing.
  set_sink({});
  EXPECT_FALSE(enabled(Level::Error));
  info(PROGRAM_TARGET, "dropped {}", 1);  // must not crash or go anywhere
}

TEST(Log, PlaceholdersAreFilledInOrderAndRecordsKeepLevelAndTarget) {
  std::vector<Seen> seen;
  // Target and text are copied into strings so they outlive the call.
  set_sink([&](const Record& r) {
    seen.push_back({r.level, std::string(r.target), std::string(r.text)});
  });
  info(PROGRAM_TARGET, "웹 출처: {}, 창 틀: {}", "https://kestol.example/", "windows-overlay");
  warn("kestol_updater", "{} then {}", 1, 2);
  // The sink is reset before checking, so later tests never call a sink that refers to this test's
  // local vector.
  set_sink({});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].level, Level::Info);
  EXPECT_EQ(seen[0].target, "kestol_desktop_lib");
  EXPECT_EQ(seen[0].text, "웹 출처: https://kestol.example/, 창 틀: windows-overlay");
  EXPECT_EQ(seen[1].text, "1 then 2");
}

TEST(Log, TheStandardErrorSinkWritesOneLinePerRecord) {
  set_sink(stderr_sink());
  ::testing::internal::CaptureStderr();
  error(PROGRAM_TARGET, "a");
  warn(PROGRAM_TARGET, "b");
  info(PROGRAM_TARGET, "c");
  debug("t", "d");
  trace("t", "e\nf");
  std::string out = ::testing::internal::GetCapturedStderr();
  set_sink({});
  // Each record is written as its level in capitals, the target, a colon and the text. The text
  // goes out unchanged, so the trace's newline splits one record over two lines. Debug and trace
  // records are written too.
  EXPECT_EQ(out,
            "ERROR kestol_desktop_lib: a\nWARN kestol_desktop_lib: b\nINFO kestol_desktop_lib: c\n"
            "DEBUG t: d\nTRACE t: e\nf\n");
}

}  // namespace
}  // namespace kestol::log

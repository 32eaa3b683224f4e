// The choice of the engine's DMA-BUF renderer from what the last start showed, and the file that
// remembers it.
#include "shell/renderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestol::shell {
namespace {

using Kind = RendererMemory::Kind;

TEST(RendererTest, ChoosesFromARememberedFailureUnlessTheUserDecided) {
  struct Case {
    std::string name;
    bool user_decided;
    RendererMemory memory;
    RendererChoice expected;
  };
  const RendererMemory failed{Kind::Failed, "2.50.6"};
  // A start on trial: the renderer stays on, the file goes, the web process is watched.
  const RendererChoice trial{false, RendererMemory{}, true};
  const std::vector<Case> cases = {
      {"a first start tries the renderer", false, {}, trial},
      {"the web process crashed with this engine before",
       false,
       failed,
       {true, std::nullopt, false}},
      {"an engine of another version tries again after a failure",
       false,
       {Kind::Failed, "2.48.1"},
       trial},
      {"the user decided, after a failure", true, failed, {}},
      {"the user decided, on a first start", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_renderer(c.user_decided, c.memory, "2.50.6"), c.expected);
  }
}

// Only a crash of the web process before the first page finished loading counts against the
// renderer; a start that merely ended leaves nothing behind, and so never counts.
TEST(RendererTest, OnlyACrashOfTheWebProcessIsRemembered) {
  struct Case {
    std::string name;
    PageProcessEnd end;
    std::optional<RendererMemory> expected;
  };
  const std::vector<Case> cases = {
      {"crashed", PageProcessEnd::Crashed, RendererMemory{Kind::Failed, "2.50.6"}},
      {"over the engine's memory limit", PageProcessEnd::OverMemoryLimit, std::nullopt},
      {"ended by the program (a window closed, the program quitting)", PageProcessEnd::ByProgram,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renderer_memory_after(c.end, "2.50.6"), c.expected);
  }
  // What a crash leaves turns the renderer off at the next start with that engine.
  const auto remembered = renderer_memory_after(PageProcessEnd::Crashed, "2.50.6");
  ASSERT_TRUE(remembered.has_value());
  EXPECT_TRUE(
      choose_renderer(false, read_renderer_memory(write_renderer_memory(*remembered)), "2.50.6")
          .turn_off);
}

TEST(RendererTest, TheFileSaysOneThingAndAnythingElseIsNothing) {
  struct Case {
    std::string name;
    std::string text;
    RendererMemory expected;
  };
  const std::vector<Case> cases = {
      {"failed", "failed 2.50.6\n", {Kind::Failed, "2.50.6"}},
      {"without the line's end", "failed 2.50.6", {Kind::Failed, "2.50.6"}},
      {"empty", "", {}},
      {"no version", "failed \n", {}},
      {"not a version", "failed 2.50.6; rm -rf\n", {}},
      {"another word", "broken 2.50.6\n", {}},
      {"two lines", "failed 2.50.6\nfailed 2.50.6\n", {}},
      // Written before every start by earlier versions: such a start may have been merely
      // stopped, which says nothing of the renderer.
      {"an unfinished start of an earlier version", "pending 2.50.6\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_renderer_memory(c.text), c.expected);
  }
  for (const RendererMemory& memory :
       {RendererMemory{Kind::Failed, "2.50.6"}, RendererMemory{Kind::Failed, "2.44.0"}})
    EXPECT_EQ(read_renderer_memory(write_renderer_memory(memory)), memory);
  EXPECT_EQ(write_renderer_memory({}), "");
}

}  // namespace
}  // namespace kestol::shell

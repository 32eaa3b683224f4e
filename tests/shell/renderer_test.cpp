// The choice of the engine's DMA-BUF renderer from what the last start showed, and the file that
// remembers it.
#include "shell/renderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestol::shell {
namespace {

using Kind = RendererMemory::Kind;

TEST(RendererTest, ChoosesFromTheLastStartUnlessTheUserDecided) {
  struct Case {
    std::string name;
    bool user_decided;
    RendererMemory memory;
    RendererChoice expected;
  };
  const RendererMemory pending{Kind::Pending, "2.50.6"};
  const RendererMemory failed{Kind::Failed, "2.50.6"};
  const std::vector<Case> cases = {
      {"a first start tries the renderer", false, {}, {false, pending, true}},
      {"the last start never finished its first page", false, pending, {true, failed, false}},
      {"the renderer failed with this engine before", false, failed, {true, failed, false}},
      {"an engine of another version tries again after a failure",
       false,
       {Kind::Failed, "2.48.1"},
       {false, pending, true}},
      {"an engine of another version tries again after an unfinished start",
       false,
       {Kind::Pending, "2.48.1"},
       {false, pending, true}},
      {"the user decided, after a failure", true, failed, {}},
      {"the user decided, on a first start", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_renderer(c.user_decided, c.memory, "2.50.6"), c.expected);
  }
}

TEST(RendererTest, TheFileSaysOneOfTwoThingsAndAnythingElseIsNothing) {
  struct Case {
    std::string name;
    std::string text;
    RendererMemory expected;
  };
  const std::vector<Case> cases = {
      {"pending", "pending 2.50.6\n", {Kind::Pending, "2.50.6"}},
      {"failed", "failed 2.50.6\n", {Kind::Failed, "2.50.6"}},
      {"without the line's end", "failed 2.50.6", {Kind::Failed, "2.50.6"}},
      {"empty", "", {}},
      {"no version", "failed \n", {}},
      {"not a version", "failed 2.50.6; rm -rf\n", {}},
      {"another word", "broken 2.50.6\n", {}},
      {"two lines", "failed 2.50.6\nfailed 2.50.6\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_renderer_memory(c.text), c.expected);
  }
  for (const RendererMemory& memory :
       {RendererMemory{Kind::Pending, "2.50.6"}, RendererMemory{Kind::Failed, "2.44.0"}})
    EXPECT_EQ(read_renderer_memory(write_renderer_memory(memory)), memory);
  EXPECT_EQ(write_renderer_memory({}), "");
}

}  // namespace
}  // namespace kestol::shell

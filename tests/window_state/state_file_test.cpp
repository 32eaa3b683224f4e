// The placement file: what the reader takes and refuses, the writer's exact layout, and how the
// file is replaced on disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "window_state/state_file.h"

namespace kestol::window_state {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MAIN_RECORD =
    R"({"width": 1000, "height": 700, "x": -1200, "y": 40, "prev_x": 5, "prev_y": 6,)"
    R"( "maximized": true, "visible": true, "decorated": false, "fullscreen": false})";

// Wraps a record text as the only member of a table, under the label "main".
std::string with_main(std::string_view record) { return "{\"main\": " + std::string(record) + "}"; }

// The main record with the member `key` given `value` ("" leaves the key out).
std::string main_with(std::string_view key, std::string_view value) {
  // Parses the fixed record so one member can be dropped or replaced without hand-editing the
  // text.
  nlohmann::json record = nlohmann::json::parse(MAIN_RECORD);
  record.erase(std::string(key));
  std::string text = record.dump();
  // Inserts just before the final closing brace, so the new pair becomes the last member. For
  // example, ("width", "1000,\"width\":1000") first erases width, then appends
  // ,"width":1000,"width":1000, which gives the record two widths.
  if (!value.empty()) text.insert(text.size() - 1, fmt::format(",\"{}\":{}", key, value));
  return with_main(text);
}

TEST(StateFileTest, WritesTheExactLayoutAndReadsItBack) {
  PlacementTable table;
  // The fields go in the order width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
  // fullscreen, which is the order the expected text lists them.
  table["main"] = {1000, 700, -1200, 40, 5, 6, true, true, false, false};
  // The label holds a quote, a backslash, a newline, a 0x01 control byte and one non-ASCII
  // character. The default record writes visible and decorated as true and everything else as zero
  // or false.
  table["tool \"2\"\\\n\x01한"] = {};
  const std::string expected =
      "{\n"
      "  \"main\": {\n"
      "    \"width\": 1000,\n"
      "    \"height\": 700,\n"
      "    \"x\": -1200,\n"
      "    \"y\": 40,\n"
      "    \"prev_x\": 5,\n"
      "    \"prev_y\": 6,\n"
      "    \"maximized\": true,\n"
      "    \"visible\": true,\n"
      "    \"decorated\": false,\n"
      "    \"fullscreen\": false\n"
      "  },\n"
      "  \"tool \\\"2\\\"\\\\\\n\\u0001한\": {\n"
      "    \"width\": 0,\n"
      "    \"height\": 0,\n"
      "    \"x\": 0,\n"
      "    \"y\": 0,\n"
      "    \"prev_x\": 0,\n"
      "    \"prev_y\": 0,\n"
      "    \"maximized\": false,\n"
      "    \"visible\": true,\n"
      "    \"decorated\": true,\n"
      "    \"fullscreen\": false\n"
      "  }\n"
      "}";
  EXPECT_EQ(write_table(table), expected);
  auto read = read_table(expected);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, table);

  // An empty table is written on one line rather than as an opening and closing brace on separate
  // lines. The reader accepts spaces, tabs, CR and LF around the object and inside it.
  EXPECT_EQ(write_table({}), "{}");
  auto empty = read_table(" \t\r\n{ }\n ");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(StateFileTest, TakesEveryValueInRangeAndSkipsKeysOfItsOwn) {
  // The "width" members nested under "extra" must not be taken for the record's own width, whether
  // they hold a string or null. The record's values sit at the range ends: the 32-bit unsigned
  // maximum for width and the signed 32-bit minimum and maximum for x and y. The value -0 reads as
  // 0.
  auto read = read_table(
      R"({"main": {"extra": {"deep": [[[{"width": "no"}]]], "width": null}, "width": 4294967295,)"
      R"( "height": 0, "x": -2147483648, "y": 2147483647, "prev_x": -0, "prev_y": 0,)"
      R"( "maximized": false, "visible": false, "decorated": true, "fullscreen": true,)"
      R"( "more": [1, "two", null, 3.5]}, "second": )" +
      std::string(MAIN_RECORD) + "}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at("main"), (PlacementRecord{4294967295u, 0, INT32_MIN, INT32_MAX, 0, 0, false,
                                               false, true, true}));
  EXPECT_EQ(read->at("second"),
            (PlacementRecord{1000, 700, -1200, 40, 5, 6, true, true, false, false}));
  // The extra keys are gone once the table is written again.
  EXPECT_EQ(write_table(*read).find("extra"), std::string::npos);

  // However deep a skipped value nests, reading it takes no deeper stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The substr(1) drops the record's opening brace, so its members continue the same object after
  // the deeply nested "deep" member.
  auto nested =
      read_table(R"({"main": {"deep": )" + deep + ", " + std::string(MAIN_RECORD).substr(1) + "}");
  ASSERT_TRUE(nested) << nested.error();
  // Reading x back shows that the members after the skipped value were still taken.
  EXPECT_EQ(nested->at("main").x, -1200);
}

TEST(StateFileTest, RefusesTheWholeFileForAnyBreach) {
  // Each entry pairs a name for the failure message with a text the reader must refuse. The "cut
  // short" text ends 60 bytes in, in the middle of the record. Whole-number values written as
  // 700.0 or 7e2 are refused, just like a real fraction.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"empty", ""},
      {"only white space", "  \n"},
      {"not JSON", "window"},
      {"cut short", std::string(with_main(MAIN_RECORD)).substr(0, 60)},
      {"an array", "[]"},
      {"a number", "7"},
      {"a record that is a number", R"({"main": 1})"},
      {"a record that is an array", R"({"main": []})"},
      {"a record that is null", R"({"main": null})"},
      {"text after the object", with_main(MAIN_RECORD) + " x"},
      {"a second object", with_main(MAIN_RECORD) + "{}"},
      {"a comment", "{} // none"},
      {"invalid UTF-8 in a label", "{\"ma\xffin\": " + std::string(MAIN_RECORD) + "}"},
      {"no width", main_with("width", "")},
      {"no fullscreen", main_with("fullscreen", "")},
      {"no prev_y", main_with("prev_y", "")},
      {"width twice", main_with("width", "1000,\"width\":1000")},
      {"width negative", main_with("width", "-1")},
      {"width beyond 32 bits", main_with("width", "4294967296")},
      {"height a fraction", main_with("height", "700.0")},
      {"height with an exponent", main_with("height", "7e2")},
      {"x beyond 32 bits", main_with("x", "2147483648")},
      {"y below 32 bits", main_with("y", "-2147483649")},
      {"x a string", main_with("x", "\"1\"")},
      {"x huge", main_with("x", "123456789012345678901234567890")},
      {"prev_x null", main_with("prev_x", "null")},
      {"maximized a number", main_with("maximized", "1")},
      {"visible a string", main_with("visible", "\"true\"")},
      {"decorated an object", main_with("decorated", "{}")},
      {"fullscreen an array", main_with("fullscreen", "[true]")},
      {"one bad record among good ones",
       R"({"a": )" + std::string(MAIN_RECORD) + R"(, "main": {"width": 1}})"},
  };
  // EXPECT rather than ASSERT lets one run report every case that is wrongly accepted.
  for (const auto& [name, text] : cases) {
    auto read = read_table(text);
    EXPECT_FALSE(read) << name << ": " << text;
  }
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. It returns
    // null when it fails.
    std::string pattern = (fs::temp_directory_path() / "kestol-state-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    folder = pattern;
    // The "app" folder does not exist yet, so a successful save has to create the target's parent
    // folder.
    target = folder / "app" / ".window-state.json";
  }
  // Removes the temporary folder and everything written under it, including any leftovers from
  // failed or killed writes.
  void TearDown() override { fs::remove_all(folder); }

  // Reads in binary so the bytes compare exactly with the writer's text, with no newline
  // translation.
  static std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Lists the target's folder, which lets a test prove that no temporary file stayed beside the
  // target.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder, target;
};

TEST_F(ReplaceFileTest, SavesAndLoadsTheTable) {
  // Loading before any save finds no file, and that must be an error rather than an empty table.
  EXPECT_FALSE(load_table(target)) << "a missing file is no table";
  PlacementTable table{{"main", {900, 700, 1, 2, 3, 4, false, true, true, true}}};
  ASSERT_TRUE(save_table(target, table));
  EXPECT_EQ(contents(target), write_table(table));
  auto loaded = load_table(target);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, table);
  // After a successful save, only the target file is left in its folder.
  EXPECT_EQ(entries(), std::vector<std::string>{".window-state.json"});

  // A folder that cannot be made: a file stands where it would go.
  std::ofstream(folder / "blocked") << "file";
  // "blocked" is a regular file, so the folder blocked/app cannot be created beneath it and the
  // save must fail.
  EXPECT_FALSE(save_table(folder / "blocked" / "app" / ".window-state.json", table));
}

// The write stops at every byte, the flush to disk or the rename fails: each time the old file
// stays whole and no temporary file is left behind.
TEST_F(ReplaceFileTest, AFailureAtAnyStepLeavesTheOldFile) {
  const std::string old_text =
      write_table({{"main", {1, 2, 3, 4, 5, 6, false, true, true, false}}});
  const std::string new_text =
      write_table({{"main", {1000, 700, -1200, 40, 5, 6, true, true, false, false}},
                   {"other", {800, 600, 7, 8, 0, 0, false, true, true, true}}});
  ASSERT_TRUE(save_table(target, {{"main", {1, 2, 3, 4, 5, 6, false, true, true, false}}}));
  ASSERT_EQ(contents(target), old_text);

  // Each write call is capped at stop bytes, which is always fewer than the text holds. For the
  // save to fail, a short write must end the replace instead of being retried; at stop 0, retrying
  // would never finish.
  for (size_t stop = 0; stop < new_text.size(); ++stop) {
    FileSteps steps = FileSteps::system();
    auto write = steps.write;
    steps.write = [&, stop](std::FILE* file, const char* data, size_t size) {
      return write(file, data, std::min(size, stop));
    };
    EXPECT_FALSE(replace_file(target, new_text, steps)) << "stopped at byte " << stop;
    ASSERT_EQ(contents(target), old_text) << "stopped at byte " << stop;
    ASSERT_EQ(entries(), std::vector<std::string>{".window-state.json"});
  }

  FileSteps no_sync = FileSteps::system();
  // A sync that reports failure must fail the replace even though every byte was written.
  no_sync.sync = [](std::FILE*) { return false; };
  EXPECT_FALSE(replace_file(target, new_text, no_sync));
  FileSteps no_rename = FileSteps::system();
  // The rename step reports its failure only through the error code, which it sets here to "no
  // space on device".
  no_rename.rename = [](const fs::path&, const fs::path&, std::error_code& error) {
    error = std::make_error_code(std::errc::no_space_on_device);
  };
  EXPECT_FALSE(replace_file(target, new_text, no_rename));
  EXPECT_EQ(contents(target), old_text);
  EXPECT_EQ(entries(), std::vector<std::string>{".window-state.json"});

  // Called without custom steps, the same text now replaces the old file completely.
  ASSERT_TRUE(replace_file(target, new_text));
  EXPECT_EQ(contents(target), new_text);
}

// The process dies in the middle of writing, at every byte, with no chance to clean up: the file
// is the old one, and the next write still succeeds over what the dead one left.
TEST_F(ReplaceFileTest, DyingWhileWritingLeavesTheOldFile) {
  const PlacementTable old_table{{"main", {1, 2, 3, 4, 5, 6, false, true, true, false}}};
  const PlacementTable new_table{{"main", {1000, 700, -1200, 40, 5, 6, true, true, false, false}}};
  ASSERT_TRUE(save_table(target, old_table));
  const std::string new_text = write_table(new_table);

  // This loop runs up to and including the full length, so the child also dies after writing the
  // entire new text but before any later step.
  for (size_t stop = 0; stop <= new_text.size(); ++stop) {
    // Each child writes in its own process, and the parent then inspects the file the child left.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FileSteps steps = FileSteps::system();
      auto write = steps.write;
      steps.write = [&, stop](std::FILE* file, const char* data, size_t size) {
        size_t wrote = write(file, data, std::min(size, stop));
        // Flushing pushes the partial bytes into the file, so the kill leaves them on disk rather
        // than in a buffer.
        std::fflush(file);
        // _exit ends the child at once, without running destructors or exit handlers, so no
        // cleanup inside replace_file can happen.
        _exit(9);
        return wrote;
      };
      (void)replace_file(target, new_text, steps);
      // This line is reached only if replace_file returns without ever calling write, and the
      // status check below would then see 0 instead of 9.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 9);
    // Whatever the dead child left behind, loading must still give the old table intact.
    auto loaded = load_table(target);
    ASSERT_TRUE(loaded) << "died at byte " << stop << ": " << loaded.error();
    ASSERT_EQ(*loaded, old_table) << "died at byte " << stop;
  }
  // The save must succeed even with whatever files the killed children left in the folder.
  ASSERT_TRUE(save_table(target, new_table));
  EXPECT_EQ(*load_table(target), new_table);
}

}  // namespace
}  // namespace kestol::window_state

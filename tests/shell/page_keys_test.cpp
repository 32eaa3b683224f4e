/*
 * Tests how key presses and find-bar state turn into actions, and how zoom levels step and
 * persist. page_action decides which presses the shell takes from the page, find_bar_action does
 * the same inside the find bar, find_status words the match count, step_zoom moves between bounded
 * levels, and read_zoom/write_zoom store a level as text. Going by the case names, a KeyStroke is
 * a key name followed by flags for Ctrl, Shift and Alt.
 */
#include "shell/page_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace kestol::shell {
namespace {

// expected is nullopt when the press must go through to the page untouched.
struct KeyCase {
  std::string name;
  KeyStroke press;
  std::optional<PageAction> expected;
};

class PageActionTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PageActionTest, DecidesWhatAKeyDoes) {
  EXPECT_EQ(page_action(GetParam().press), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PageActionTest,
    ::testing::Values(KeyCase{"f5", {"F5"}, PageAction::Reload},
                      KeyCase{"ctrl_r", {"r", true}, PageAction::Reload},
                      KeyCase{"ctrl_plus", {"plus", true, true}, PageAction::ZoomIn},
                      KeyCase{"ctrl_equal", {"equal", true}, PageAction::ZoomIn},
                      KeyCase{"ctrl_keypad_add", {"KP_Add", true}, PageAction::ZoomIn},
                      KeyCase{"ctrl_minus", {"minus", true}, PageAction::ZoomOut},
                      KeyCase{"ctrl_0", {"0", true}, PageAction::ZoomReset},
                      KeyCase{"ctrl_p", {"p", true}, PageAction::Print},
                      KeyCase{"ctrl_f", {"f", true}, PageAction::Find},
                      KeyCase{"ctrl_f_caps_lock", {"F", true}, PageAction::Find},
                      KeyCase{"plain_f_goes_to_page", {"f"}, std::nullopt},
                      KeyCase{"ctrl_shift_f_goes_to_page", {"F", true, true}, std::nullopt},
                      KeyCase{"plain_r_goes_to_page", {"r"}, std::nullopt},
                      KeyCase{"plain_minus_goes_to_page", {"minus"}, std::nullopt},
                      KeyCase{"alt_r_goes_to_page", {"r", true, false, true}, std::nullopt},
                      KeyCase{"ctrl_shift_i_no_inspector", {"I", true, true}, std::nullopt},
                      KeyCase{"f12_no_inspector", {"F12"}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct FindKeyCase {
  std::string name;
  KeyStroke press;
  std::optional<FindAction> expected;
};

class FindBarActionTest : public ::testing::TestWithParam<FindKeyCase> {};

TEST_P(FindBarActionTest, DecidesWhatAKeyInTheFindBarDoes) {
  EXPECT_EQ(find_bar_action(GetParam().press), GetParam().expected);
}

// Return, keypad Enter and F3 go to the next match, and Shift goes back. Escape closes the bar.
// Return with Ctrl or Alt counts as text for the field.
INSTANTIATE_TEST_SUITE_P(
    Keys, FindBarActionTest,
    ::testing::Values(FindKeyCase{"enter", {"Return"}, FindAction::Next},
                      FindKeyCase{"shift_enter", {"Return", false, true}, FindAction::Previous},
                      FindKeyCase{"keypad_enter", {"KP_Enter"}, FindAction::Next},
                      FindKeyCase{"f3", {"F3"}, FindAction::Next},
                      FindKeyCase{"shift_f3", {"F3", false, true}, FindAction::Previous},
                      FindKeyCase{"escape", {"Escape"}, FindAction::Close},
                      FindKeyCase{"ctrl_enter_is_text", {"Return", true}, std::nullopt},
                      FindKeyCase{
                          "alt_enter_is_text", {"Return", false, false, true}, std::nullopt},
                      FindKeyCase{"letter_is_text", {"a"}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// An empty query gives an empty status. The count is reported up to FIND_MAX_MATCHES, here 1000,
// and any larger count, up to the largest unsigned value, reports the "more than" wording with
// that cap.
TEST(FindStatusTest, TellsHowManyWereFound) {
  EXPECT_EQ(find_status("", 0), "");
  EXPECT_EQ(find_status("word", 0), "찾는 내용이 없다");
  EXPECT_EQ(find_status("word", 1), "1개 찾았다");
  EXPECT_EQ(find_status("word", FIND_MAX_MATCHES), "1000개 찾았다");
  EXPECT_EQ(find_status("word", FIND_MAX_MATCHES + 1), "1000개 넘게 찾았다");
  EXPECT_EQ(find_status("word", ~0u), "1000개 넘게 찾았다");
}

// Levels run between 0.5 and 2.0, and a step past either end stays at the bound: three steps down
// from 0.5 still give 0.5. From 1.3, which lies between levels, one step up gives 1.5.
TEST(StepZoomTest, StepsBetweenBoundedLevels) {
  EXPECT_DOUBLE_EQ(step_zoom(1.0, 1), 1.1);
  EXPECT_DOUBLE_EQ(step_zoom(1.0, -1), 0.9);
  EXPECT_DOUBLE_EQ(step_zoom(2.0, 1), 2.0);
  EXPECT_DOUBLE_EQ(step_zoom(0.5, -3), 0.5);
  EXPECT_DOUBLE_EQ(step_zoom(1.3, 1), 1.5);  // from the nearest level
}

// A value written by write_zoom reads back unchanged. Empty or unparsable text, trailing junk,
// out-of-range values like "7" and "-1", nan and an overflowing exponent all fall back to 1.0.
TEST(ReadZoomTest, ABrokenFileChangesNothing) {
  EXPECT_DOUBLE_EQ(read_zoom(write_zoom(1.25)), 1.25);
  EXPECT_DOUBLE_EQ(read_zoom("0.5"), 0.5);
  for (std::string broken : {"", "abc", "1.25x", "7", "-1", "nan", "1e400", "\x00\x01"})
    EXPECT_DOUBLE_EQ(read_zoom(broken), 1.0) << broken;
}

}  // namespace
}  // namespace kestol::shell

/*
 * Checks kept_items, which returns one flag per context-menu item telling whether that item stays.
 * The cases show menus reduced to edit, copy and spelling entries. In these cases a menu with
 * nothing left shows no menu at all.
 */
#include "shell/context_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestol::shell {
namespace {

using enum MenuItem;

// expected runs parallel to items: one flag for each item, at the same index.
struct MenuCase {
  std::string name;
  std::vector<MenuItem> items;
  std::vector<bool> expected;
};

class KeptItemsTest : public ::testing::TestWithParam<MenuCase> {};

// Compares the whole flag vector, so a result of the wrong length fails as well as a wrong flag.
TEST_P(KeptItemsTest, KeepsOnlyWhatEditsAndCopies) {
  EXPECT_EQ(kept_items(GetParam().items), GetParam().expected);
}

// In "separators_collapse", the leading and trailing separators are dropped, and of the two
// separators between Copy and SelectAll only the first is kept, so a run of separators shrinks to
// one.
INSTANTIATE_TEST_SUITE_P(
    Menus, KeptItemsTest,
    ::testing::Values(
        // Back, Forward, Stop, Reload: nothing is left, so no menu shows.
        MenuCase{"plain_background", {Other, Other, Other, Other}, {false, false, false, false}},
        MenuCase{"selected_text", {Copy, Separator, Other, Other}, {true, false, false, false}},
        // Open link, open in new window, download linked file, copy link address.
        MenuCase{"link", {Other, Other, Other, CopyLinkAddress}, {false, false, false, true}},
        MenuCase{"editable_field",
                 {Cut, Copy, Paste, Delete, Separator, SelectAll, Separator, Other},
                 {true, true, true, true, true, true, false, false}},
        MenuCase{"misspelt_word",
                 {SpellingGuess, SpellingGuess, Separator, IgnoreSpelling, LearnSpelling, Separator,
                  Cut, Copy, Paste},
                 {true, true, true, true, true, true, true, true, true}},
        MenuCase{"separators_collapse",
                 {Separator, Copy, Separator, Other, Separator, SelectAll, Separator},
                 {false, true, true, false, false, true, false}},
        MenuCase{"empty", {}, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestol::shell

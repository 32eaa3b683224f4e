// What the page area's context menu offers: only what edits and copies. Nothing that navigates,
// opens windows, saves or inspects; no menu at all where nothing of that kind applies (the drawn
// title bar, the page's background).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestol::shell {

// The engine's menu items, as far as the decision needs to tell them apart.
enum class MenuItem {
  Cut,
  Copy,
  Paste,
  PasteAsPlainText,
  Delete,
  SelectAll,
  CopyLinkAddress,
  SpellingGuess,
  NoGuessesFound,
  IgnoreSpelling,
  LearnSpelling,
  IgnoreGrammar,
  Separator,
  Other,  // anything else: navigation, new windows, saving, media, inspection, formatting
};

// The record of what a menu kept (debug level): the kept items' names, or "none".
inline constexpr std::string_view MENU_RECORD = "context menu: {}";

// The mouse button whose click on a link goes where a new-window request goes.
inline constexpr unsigned NEW_WINDOW_BUTTON = 2;

bool menu_keeps(MenuItem item);

// For each item of a menu, whether it stays: the items menu_keeps() allows, and a separator only
// between two groups that both keep something.
std::vector<bool> kept_items(std::span<const MenuItem> items);

std::string_view menu_item_name(MenuItem item);

}  // namespace kestol::shell

/*
 * Decides which engine context-menu items stay. menu_keeps allows only the editing, copying and
 * spelling items; kept_items marks each item kept or dropped and keeps a separator only between
 * kept groups; menu_item_name gives the lower-case names used in the menu record.
 */
#include "shell/context_menu.h"


namespace kestol::shell {

bool menu_keeps(MenuItem item) {
  switch (item) {
    case MenuItem::Cut:
    case MenuItem::Copy:
    case MenuItem::Paste:
    case MenuItem::PasteAsPlainText:
    case MenuItem::Delete:
    case MenuItem::SelectAll:
    case MenuItem::CopyLinkAddress:
    case MenuItem::SpellingGuess:
    case MenuItem::NoGuessesFound:
    case MenuItem::IgnoreSpelling:
    case MenuItem::LearnSpelling:
    case MenuItem::IgnoreGrammar: return true;
    case MenuItem::Separator:
    case MenuItem::Other: return false;
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

// Example, [Separator, Copy, Separator, Other, Separator, Paste, Separator]: the first separator
// is dropped since nothing is kept yet. Copy is kept and index 2 waits. Other is skipped. Index 4
// is ignored because 2 already waits. Paste is kept and marks 2. The last separator is never
// followed by a kept item. The kept indices are 1, 2 and 5.
std::vector<bool> kept_items(std::span<const MenuItem> items) {
  std::vector<bool> kept(items.size(), false);
  // The separator waiting for the next kept item, once something has been kept before it.
  constexpr std::size_t NONE = std::size_t(-1);
  std::size_t separator = NONE;
  bool any = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == MenuItem::Separator) {
      // Only the first separator after a kept item waits, so a run of separators becomes one.
      if (any && separator == NONE) separator = i;
      continue;
    }
    if (!menu_keeps(items[i])) continue;
    if (separator != NONE) kept[separator] = true;
    separator = NONE;
    kept[i] = any = true;
  }
  return kept;
}

std::string_view menu_item_name(MenuItem item) {
  switch (item) {
    case MenuItem::Cut: return "cut";
    case MenuItem::Copy: return "copy";
    case MenuItem::Paste: return "paste";
    case MenuItem::PasteAsPlainText: return "paste as plain text";
    case MenuItem::Delete: return "delete";
    case MenuItem::SelectAll: return "select all";
    case MenuItem::CopyLinkAddress: return "copy link address";
    case MenuItem::SpellingGuess: return "spelling guess";
    case MenuItem::NoGuessesFound: return "no guesses found";
    case MenuItem::IgnoreSpelling: return "ignore spelling";
    case MenuItem::LearnSpelling: return "learn spelling";
    case MenuItem::IgnoreGrammar: return "ignore grammar";
    case MenuItem::Separator: return "separator";
    case MenuItem::Other: return "other";
  }
  return "other";
}

}  // namespace kestol::shell

/*
 * Cuts the page's context menu down: each engine item is classified as a shell menu item, the
 * shared decision picks which to keep, the others are removed, and the kept names are logged.
 */
#include "platform/gtk/gtk_context_menu.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "shell/context_menu.h"

namespace kestol::gtk {
namespace {

// Separators are checked first. Any stock action not listed here becomes Other.
shell::MenuItem item_of(WebKitContextMenuItem* item) {
  using shell::MenuItem;
  if (webkit_context_menu_item_is_separator(item)) return MenuItem::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MenuItem::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MenuItem::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MenuItem::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return MenuItem::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return MenuItem::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MenuItem::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return MenuItem::CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return MenuItem::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return MenuItem::NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return MenuItem::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return MenuItem::LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return MenuItem::IgnoreGrammar;
    default: return MenuItem::Other;
  }
}

}  // namespace

gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
  // The items are gathered before any is removed, so the menu's own list never changes during the
  // walk. Both vectors and kept share the same indexes.
  std::vector<WebKitContextMenuItem*> engine_items;
  std::vector<shell::MenuItem> items;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    engine_items.push_back(item);
    items.push_back(item_of(item));
  }
  // One flag per item, read by index, so it must be as long as items.
  const std::vector<bool> kept = shell::kept_items(items);
  std::string names;
  for (std::size_t i = 0; i < engine_items.size(); ++i) {
    if (!kept[i]) {
      webkit_context_menu_remove(menu, engine_items[i]);
      continue;
    }
    if (items[i] == shell::MenuItem::Separator) continue;
    // For example, a kept Copy, a separator and Paste log the two item names joined by ", ".
    if (!names.empty()) names += ", ";
    names += shell::menu_item_name(items[i]);
  }
  log::debug(PAGE_TARGET, shell::MENU_RECORD, names.empty() ? "none" : names);
  // TRUE keeps the engine from showing an empty menu.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace kestol::gtk

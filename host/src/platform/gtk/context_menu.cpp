// The web view's own context menu. The page shows its menus itself where it
// handles the right click, and then the view shows none. Everywhere else the
// view's menu (back, reload, inspect, open link…) has no place in an editor:
// it is kept only in text fields, and there only with its editing items.
#include "platform/gtk/context_menu.hpp"

#include "platform/gtk/gtk_shell.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace orbimind::platform {

namespace {

constexpr std::array kEditingActions = {
    WEBKIT_CONTEXT_MENU_ACTION_CUT,           WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,  WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
};

bool is_editing_item(WebKitContextMenuItem* item) {
  WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  return std::find(kEditingActions.begin(), kEditingActions.end(), action) != kEditingActions.end();
}

}  // namespace

void keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> removed;
  bool kept_any = false;
  // A separator after a kept item stays only when another kept item follows.
  WebKitContextMenuItem* open_separator = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!kept_any || open_separator) removed.push_back(item);
      else open_separator = item;
    } else if (is_editing_item(item)) {
      kept_any = true;
      open_separator = nullptr;
    } else {
      removed.push_back(item);
    }
  }
  if (open_separator) removed.push_back(open_separator);
  for (auto* item : removed) webkit_context_menu_remove(menu, item);
}

namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;  // no menu at all
  keep_editing_items(menu);
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void GtkShell::limit_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace orbimind::platform

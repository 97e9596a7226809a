#pragma once
// The web view's own context menu, cut down to what a text field needs.
#include <webkit2/webkit2.h>

namespace orbimind::platform {

// Removes every item but the editing ones (cut, copy, paste, delete, select
// all, input methods, emoji, spelling), and the separators that no longer
// stand between two groups of them.
void keep_editing_items(WebKitContextMenu* menu);

}  // namespace orbimind::platform

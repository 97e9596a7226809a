#pragma once
// The document endings the program knows, one row each: what the page opens,
// which of those are text, what the file tab lists and what may be saved.
#include <array>
#include <string_view>

namespace orbimind::service {

struct DocumentKind {
  std::string_view ending;  // lower case, without "."
  bool opens;   // the page opens it: open dialog, system open requests, /_open-path
  bool text;    // opened as UTF-8 text; otherwise as bytes, Base64 to the page
  bool listed;  // shown by the file tab
  bool saved;   // /_save writes it
};

// In the order the open dialog names them.
inline constexpr std::array<DocumentKind, 7> kDocumentKinds = {{
    // ending   opens  text   listed saved
    {"smm",    true,  true,  true,  true},
    {"json",   true,  true,  false, true},
    {"xmind",  true,  false, true,  true},
    {"mm",     true,  true,  true,  true},
    {"md",     true,  true,  true,  true},
    {"txt",    true,  true,  true,  true},
    {"html",   false, true,  false, true},
}};

// The row of a lower-case ending; nullptr for an ending the program does not know.
constexpr const DocumentKind* document_kind(std::string_view ending) {
  for (const auto& k : kDocumentKinds)
    if (k.ending == ending) return &k;
  return nullptr;
}

}  // namespace orbimind::service

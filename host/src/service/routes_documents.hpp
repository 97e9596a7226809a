#pragma once
// The document file API: opening, saving and exporting documents,
// the current document, the hot-exit snapshot, inserted images and the
// clipboard's file list. File work runs on the blocking pool; dialogs and the
// clipboard go through the platform shell on the main thread.
#include "service/router.hpp"
#include "service/state.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace orbimind::service {

// Largest image `/_pick-image` hands to the page (30 MiB, inclusive).
inline constexpr std::size_t kImageLimit = 31'457'280;

// Media type of an inserted image by its lower-case ending.
std::string_view image_mime(std::string_view ending);

// `/_open-dialog`, `/_open-path`, `/_save`, `/_save-as`, `/_export`, `/_clipboard-files`.
void add_document_routes(Router& router, ServiceState& state);
// `/_pick-image`.
void add_image_route(Router& router, ServiceState& state);
// `/_current`.
void add_current_route(Router& router, ServiceState& state);
// `/_autosave` GET, POST and DELETE.
void add_snapshot_routes(Router& router, ServiceState& state);

}  // namespace orbimind::service

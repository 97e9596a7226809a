#pragma once
// The page's preferences (`/_prefs`), the recent-files view of the
// configuration (`/_config`) and the hand-off of a Markdown document to the
// separate viewer program (`/_zevo-locate`).
#include "service/router.hpp"
#include "service/state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbimind::service {

// The `line` parameter: decimal, optionally after "+", at most 4294967295.
std::optional<std::uint32_t> parse_line(std::string_view text);
// Viewer candidates in search order: `zevoPath` from prefs.json (read now),
// then each PATH entry joined with "tarvel", then with "zevo".
std::vector<std::filesystem::path> viewer_candidates(const std::filesystem::path& data_dir);

// `/_prefs` GET and POST, `/_config`.
void add_prefs_routes(Router& router, ServiceState& state);
// `/_zevo-locate`.
void add_viewer_route(Router& router, ServiceState& state);

}  // namespace orbimind::service

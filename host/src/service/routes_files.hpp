#pragma once
// The file browser API: one folder at a time (`/_files`), the
// mounted volumes above the root (`/_drives`) and new files and folders
// (`/_fscreate`).
#include "service/router.hpp"
#include "service/state.hpp"

#include <boost/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbimind::service {

// The `/_drives` entries: the root first, then the folders inside
// `volume_folders`, resolved, "/" dropped, one per resolved path, by name.
boost::json::array list_volumes(const std::vector<std::filesystem::path>& volume_folders);

// `/_fscreate` name rules on the name trimmed of Unicode white space.
bool valid_entry_name(std::string_view trimmed);
// The two templates a new map file starts from, with `stem` as root text.
std::string map_template(std::string_view stem);
std::string freemind_template(std::string_view stem);

// `/_files`, `/_drives`, `/_fscreate`; `volume_folders` defaults to
// platform::volume_folders().
void add_file_routes(Router& router, ServiceState& state,
                     std::optional<std::vector<std::filesystem::path>> volume_folders = std::nullopt);

}  // namespace orbimind::service

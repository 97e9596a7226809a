#pragma once
// The GTK desktop backend, for the process entry to choose.
#include "platform/shell.hpp"

#include <filesystem>
#include <memory>

namespace orbimind::platform {

// nullptr when there is no display to open a window on.
std::unique_ptr<Shell> make_gtk_shell(const std::filesystem::path& data_dir);

}  // namespace orbimind::platform

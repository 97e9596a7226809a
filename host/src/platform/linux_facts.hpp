#pragma once
// Facts of a Linux machine that the host needs on every backend, and the
// one process it starts itself; the routes ask here rather than the system.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orbimind::platform {

// /etc/machine-id, else /var/lib/dbus/machine-id, trimmed; empty when neither reads.
std::string platform_uuid();
// Device number of the file system at "/" in decimal; empty when stat fails.
std::string root_device_number();
// $XDG_DATA_HOME/orbimind when that is absolute, else $HOME/.local/share/orbimind,
// else ./.local/share/orbimind.
std::filesystem::path data_dir();
// The running program as the system reports it; empty when unknown.
std::string executable_path();
// The folders whose sub-folders are mounted volumes, in this order:
// /media/$USER, /run/media/$USER (the user's name from the password
// database when USER is unset), /mnt.
std::vector<std::filesystem::path> volume_folders();
// Two paths that differ only in letter case name two files: Linux file
// systems compare names exactly. A build for a file system that folds case
// sets this, and the library then compares paths ignoring ASCII case.
inline constexpr bool paths_ignore_case = false;
// Starts `program` with `args` directly (no shell), not waiting for it;
// the system's error text when it cannot be started.
std::optional<std::string> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace orbimind::platform

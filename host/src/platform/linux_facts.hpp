#pragma once
// Facts of a Linux machine that the host needs on every backend.
#include <filesystem>
#include <string>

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

}  // namespace orbimind::platform

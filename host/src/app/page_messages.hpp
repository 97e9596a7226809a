#pragma once
// What the page's one-way messages ask of the desktop beyond the window
// itself: opening and revealing local files, and putting files on the
// clipboard. Platform-neutral; the shell performs the system's part.
#include "platform/shell.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace orbimind::app {

// True when the file name ends in a program or script ending, read as the
// whole name and as the part before its first ":", each without trailing
// spaces and dots.
bool has_dangerous_ending(std::string_view path);

// Opens an existing absolute path with its default application, refusing
// programs and scripts by their ending and any file with an execute bit.
bool open_with_system(platform::Shell& shell, const std::string& path);
// Opens a folder, or shows any other existing absolute path in the file manager.
void reveal_path(platform::Shell& shell, const std::string& path, std::function<void(bool)> done);
// "a|b|c": every path on the clipboard as a file.
bool copy_files(platform::Shell& shell, std::string_view joined);

}  // namespace orbimind::app

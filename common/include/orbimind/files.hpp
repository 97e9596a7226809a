#pragma once
// Reading whole files, with the system's error worded as the program reports it.
#include "orbimind/result.hpp"

#include <filesystem>
#include <string>

namespace orbimind {

// "No such file or directory (os error 2)".
std::string os_error(int err);

// The file's bytes, or the system's error.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace orbimind

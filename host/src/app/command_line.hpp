#pragma once
// What the command line asks for: the usage text, the version, the unbind
// operation, or a document.
#include <optional>
#include <string>
#include <vector>

namespace orbimind::app {

struct CommandLine {
  // Print this and end with status 0: no window, no service, nothing written.
  std::optional<std::string> answer;
  bool unbind = false;
  std::optional<std::string> initial_path;  // exists on disk
  std::vector<std::string> log_lines;       // "[init] …" lines to write
};

// `args` excludes the program name; `cwd` is empty when it is unknown.
CommandLine read_command_line(const std::vector<std::string>& args, const std::optional<std::string>& cwd);

// "Orbimind <version>" and the usage text, each ending with a line break.
std::string version_text();
std::string usage_text();

}  // namespace orbimind::app

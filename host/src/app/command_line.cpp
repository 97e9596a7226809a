#include "app/command_line.hpp"

#include <filesystem>

namespace orbimind::app {

CommandLine read_command_line(const std::vector<std::string>& args, const std::optional<std::string>& cwd) {
  CommandLine cl;
  for (const auto& a : args)
    if (a == "--unbind") cl.unbind = true;
  if (cl.unbind || args.empty()) return cl;

  const std::string& arg = args.front();
  std::filesystem::path path;
  if (arg.starts_with("/")) {
    path = arg;
  } else if (cwd) {
    path = std::filesystem::path(*cwd) / arg;
  } else {
    cl.log_lines.push_back("[init] 无法解析相对路径: " + arg);
    return cl;
  }
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    cl.log_lines.push_back("[init] 文件不存在: " + arg);
    return cl;
  }
  cl.initial_path = path.native();
  return cl;
}

}  // namespace orbimind::app

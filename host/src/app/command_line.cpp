/*
 * Turns the arguments into a CommandLine record and builds the texts it can carry, printing
 * nothing itself. Help wins over version, version over unbind, and only then is a document
 * considered. A path that cannot be used leaves initial_path empty and adds a log line instead of
 * failing.
 */
#include "app/command_line.hpp"

#include <algorithm>
#include <filesystem>

namespace orbimind::app {

std::string version_text() { return std::string("Orbimind ") + ORBIMIND_VERSION + "\n"; }

std::string usage_text() {
  return "用法：orbimind [文档]\n"
         "      orbimind --unbind | --version | --help\n"
         "\n"
         "打开 Orbimind 思维导图编辑器。给出文档（.smm、.xmind、.mm、.md、.txt）时打开它，\n"
         "否则按设置打开上次的文档；Orbimind 已在运行时，文档交给已打开的窗口。\n"
         "\n"
         "  --unbind    解除 .smm 文件关联后退出（仅 Windows 版支持）\n"
         "  --version   显示版本后退出\n"
         "  --help      显示本说明后退出\n"
         "\n"
         "环境变量：\n"
         "  ORBIMIND_HEADLESS=1               不开窗口，只运行本地服务\n"
         "  ORBIMIND_TEST_HIDDEN              窗口始终不显示，文档也不交给已打开的窗口\n"
         "  ORBIMIND_TEST_DIALOGS=文件        无窗口时，文件对话框以该文件的第一行作答\n"
         "  ORBIMIND_UPDATE_MOCK_BASE=网址    代替更新服务器的地址\n"
         "  ORBIMIND_FEEDBACK_MOCK_BASE=网址  代替反馈服务的地址\n"
         "  ORBIMIND_FEEDBACK_KEY             反馈服务的签名密钥\n"
         "  XDG_DATA_HOME                     数据目录为其中的 orbimind（默认 ~/.local/share/orbimind）\n";
}

CommandLine read_command_line(const std::vector<std::string>& args, const std::optional<std::string>& cwd) {
  CommandLine cl;
  // Like --unbind, each is looked for among all the arguments; a document
  // with such a name is given as ./--help.
  auto given = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (given("--help")) {
    cl.answer = usage_text();
    return cl;
  }
  if (given("--version")) {
    cl.answer = version_text();
    return cl;
  }
  cl.unbind = given("--unbind");
  if (cl.unbind || args.empty()) return cl;

  // Only the first argument is taken as a document, and an unknown option in that place is treated
  // as a path too.
  const std::string& arg = args.front();
  std::filesystem::path path;
  if (arg.starts_with("/")) {
    path = arg;
  } else if (cwd) {
    // Joined without normalising: /home/a and ../b.md give /home/a/../b.md.
    path = std::filesystem::path(*cwd) / arg;
  } else {
    cl.log_lines.push_back("[init] 无法解析相对路径: " + arg);
    return cl;
  }
  std::error_code ec;
  // With an error_code, exists returns false on failure instead of throwing, so a path that cannot
  // be examined is also logged as missing.
  if (!std::filesystem::exists(path, ec)) {
    cl.log_lines.push_back("[init] 文件不存在: " + arg);
    return cl;
  }
  cl.initial_path = path.native();
  return cl;
}

}  // namespace orbimind::app

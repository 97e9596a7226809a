// The command line: which argument is the document, the flags that answer
// and end at once, and document names that look like anything but a name.
#include "app/command_line.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orbimind {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Compared byte for byte, both with read_command_line's answer and with the output of the real
// program, so a change to the help text has to be made here too.
const std::string kUsage =
    "用法：orbimind [文档]\n"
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
// Built from the version macro, so a new version needs no change here.
const std::string kVersion = std::string("Orbimind ") + ORBIMIND_VERSION + "\n";

// Besides the answer, each case checks that nothing else is asked for. "--unbind" next to an
// answering flag must not take effect, and "/missing.smm" must not even leave a log line about a
// missing file.
TEST(CommandLine, HelpAndVersionAnswerWhereverTheyStandAndHelpComesFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string answer;
  };
  const Case cases[] = {
      {{"--help"}, kUsage},
      {{"map.smm", "--help"}, kUsage},
      {{"--version", "--help"}, kUsage},
      {{"--unbind", "--help"}, kUsage},
      {{"--version"}, kVersion},
      {{"--unbind", "--version"}, kVersion},
      {{"/missing.smm", "--version"}, kVersion},
  };
  for (const auto& c : cases) {
    auto cl = app::read_command_line(c.args, "/");
    // ASSERT, because the next line dereferences the answer.
    ASSERT_TRUE(cl.answer) << c.args.front();
    EXPECT_EQ(*cl.answer, c.answer) << c.args.front();
    EXPECT_FALSE(cl.unbind);
    EXPECT_FALSE(cl.initial_path);
    EXPECT_TRUE(cl.log_lines.empty());
  }
}

TEST(CommandLine, ADocumentsNameReachesTheProgramUnchanged) {
  TempDir dir;
  // "--help.md" and "--versions" merely begin like flags, so flags must match as a whole.
  const std::string names[] = {"a map.smm",     "思维 导图.xmind", "-leading dash.mm", "--help.md",
                               "quote's \"q\".txt", "$HOME;`x`.smm",  "-",               "--versions"};
  for (const auto& name : names) {
    // The file has to exist, since a missing one gives no initial path, as the end of this test
    // shows.
    std::ofstream(dir.path / name) << "x";
    auto relative = app::read_command_line({name}, dir.path.string());
    EXPECT_EQ(relative.initial_path, (dir.path / name).string()) << name;
    EXPECT_FALSE(relative.answer) << name;
    // An absolute name needs no working directory, and a second argument has no effect.
    auto absolute = app::read_command_line({(dir.path / name).string(), "ignored"}, std::nullopt);
    EXPECT_EQ(absolute.initial_path, (dir.path / name).string()) << name;
  }
  // A leading dash does not make an unknown flag: the name is looked up and logged as a missing
  // file.
  auto missing = app::read_command_line({"-gone.smm"}, dir.path.string());
  EXPECT_FALSE(missing.initial_path);
  EXPECT_EQ(missing.log_lines, std::vector<std::string>{"[init] 文件不存在: -gone.smm"});
}

// The real program, without a display and with an empty HOME: it answers,
// ends with 0 and leaves HOME as it was.
TEST(CommandLine, TheProgramAnswersHelpAndVersionWithoutAWindowOrAWrite) {
  const char* exe = std::getenv("ORBIMIND_EXE");
  // An unset or empty ORBIMIND_EXE fails the test instead of skipping it.
  ASSERT_TRUE(exe && *exe);
  for (const auto& [flag, want] : {std::pair{"--help", kUsage}, std::pair{"--version", kVersion}}) {
    TempDir home;
    // Kept outside `home`, because the redirected output would otherwise make that directory
    // non-empty. The process id separates parallel runs.
    const fs::path out = fs::temp_directory_path() / ("orbimind-answer-" + std::to_string(::getpid()));
    // env -i drops the caller's environment, display variables included. 2>&1 adds the error
    // stream, so a stray warning breaks the exact comparison below.
    const std::string command = "cd / && env -i HOME='" + home.path.string() + "' PATH=/usr/bin:/bin '" +
                                std::string(exe) + "' " + flag + " >'" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << flag;
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    fs::remove(out);
    EXPECT_EQ(got.str(), want) << flag;
    EXPECT_TRUE(fs::is_empty(home.path)) << flag;
  }
}

}  // namespace
}  // namespace orbimind

// The page's messages in the real GTK program: web addresses and local
// files handed to the system, reveal, the clipboard, and the log lines of
// refusals and failures. The system's default application is a stand-in
// that writes down what it was given.
#include "shell_support.hpp"

#include <boost/json.hpp>

#include <algorithm>

namespace orbimind {
namespace {

using testing::eventually;
using testing::HostProcess;
using testing::ShellTest;
using testing::wait_report;
namespace fs = std::filesystem;

using ShellMessages = ShellTest;

// The newline pins the end of the line, so a logged path that merely begins with the expected one
// does not match. The start is not pinned: text ahead of `line` on the same output line is
// accepted.
bool logged(const HostProcess& p, const std::string& line) {
  return p.stderr_text().find(line + "\n") != std::string::npos;
}

// Everything sent before this has been handled once the page echoes it back.
void settle(testing::ShellLaunch& shell, HostProcess& p, const std::string& mark) {
  shell.send("fixture:" + mark);
  // A failed ASSERT in this void helper leaves the helper alone; the calling test carries on after
  // it.
  ASSERT_TRUE(wait_report(p, mark)) << p.stderr_text();
}

// Asks the page for its token and polls the reports until one arrives. The function returns a
// value, so it can only use EXPECT: on a timeout the failure is recorded and the caller gets an
// empty string.
std::string token_of(testing::ShellLaunch& shell, HostProcess& p) {
  shell.send("report-token");
  std::string token;
  EXPECT_TRUE(eventually([&] {
    // There is no break, so the latest token report wins if the page has sent several.
    for (const auto& r : testing::reports(p))
      if (r.starts_with("token ")) token = r.substr(6);
    return !token.empty();
  }));
  return token;
}

// Clicks the target the page put up for "link:" and "popup:".
void click_target(testing::ShellLaunch& shell, HostProcess& p, const std::string& command, const std::string& window) {
  shell.send(command);
  // The click must wait for this report, or it could land before the target is in place.
  ASSERT_TRUE(wait_report(p, "armed " + command)) << p.stderr_text();
  // The position is relative to the window, so the target has to cover the point 300,150.
  shell.x({"xdotool", "mousemove", "--window", window, "300", "150", "click", "1"});
}

TEST_F(ShellMessages, OnlyWebAddressesLeaveThePageAndTheyGoToTheSystemBrowser) {
  std::unique_ptr<HostProcess> p;
  ASSERT_TRUE(start_page(p));
  shell->send("ui-ready");
  std::optional<std::string> window;
  // The predicate also stores the window id, which the clicks below need.
  ASSERT_TRUE(eventually([&] { return (window = shell->visible_window()).has_value(); }));
  // Two of these should reach the browser, the https ones. The last is the service's own address
  // and loads in the view; the other schemes must lead nowhere.
  for (const char* m : {"external:mailto:someone@example.org", "external:javascript:alert(1)",
                        "external:ftp://example.org/file", "external:https://example.org/from-message",
                        "navigate:https://example.org/from-navigation", "navigate:file:///etc/hostname",
                        "navigate:data:text/html,elsewhere", "navigate:/?platform=linux&again"})
    shell->send(m);
  settle(*shell, *p, "after navigating");
  click_target(*shell, *p, "link:http://example.org/from-new-window-link", *window);
  click_target(*shell, *p, "popup:https://example.org/from-window-open", *window);
  ASSERT_TRUE(wait_report(*p, "popup none")) << p->stderr_text();
  // "popup none" has already been reported once. Passing the count of reports so far makes the
  // next wait look for a new one.
  std::size_t seen = testing::reports(*p).size();
  click_target(*shell, *p, "popup:/_own-popup", *window);
  ASSERT_TRUE(wait_report(*p, "popup none", seen)) << p->stderr_text();

  const std::vector<std::string> browsed = {"https://example.org/from-message", "https://example.org/from-navigation",
                                            "http://example.org/from-new-window-link",
                                            "https://example.org/from-window-open"};
  // Openers may finish in a different order from the messages, so each address is looked for
  // anywhere in the record.
  ASSERT_TRUE(eventually([&] {
    auto opened = shell->opened();
    return std::all_of(browsed.begin(), browsed.end(), [&](auto& u) { return opened.find(u + "\n") != std::string::npos; });
  })) << shell->opened();
  // Give a wrongly launched opener the same time the right ones had.
  settle(*shell, *p, "once more");
  std::string opened = shell->opened();
  // One line is written per launch, so exactly four lines means that mailto, ftp, the file and the
  // page's own popup launched nothing.
  EXPECT_EQ(static_cast<std::size_t>(std::count(opened.begin(), opened.end(), '\n')), browsed.size()) << opened;
  // The one navigation that stays in the view is the service's own page.
  auto r = testing::reports(*p);
  std::vector<std::string> loads;
  // Only the query is kept, because the port differs between runs. A loaded address without a '?'
  // would make substr throw.
  for (const auto& s : r)
    if (s.starts_with("loaded ")) loads.push_back(s.substr(s.find('?')));
  EXPECT_EQ(loads, (std::vector<std::string>{"?platform=linux", "?platform=linux&again"}));
}

TEST_F(ShellMessages, OpenFileRefusesProgramsAndScriptsAndOpensDocuments) {
  std::unique_ptr<HostProcess> p;
  ASSERT_TRUE(start_page(p));
  struct Case {
    std::string argument;
    bool refused;  // the refusal line as well as the failure line
    bool opened;
  };
  // A program needs no ending on Linux: its execute bit makes it one.
  fs::path launcher = shell->file("launcher", "#!/bin/sh\n");
  fs::permissions(launcher, fs::perms::owner_exec, fs::perm_options::add);
  // The refused names cover upper case, trailing dots and spaces, and a script ending on either
  // side of a colon. "docs/notes.txt" names a file that exists under the home folder, yet it fails
  // for being relative, without the refusal line.
  const Case cases[] = {
      {shell->file("SETUP.EXE").string(), true, false},
      {shell->file("x.exe. ").string(), true, false},
      {shell->file("tool.js:stream").string(), true, false},
      {shell->file("start.desktop").string(), true, false},
      {shell->file("Tool.AppImage").string(), true, false},
      {shell->file("notes:install.sh").string(), true, false},
      {launcher.string(), true, false},
      {shell->file("notes.txt", "plain").string(), false, true},
      {"docs/notes.txt", false, false},
      {(shell->home.path / "docs/missing.txt").string(), false, false},
  };
  for (const auto& c : cases) shell->send("openfile:" + c.argument);
  settle(*shell, *p, "opened");
  ASSERT_TRUE(eventually([&] { return shell->opened().find("notes.txt") != std::string::npos; })) << p->stderr_text();
  settle(*shell, *p, "once more");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // Comparing with the flag also checks absence: a document that opens must leave neither line,
    // and a missing file only the failure line.
    EXPECT_EQ(logged(*p, "[open] 拒绝打开可执行/脚本类文件: " + c.argument), c.refused) << p->stderr_text();
    EXPECT_EQ(logged(*p, "[IPC] 无法打开本地路径: " + c.argument), !c.opened) << p->stderr_text();
  }
  // Local files reach the application as paths.
  EXPECT_EQ(shell->opened(), (shell->home.path / "docs/notes.txt").string() + "\n");
}

TEST_F(ShellMessages, RevealOpensTheFolderWhenNoFileManagerAnswersAndLogsWhatItCannotReveal) {
  testing::SessionBus bus(shell->home.path);  // a desktop session without a file manager
  // The environment has to be set before start_page, since the program receives it at launch.
  shell->extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  std::unique_ptr<HostProcess> p;
  ASSERT_TRUE(start_page(p));
  fs::path file = shell->file("map.smm");
  fs::path sub = shell->home.path / "docs/sub";
  fs::create_directories(sub);
  for (const std::string& arg : {std::string("docs/map.smm"), file.string(), sub.string(),
                                 (shell->home.path / "docs/gone.smm").string()})
    shell->send("reveal:" + arg);
  // A file is revealed by opening its parent folder, while a folder is opened itself: map.smm
  // gives docs, and docs/sub gives docs/sub.
  const std::string docs_url = file.parent_path().string() + "\n";
  const std::string sub_url = sub.string() + "\n";
  // Either order is accepted. Comparing the whole record also rules out launches for the relative
  // and the missing path.
  ASSERT_TRUE(eventually([&] { return shell->opened() == docs_url + sub_url || shell->opened() == sub_url + docs_url; }))
      << shell->opened() << p->stderr_text();
  settle(*shell, *p, "revealed");
  EXPECT_TRUE(logged(*p, "[IPC] 无法在资源管理器中定位: docs/map.smm"));
  EXPECT_TRUE(logged(*p, "[IPC] 无法在资源管理器中定位: " + (shell->home.path / "docs/gone.smm").string()));
  EXPECT_FALSE(logged(*p, "[IPC] 无法在资源管理器中定位: " + file.string()));
  EXPECT_FALSE(logged(*p, "[IPC] 无法在资源管理器中定位: " + sub.string()));
}

TEST_F(ShellMessages, CopyFilePutsEveryPathOnTheClipboardInEachFormAndTheServiceReadsFileLists) {
  std::unique_ptr<HostProcess> p;
  auto port = start_page(p);
  ASSERT_TRUE(port);
  std::string token = token_of(*shell, *p);
  auto clipboard_files = [&] {
    // The request carries the page's token, which is why token_of runs first.
    auto reply = testing::call(port, testing::Call{"GET", "/_clipboard-files", {{"X-Orbimind-Token", token}}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> paths;
    boost::json::value answer = boost::json::parse(reply.body);
    for (const auto& v : answer.at("paths").as_array()) paths.emplace_back(v.as_string());
    return paths;
  };

  // Another program's file list: only this machine's files count, in order.
  ASSERT_TRUE(shell->offer_clipboard(
      "text/uri-list", "# copied\r\nfile:///tmp/first.smm\r\nfile://elsewhere/etc/x\r\nfile://localhost/tmp/%E5%9B%BE.md\r\n"));
  // The comment line and the entry with the host "elsewhere" are dropped, localhost counts as this
  // machine, and %E5%9B%BE decodes to 图.
  EXPECT_EQ(clipboard_files(), (std::vector<std::string>{"/tmp/first.smm", "/tmp/图.md"}));
  auto env = shell->env();

  fs::path a = shell->file("one.smm"), b = shell->file("two words.md");
  // A '|' separates the paths in one message.
  shell->send("copyfile:" + a.string() + "|" + b.string());
  settle(*shell, *p, "copied");
  auto read = [&](const char* target) {
    return testing::run_program({"xclip", "-selection", "clipboard", "-t", target, "-o"}, env).out;
  };
  // The space becomes %20 in the address forms, while the plain text form keeps it.
  std::string b_url = "file://" + (shell->home.path / "docs/two%20words.md").string();
  std::string a_url = "file://" + a.string();
  // The forms differ in their line ends: the URI list closes each entry with CRLF, the last
  // included; the other two put a bare LF between entries and none at the end.
  EXPECT_EQ(read("text/uri-list"), a_url + "\r\n" + b_url + "\r\n");
  EXPECT_EQ(read("x-special/gnome-copied-files"), "copy\n" + a_url + "\n" + b_url);
  EXPECT_EQ(read("UTF8_STRING"), a.string() + "\n" + b.string());
  // Reading back the program's own clipboard must undo the %20.
  EXPECT_EQ(clipboard_files(), (std::vector<std::string>{a.string(), b.string()}));
  EXPECT_FALSE(logged(*p, "[IPC] 复制文件到剪贴板失败: " + a.string() + "|" + b.string()));
}

TEST_F(ShellMessages, TheRestOfTheTableIsMatchedExactlyAndLogged) {
  std::unique_ptr<HostProcess> p;
  ASSERT_TRUE(start_page(p));
  struct Case {
    const char* message;
    const char* line;
  };
  // A trailing space, an extra letter or another case makes a message unknown. An empty argument
  // does not: "openfile:" is still recognised and logs its failure with nothing after the colon
  // and space.
  const Case cases[] = {
      {"update-install:2.0.0", "[update] 便携版不做应用内安装，忽略 update-install: 2.0.0"},
      {"hello", "[IPC] 未识别的消息，已忽略: hello"},
      {"ui-ready ", "[IPC] 未识别的消息，已忽略: ui-ready "},
      {"win-closed", "[IPC] 未识别的消息，已忽略: win-closed"},
      {"WIN-CLOSE", "[IPC] 未识别的消息，已忽略: WIN-CLOSE"},
      {"openfile:", "[IPC] 无法打开本地路径: "},
      {"reveal:", "[IPC] 无法在资源管理器中定位: "},
  };
  for (const auto& c : cases) shell->send(c.message);
  shell->send("probe-ipc");
  ASSERT_TRUE(wait_report(*p, "ipc configurable=false writable=false frozen=true kept=true")) << p->stderr_text();
  for (const auto& c : cases) EXPECT_TRUE(logged(*p, c.line)) << c.message << "\n" << p->stderr_text();
  // A zero wait just asks whether the program has ended: neither "win-closed" nor "WIN-CLOSE" may
  // have closed it.
  EXPECT_FALSE(p->wait_exit(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace orbimind

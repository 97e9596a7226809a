// The service's file dialogs as the desktop shows them: the request waits
// while the user works in the dialog, and gets the path chosen or nothing.
#include "shell_support.hpp"

#include <boost/json.hpp>

#include <future>
#include <sstream>

namespace orbimind {
namespace {

using testing::eventually;
using testing::HostProcess;
using testing::ShellTest;
using testing::wait_report;
namespace fs = std::filesystem;

using ShellDialogs = ShellTest;

struct Page {
  std::unique_ptr<HostProcess> p;
  std::uint16_t port = 0;
  std::string token;
};

// The dialog's window once it is on screen.
std::optional<std::string> dialog(const testing::ShellLaunch& shell, const std::string& title) {
  std::optional<std::string> window;
  eventually([&] {
    auto out = shell.x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    if (!out.empty()) window = out.substr(0, out.find('\n'));
    return window.has_value();
  });
  return window;
}

// Types into the dialog, waits until it would answer with `file` (a path
// typed, or the name it proposes) and its accept button can be pressed, as
// the fixture reports, and presses `finish` once: GTK enables the button a
// moment after the typing stops, and a key pressed twice could reach the
// next dialog. The pointer rests in a corner, where the location field's
// completion list cannot open under it and select a row by hovering.
testing::Reply answer_dialog(const testing::ShellLaunch& shell, const HostProcess& p, const std::string& window,
                             const std::vector<std::string>& keys, const std::string& text, const std::string& file,
                             std::future<testing::Reply>& answer, const char* finish = "Return") {
  shell.x({"xdotool", "windowactivate", "--sync", window});
  shell.x({"xdotool", "mousemove", "0", "0"});
  for (const auto& k : keys) shell.x({"xdotool", "key", "--clearmodifiers", k});
  if (!text.empty()) shell.x({"xdotool", "type", "--delay", "5", text});
  std::string title = shell.x({"xdotool", "getwindowname", window});
  title = "[fixture-dialog] " + title.substr(0, title.find('\n')) + "|";
  EXPECT_TRUE(eventually([&] {
    std::istringstream lines(p.stderr_text());
    bool ready = false;  // as the latest report of this dialog says
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(title)) ready = line.ends_with(file + "|ready");
    return ready;
  })) << p.stderr_text();
  shell.x({"xdotool", "key", finish});
  return answer.get();
}

boost::json::object answer_of(const testing::Reply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  return boost::json::parse(r.body).as_object();
}

TEST_F(ShellDialogs, OpenAndSaveDialogsAnswerTheWaitingRequest) {
  Page page;
  page.port = start_page(page.p);
  ASSERT_TRUE(page.port);
  shell->send("ui-ready");
  shell->send("report-token");
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : testing::reports(*page.p))
      if (r.starts_with("token ")) page.token = r.substr(6);
    return !page.token.empty();
  }));
  auto api = [&](std::string target, std::string body) {
    return std::async(std::launch::async, [&page, target, body] {
      return testing::call(page.port, testing::Call{"POST", target, {{"X-Orbimind-Token", page.token}, {"Content-Type", "application/json"}}, body});
    });
  };

  // Open: a path typed into the location field.
  fs::path doc = shell->file("picked.md", "# 标题\n");
  auto opening = api("/_open-dialog", "");
  auto window = dialog(*shell, "打开思维导图");
  ASSERT_TRUE(window) << page.p->stderr_text();
  auto opened = answer_of(answer_dialog(*shell, *page.p, *window, {"ctrl+l"}, doc.string(), doc.string(), opening));
  EXPECT_EQ(opened["kind"], "text");
  EXPECT_EQ(opened["path"], boost::json::value(doc.string()));
  EXPECT_EQ(opened["content"], "# 标题\n");

  // Save as: the proposed name, accepted as it stands, in the folder the dialog starts in.
  auto saving = api("/_save-as", R"({"defaultName":"导图.smm","content":"{}"})");
  window = dialog(*shell, "保存思维导图");
  ASSERT_TRUE(window) << page.p->stderr_text();
  auto saved = answer_of(answer_dialog(*shell, *page.p, *window, {}, "", "/导图.smm", saving));
  ASSERT_EQ(saved["saved"], true) << saved;
  fs::path written(std::string(saved["path"].as_string()));
  EXPECT_EQ(written.filename(), "导图.smm");
  EXPECT_EQ(testing::read_text(written), "{}");

  // Cancelled: nothing chosen.
  auto exporting = api("/_export", R"({"defaultName":"x.png","kind":"png","base64":"AAAA"})");
  window = dialog(*shell, "导出");
  ASSERT_TRUE(window) << page.p->stderr_text();
  EXPECT_EQ(answer_of(answer_dialog(*shell, *page.p, *window, {}, "", "/x.png", exporting, "Escape"))["cancelled"], true);
}

}  // namespace
}  // namespace orbimind

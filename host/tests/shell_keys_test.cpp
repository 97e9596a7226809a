// The keyboard in the real program's WebKitGTK window, typed with xdotool:
// building a branch from the keyboard and saving it, capitals typed with
// Shift, the FreeMind preset from prefs.json, and an input method's
// composition inside a node's editor. The page reports nothing itself, so
// each step waits for the hot-exit snapshot it writes two seconds after a
// change, and the end reads the saved file.
#include "shell_support.hpp"

#include <boost/json.hpp>

#include <fstream>
#include <regex>

namespace orbimind {
namespace {

using testing::eventually;
using testing::HostProcess;
using testing::ShellTest;
namespace fs = std::filesystem;
namespace json = boost::json;

using ShellKeys = ShellTest;

constexpr const char* kReadyLine = "[init] 前端骨架就绪（ui-ready）——窗口上屏";
constexpr const char* kMap =
    R"({"layout":"logicalStructure","root":{"data":{"text":"中心主题"},"children":[{"data":{"text":"甲"},"children":[]}]},)"
    R"("theme":{"template":"default","config":{}}})";

// A map's tree as "text(child,child…)", markup taken out of the texts.
std::string outline(const json::value& node) {
  static const std::regex tags("<[^>]*>");
  std::string text = std::regex_replace(std::string(node.at("data").at("text").as_string()), tags, "");
  const auto* children = node.as_object().if_contains("children");
  if (!children || children->as_array().empty()) return text;
  std::string out = text + "(";
  bool first = true;
  for (const auto& c : children->as_array()) {
    out += (first ? "" : ",") + outline(c);
    first = false;
  }
  return out + ")";
}

std::string outline_of_file(const fs::path& path, bool snapshot) {
  try {
    json::value doc = json::parse(testing::read_text(path));
    return outline(snapshot ? doc.at("data").at("root") : doc.at("root"));
  } catch (const std::exception&) {
    return "";  // not there yet, or caught while being replaced
  }
}

struct Editor {
  std::unique_ptr<HostProcess> p;
  std::string window;
  fs::path doc, snapshot;
};

// The program on kMap, handed to it as last session's unsaved work: the
// page restores it silently and, being unsaved, writes it back two seconds
// later. That write says the page is up, drawn and idle.
void start_editor(testing::ShellLaunch& shell, Editor& e) {
  e.doc = shell.file("keys.smm", kMap);
  e.snapshot = shell.data() / "autosave.json";
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  json::object snap{{"data", json::parse(kMap)}, {"path", e.doc.string()}, {"name", "keys.smm"}, {"time", now.count()}};
  const std::string written = json::serialize(snap);
  fs::create_directories(shell.data());
  std::ofstream(e.snapshot) << written;
  e.p = shell.start();
  ASSERT_TRUE(e.p->wait_listening(std::chrono::seconds(20))) << e.p->stderr_text();
  ASSERT_TRUE(eventually([&] { return e.p->stderr_text().find(kReadyLine) != std::string::npos; })) << e.p->stderr_text();
  std::optional<std::string> window;
  ASSERT_TRUE(eventually([&] { return (window = shell.visible_window()).has_value(); }));
  e.window = *window;
  ASSERT_TRUE(eventually([&] { return testing::read_text(e.snapshot) != written && !outline_of_file(e.snapshot, true).empty(); }))
      << e.p->stderr_text();
  shell.x({"xdotool", "windowactivate", "--sync", e.window});
}

// Keys go to the program's window, made the active one first as a user
// would by clicking into it.
void keys(const testing::ShellLaunch& shell, const Editor& e, const std::vector<std::string>& names) {
  shell.x({"xdotool", "windowactivate", "--sync", e.window});
  std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers"};
  argv.insert(argv.end(), names.begin(), names.end());
  const auto ran = testing::run_program(argv, {{"DISPLAY", shell.display}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(ran.status, 0) << "xdotool key failed";
}

void type(const testing::ShellLaunch& shell, const Editor& e, const std::string& text) {
  shell.x({"xdotool", "windowactivate", "--sync", e.window});
  const auto ran = testing::run_program({"xdotool", "type", text}, {{"DISPLAY", shell.display}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(ran.status, 0) << "xdotool type failed";
}

// Waits for the snapshot to show this tree.
::testing::AssertionResult snapshot_shows(const Editor& e, const std::string& want) {
  std::string got;
  if (eventually([&] { return (got = outline_of_file(e.snapshot, true)) == want; })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "snapshot shows " << got << ", not " << want << "\n" << e.p->stderr_text();
}

TEST_F(ShellKeys, KeysBuildABranchTypeCapitalsAndSaveIt) {
  testing::ScopedEnv exe("ORBIMIND_EXE", std::string(ORBIMIND_REAL_EXE));
  Editor e;
  ASSERT_NO_FATAL_FAILURE(start_editor(*shell, e));
  // Down selects the root, Tab makes a child and edits it
  keys(*shell, e, {"Down", "Tab"});
  ASSERT_TRUE(snapshot_shows(e, "中心主题(甲,二级节点)"));
  // its text is all selected: typing replaces it; Tab commits and edits a child of it
  type(*shell, e, "Branch");
  keys(*shell, e, {"Tab"});
  ASSERT_TRUE(snapshot_shows(e, "中心主题(甲,Branch(分支主题))"));
  type(*shell, e, "Leaf");
  keys(*shell, e, {"Escape"});
  ASSERT_TRUE(snapshot_shows(e, "中心主题(甲,Branch(Leaf))"));
  // Left goes to the parent; capitals typed on it (Shift held) replace its text, none lost
  keys(*shell, e, {"Left"});
  type(*shell, e, "QWERTY");
  keys(*shell, e, {"Return"});
  ASSERT_TRUE(snapshot_shows(e, "中心主题(甲,QWERTY(Leaf))"));
  keys(*shell, e, {"ctrl+s"});
  std::string saved;
  EXPECT_TRUE(eventually([&] { return (saved = outline_of_file(e.doc, false)) == "中心主题(甲,QWERTY(Leaf))"; })) << saved;
}

TEST_F(ShellKeys, TheFreeMindPresetFromPrefsInsertsWithInsertAndNotWithTab) {
  testing::ScopedEnv exe("ORBIMIND_EXE", std::string(ORBIMIND_REAL_EXE));
  fs::create_directories(shell->data());
  std::ofstream(shell->data() / "prefs.json") << R"({"keymapPreset":"freemind"})";
  Editor e;
  ASSERT_NO_FATAL_FAILURE(start_editor(*shell, e));
  // Tab is unbound: it inserts nothing and leaves the focus on the canvas,
  // so Return is FreeMind's sibling insertion (nothing on the root), not
  // a press of whatever button Tab would have reached
  keys(*shell, e, {"Down", "Tab", "Return", "Tab", "Insert"});
  ASSERT_TRUE(snapshot_shows(e, "中心主题(甲,二级节点)"));
  type(*shell, e, "Ins");
  keys(*shell, e, {"Escape"});
  EXPECT_TRUE(snapshot_shows(e, "中心主题(甲,Ins)"));
}

TEST_F(ShellKeys, EscapeAndReturnDuringACompositionEndOnlyTheComposition) {
  testing::ScopedEnv exe("ORBIMIND_EXE", std::string(ORBIMIND_REAL_EXE));
  // GTK's own input method: Ctrl+Shift+U starts typing a character by its code
  shell->extra_env["GTK_IM_MODULE"] = "gtk-im-context-simple";
  Editor e;
  ASSERT_NO_FATAL_FAILURE(start_editor(*shell, e));
  // editing a new child, long enough that the window's input method knows it
  keys(*shell, e, {"Down", "F2", "y", "Tab"});
  ASSERT_TRUE(snapshot_shows(e, "中心主题y(甲,二级节点)"));
  // Escape cancels the composition, Return commits 文: the editor stays
  // open through both, so the x goes on after 文 and Return ends the edit
  keys(*shell, e, {"ctrl+shift+u"});
  type(*shell, e, "4e2d");
  keys(*shell, e, {"Escape", "ctrl+shift+u"});
  type(*shell, e, "6587");
  keys(*shell, e, {"Return", "x", "Return"});
  EXPECT_TRUE(snapshot_shows(e, "中心主题y(甲,文x)"));
}

}  // namespace
}  // namespace orbimind

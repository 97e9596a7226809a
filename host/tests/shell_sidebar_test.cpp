// The sidebar in the real window with the editor page, driven by the X
// server's own mouse and keyboard: an outline row dragged with the mouse
// (read back from the stored snapshot, then undone with Ctrl+Z), a path
// copied from a file row's menu onto the X clipboard, and a double click on
// a folder that enters it once.
#include "shell_support.hpp"

#include <boost/json.hpp>

namespace orbimind {
namespace {

using testing::eventually;
using testing::plain_text;
namespace fs = std::filesystem;
namespace bj = boost::json;

std::vector<std::string> child_texts(const bj::value& root) {
  std::vector<std::string> out;
  if (!root.is_object()) return out;
  for (const auto& c : root.at("children").as_array()) out.push_back(plain_text(c.at("data").at("text").as_string()));
  return out;
}

// A reply "none" leaves x at 0.
struct Point {
  int x = 0, y = 0;
};

class ShellSidebar : public testing::EditorWindowTest {
 protected:
  Point at(const std::string& what, const std::string& label) {
    std::istringstream in(ask(what + ":" + label, what + " " + label + " "));
    Point pt;
    in >> pt.x >> pt.y;
    return pt;
  }
  // The launch document is in: a listing or a menu shown before would be
  // redrawn or closed by its arrival.
  void opened(const std::string& name) {
    ASSERT_TRUE(eventually([&] { return ask("screen", "screen ").starts_with("file=" + name + " "); })) << p->stderr_text();
  }
  void xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    shell->x(args);
  }
};

const std::vector<std::string> kAbcd{"A", "B", "C", "D"};

TEST_F(ShellSidebar, ARowDraggedWithTheMouseMovesItsNodeAndCtrlZTakesItBack) {
  auto doc = shell->file("order.smm",
                         R"({"root":{"data":{"text":"中心主题"},"children":[)"
                         R"({"data":{"text":"A"},"children":[]},{"data":{"text":"B"},"children":[]},)"
                         R"({"data":{"text":"C"},"children":[]},{"data":{"text":"D"},"children":[]}]}})");
  open_editor({doc.string()});
  opened("order.smm");
  ask("tab:outline", "tab outline ");
  // the outline follows the launch document after its rebuild
  Point a, c;
  ASSERT_TRUE(eventually([&] { return (a = at("row", "A")).x > 0 && (c = at("row", "C")).x > 0; })) << p->stderr_text();
  // press, move past the drag threshold in steps, hold over the lower part of C, release
  Point below{c.x, c.y + 9};
  xdo({"mousemove", "--window", window, std::to_string(a.x), std::to_string(a.y), "mousedown", "1", "sleep", "0.15",
       "mousemove", "--window", window, std::to_string(a.x), std::to_string(a.y + 8), "sleep", "0.1",
       "mousemove", "--window", window, std::to_string(a.x), std::to_string((a.y + c.y) / 2), "sleep", "0.1",
       "mousemove", "--window", window, std::to_string(below.x), std::to_string(below.y - 1), "sleep", "0.1",
       "mousemove", "--window", window, std::to_string(below.x), std::to_string(below.y), "sleep", "0.3",
       "mouseup", "1"});
  const std::vector<std::string> moved{"B", "C", "A", "D"};
  bj::value root = snapshot_root([&](const bj::value& r) { return child_texts(r) == moved; });
  ASSERT_EQ(child_texts(root), moved) << p->stderr_text();
  // one undo step, from the keyboard on the canvas
  xdo({"mousemove", "--window", window, "700", "650", "click", "1"});
  xdo({"key", "--clearmodifiers", "ctrl+z"});
  root = snapshot_root([&](const bj::value& r) { return child_texts(r) == kAbcd; });
  EXPECT_EQ(child_texts(root), kAbcd) << p->stderr_text();
}

TEST_F(ShellSidebar, CopyFullPathFromAFileRowsMenuReachesTheXClipboard) {
  auto doc = shell->file("路径 copy.smm", R"({"root":{"data":{"text":"根"},"children":[]}})");
  open_editor({doc.string()});
  opened("路径 copy.smm");
  ask("tab:files", "tab files ");
  Point row;
  ASSERT_TRUE(eventually([&] { return (row = at("row", "路径 copy.smm")).x > 0; })) << p->stderr_text();
  xdo({"mousemove", "--window", window, std::to_string(row.x), std::to_string(row.y), "click", "3"});
  Point item;
  ASSERT_TRUE(eventually([&] { return (item = at("menu-item", "复制完整路径")).x > 0; }));
  xdo({"mousemove", "--window", window, std::to_string(item.x), std::to_string(item.y), "click", "1"});
  std::string copied;
  EXPECT_TRUE(eventually([&] {
    copied = testing::run_program({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}, shell->env()).out;
    return copied == doc.string();
  })) << copied << "\n" << p->stderr_text();
}

TEST_F(ShellSidebar, ARealDoubleClickOnAFolderEntersItOnce) {
  auto doc = shell->file("top.smm", R"({"root":{"data":{"text":"根"},"children":[]}})");
  // the folder's first entry is a folder too: a second activation would enter it
  fs::create_directories(doc.parent_path() / "外层" / "内层");
  testing::write_text(doc.parent_path() / "外层" / "x.smm", "{}");
  open_editor({doc.string()});
  opened("top.smm");
  ask("tab:files", "tab files ");
  Point row;
  ASSERT_TRUE(eventually([&] { return (row = at("row", "外层")).x > 0; })) << p->stderr_text();
  xdo({"mousemove", "--window", window, std::to_string(row.x), std::to_string(row.y), "click", "--repeat", "2",
       "--delay", "90", "1"});
  std::string dir;
  ASSERT_TRUE(eventually([&] { return (dir = ask("files-dir", "files-dir ")).ends_with("/外层"); })) << dir;
  // a second activation would list the inner folder after its own request:
  // past the page's 350 ms guard, the folder is still the outer one
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ask("files-dir", "files-dir "), (doc.parent_path() / "外层").string());
}

}  // namespace
}  // namespace orbimind

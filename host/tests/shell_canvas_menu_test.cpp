// The canvas menus in the real window: a right click with the X pointer on
// the bare canvas and on a node shows the page's own menu and no menu of the
// web view, and an item chosen with the pointer acts on the map.
#include "shell_support.hpp"

#include <boost/json.hpp>

#include <sstream>
#include <thread>

namespace orbimind {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;

// A point in the window; x is -1 for one not found.
struct Point {
  int x = -1, y = -1;
};
// A stretch of bare canvas below the nodes
constexpr Point kBareCanvas{300, 600};

class ShellCanvasMenu : public testing::EditorWindowTest {
 protected:
  // The centre of what a "node:" or "q:" command finds, x -1 for nothing.
  Point centre_of(const std::string& what) {
    auto colon = what.find(':');
    std::istringstream at(ask(what, what.substr(0, colon) + " " + what.substr(colon + 1) + " "));
    Point p;
    // "none": a failed read would leave zeros
    if (!(at >> p.x >> p.y)) return Point{};
    return p;
  }
  void right_click(Point at) {
    shell->x({"xdotool", "mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y), "click", "3"});
  }
  // The first item of the page's open menu (a menu itself is fixed in place
  // and has no offset parent, its items do).
  Point menu_item(int n = 1) { return centre_of("q:.menu > button:nth-of-type(" + std::to_string(n) + ")"); }
  bool menu_shown() {
    return testing::eventually([&] { return menu_item().x >= 0; }, std::chrono::seconds(5));
  }
  bool menu_gone() {
    return testing::eventually([&] { return menu_item().x < 0; }, std::chrono::seconds(5));
  }
  std::size_t children() { return bj::parse(ask("tree", "tree ")).as_array().size(); }
  void png(const std::string& name) {
    const char* dir = std::getenv("ORBIMIND_TEST_SHOTS");
    if (!dir || !*dir) return;
    fs::create_directories(dir);
    shell->x({"import", "-window", window, (fs::path(dir) / (name + ".png")).string()});
  }
};

TEST_F(ShellCanvasMenu, RightClicksShowThePagesMenuAndNoMenuOfTheWebView) {
  fs::path doc = shell->file("map.smm", R"({"root":{"data":{"text":"中心"},"children":[{"data":{"text":"child"},"children":[]}]}})");
  open_editor({doc.string()});
  Point node = centre_of("node:child");
  ASSERT_GE(node.x, 0) << "the node is drawn";

  // the bare canvas: the document menu, drawn by the page
  right_click(kBareCanvas);
  ASSERT_TRUE(menu_shown()) << p->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a view menu would be up by now
  EXPECT_EQ(testing::shown_menus(*shell), std::vector<std::string>{});
  png("canvas-menu-blank");
  key("Escape");
  EXPECT_TRUE(menu_gone());

  // a node: its menu; the third item inserts a sibling, chosen with the pointer
  right_click(node);
  ASSERT_TRUE(menu_shown()) << p->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testing::shown_menus(*shell), std::vector<std::string>{});
  png("canvas-menu-node");
  Point insert_sibling = menu_item(3);
  ASSERT_GE(insert_sibling.x, 0);
  click(insert_sibling.x, insert_sibling.y);
  EXPECT_TRUE(menu_gone());
  EXPECT_TRUE(testing::eventually([&] { return children() == 2; })) << ask("tree", "tree ");
}

}  // namespace
}  // namespace orbimind

// The custom palette in the real window: anchors and rings of the wheel
// dragged with the pointer (xdotool) theme the map live and keep the line
// straight, Delete on the focused wheel takes an anchor and leaves the
// selected node, and a swatch's colour reaches the X clipboard.
#include "shell_support.hpp"

#include <boost/json.hpp>

#include <cmath>
#include <functional>
#include <iostream>

namespace orbimind {
namespace {

using testing::eventually;
using testing::HostProcess;
using testing::reports;
namespace fs = std::filesystem;
namespace bj = boost::json;

// A stretch of bare canvas left of the panel and below the nodes
constexpr int kCanvasX = 300, kCanvasY = 600;

struct Point {
  int x = 0, y = 0;
};

class ShellPalette : public testing::EditorWindowTest {
 protected:
  bj::object palette() { return bj::parse(ask("palette", "palette ")).as_object(); }
  bj::object state() { return bj::parse(ask("palette-state", "palette-state ")).as_object(); }
  // The pointer and keys reach the page by another road than the driver's
  // commands: the state once `ready` holds for it.
  bj::object state_when(const std::function<bool(const bj::object&)>& ready) {
    bj::object s;
    EXPECT_TRUE(eventually([&] { return ready(s = state()); })) << bj::serialize(s);
    return s;
  }
  static std::size_t anchor_count(const bj::object& s) { return s.at("anchors").as_array().size(); }
  static Point point(const bj::value& v) {
    return {static_cast<int>(v.as_array()[0].to_number<double>()), static_cast<int>(v.as_array()[1].to_number<double>())};
  }
  static Point centre(const bj::value& v) {
    std::istringstream in(std::string(v.as_string()));
    Point c;
    in >> c.x >> c.y;
    return c;
  }
  void move(Point at) { shell->x({"xdotool", "mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y)}); }
  void click(Point at) { EditorWindowTest::click(at.x, at.y); }
  // A drag along `path`, pressed at its first point and released at its last
  void drag(const std::vector<Point>& path) {
    move(path.front());
    shell->x({"xdotool", "mousedown", "1"});
    for (std::size_t i = 1; i < path.size(); ++i) move(path[i]);
    shell->x({"xdotool", "mouseup", "1"});
  }
  // Raw pixels of a piece of the window
  std::string pixels(Point at, int w, int h) {
    return shell->x({"import", "-window", window, "-crop",
                     std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(at.x) + "+" + std::to_string(at.y),
                     "-depth", "8", "rgb:-"});
  }
};

// With ORBIMIND_TEST_SHOTS set, the screen as a PNG in that directory
// Distance of anchor q from the line through a and b, normalised wheel units
double off_line(const bj::array& a, const bj::array& b, const bj::array& q) {
  auto v = [](const bj::array& p, int i) { return p[i].to_number<double>(); };
  double dx = v(b, 0) - v(a, 0), dy = v(b, 1) - v(a, 1);
  return std::abs(dx * (v(q, 1) - v(a, 1)) - dy * (v(q, 0) - v(a, 0))) / std::hypot(dx, dy);
}

TEST_F(ShellPalette, DraggingAnEndAnchorAndARingThemesTheMapLiveAndKeepsTheLineStraight) {
  open_editor();
  auto opened = palette();
  std::cout << "(pointer: coarse) in the web view: " << (opened.at("coarse").as_bool() ? "true" : "false") << "\n";
  EXPECT_FALSE(opened.at("coarse").as_bool()) << "a mouse pointer: the rings are usable";
  click(centre(opened.at("add")));
  state_when([](const bj::object& s) { return anchor_count(s) == 3; });
  auto three = palette();
  ASSERT_EQ(three.at("anchors").as_array().size(), 3u);
  std::string canvas_before = pixels({kCanvasX, kCanvasY}, 40, 40);
  ASSERT_FALSE(canvas_before.empty());

  // the last anchor dragged: the line turns, the middle anchor slides with it
  Point end = point(three.at("anchors").as_array()[2]);
  std::vector<Point> path;
  for (int i = 0; i <= 8; ++i) path.push_back({end.x - 5 * i, end.y - 6 * i});
  drag(path);
  auto before = three.at("anchors").as_array();
  Point end_before = point(before[2]);
  auto after = state_when([&](const bj::object& s) { return s.at("theme").as_string() == "polineLive"; });
  auto& a = after.at("anchors").as_array();
  EXPECT_LT(off_line(a[0].as_array(), a[2].as_array(), a[1].as_array()), 1e-3) << bj::serialize(after);
  EXPECT_NE(point(palette().at("anchors").as_array()[2]).x, end_before.x) << "the end anchor moved";
  EXPECT_TRUE(eventually([&] { return testing::read_text(shell->data() / "prefs.json").find("\"polineLive\"") != std::string::npos; }))
      << testing::read_text(shell->data() / "prefs.json");
  EXPECT_TRUE(eventually([&] { return pixels({kCanvasX, kCanvasY}, 40, 40) != canvas_before; })) << "the canvas shows the live theme";

  // the ring around the first anchor: a quarter turn changes its saturation, not its place
  auto placed = palette();
  Point first = point(placed.at("anchors").as_array()[0]);
  double r = 0.042 * placed.at("wheel").to_number<double>();
  double sat = state().at("anchors").as_array()[0].as_array()[2].to_number<double>();
  std::vector<Point> ring;
  for (int i = 0; i <= 10; ++i) {
    double t = (i / 10.0) * (M_PI / 2);
    ring.push_back({first.x + static_cast<int>(std::lround(r * std::cos(t))), first.y + static_cast<int>(std::lround(r * std::sin(t)))});
  }
  drag(ring);
  auto turned = state_when([&](const bj::object& s) {
    return std::abs(s.at("anchors").as_array()[0].as_array()[2].to_number<double>() - sat) > 0.01;
  });
  auto& t = turned.at("anchors").as_array();
  EXPECT_EQ(point(palette().at("anchors").as_array()[0]).x, first.x) << "the anchor stayed in place";
  EXPECT_LT(off_line(t[0].as_array(), t[2].as_array(), t[1].as_array()), 1e-3);
}

TEST_F(ShellPalette, DeleteOnTheFocusedWheelRemovesAnAnchorNotTheSelectedNode) {
  fs::path doc = shell->file("map.smm", R"({"root":{"data":{"text":"中心"},"children":[{"data":{"text":"child"},"children":[]}]}})");
  open_editor({doc.string()});
  std::istringstream at(ask("node:child", "node child "));
  Point node;
  at >> node.x >> node.y;
  ASSERT_GT(node.x, 0) << "the node is drawn";
  click(node);
  auto opened = palette();
  click(centre(opened.at("add")));
  state_when([](const bj::object& s) { return anchor_count(s) == 3; });
  auto three = palette();
  ASSERT_EQ(three.at("anchors").as_array().size(), 3u);
  // a press on the middle anchor selects it and focuses the wheel
  click(point(three.at("anchors").as_array()[1]));
  auto focused = state_when([](const bj::object& s) { return s.at("focus").as_string() == "polinePicker"; });
  int nodes = static_cast<int>(focused.at("nodes").to_number<double>());
  key("Delete");
  auto after = state_when([](const bj::object& s) { return anchor_count(s) != 3; });
  EXPECT_EQ(after.at("anchors").as_array().size(), 2u) << bj::serialize(after);
  EXPECT_EQ(static_cast<int>(after.at("nodes").to_number<double>()), nodes) << "no node was deleted";
  EXPECT_NE(ask("node:child", "node child "), "none");
}

TEST_F(ShellPalette, ASwatchCopiesItsColourToTheXClipboard) {
  open_editor();
  auto opened = palette();
  std::string hex(opened.at("hex").as_string());
  ASSERT_EQ(hex.size(), 7u);
  std::size_t seen = reports(*p).size();
  click(centre(opened.at("swatch")));
  EXPECT_TRUE(eventually([&] {
    auto r = reports(*p);
    return std::find(r.begin() + static_cast<std::ptrdiff_t>(seen), r.end(), "toast-shown 已复制 " + hex) != r.end();
  })) << p->stderr_text();
  EXPECT_TRUE(eventually([&] {
    return testing::run_program({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}, shell->env()).out == hex;
  }));
}

// The panels are drawn in both appearances: their title bar shows the
// panel colour the page gives them, a different one in each appearance.
TEST_F(ShellPalette, TheSettingsPanelAndThePaletteDrawInBothAppearances) {
  open_editor();
  unsigned moves = 0;
  for (std::string panel : {"settings", "palette"}) {
    std::string previous;
    for (std::string mode : {"light", "dark"}) {
      std::istringstream box(ask("settings:" + mode + (panel == "palette" ? ":palette" : ""), "settings "));
      int x = 0, y = 0, w = 0, h = 0, r = -1, g = -1, b = -1;
      box >> x >> y >> w >> h >> r >> g >> b;
      ASSERT_GT(w, 200) << panel << " " << mode;
      ASSERT_GT(h, 200) << panel << " " << mode;
      ASSERT_GE(b, 0) << panel << " " << mode;
      std::string colour = std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b);
      EXPECT_NE(colour, previous) << panel;
      previous = colour;
      // a plain stretch of the title bar, once the window shows it; the
      // pointer goes there as a user's would (under Xvfb the web view may
      // hold a finished frame back until an input event arrives)
      Point plain{x + w * 3 / 5, y + 6};
      move({plain.x + 1 + static_cast<int>(moves++ % 2), plain.y + 14});
      std::string seen;
      EXPECT_TRUE(eventually([&] {
        seen = pixels(plain, 1, 1);
        return seen.size() == 3 && std::abs(static_cast<unsigned char>(seen[0]) - r) <= 3 &&
               std::abs(static_cast<unsigned char>(seen[1]) - g) <= 3 && std::abs(static_cast<unsigned char>(seen[2]) - b) <= 3;
      })) << panel << " " << mode << ": wants " << colour << ", shows " << (seen.size() == 3 ? std::to_string(static_cast<unsigned char>(seen[0])) + " " + std::to_string(static_cast<unsigned char>(seen[1])) + " " + std::to_string(static_cast<unsigned char>(seen[2])) : "?");
      testing::screenshot(*shell, "window-" + panel + "-" + mode);
    }
  }
}

}  // namespace
}  // namespace orbimind

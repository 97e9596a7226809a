// Association lines in the real editor page in its WebKitGTK window under
// Xvfb, driven by X pointer and key events: a knot drag follows the pointer
// and saves one undo step (read from the hot-exit snapshot the page keeps),
// a release outside the window ends the drag, and
// right clicks on a line and its handles open no menu of the web view.
// What the page draws is found on the window's pixels: the line is pure red
// and its handles have white centres that appear only while it is selected.
#include "shell_support.hpp"
#include "store/records.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace orbimind {
namespace {

using testing::eventually;
using testing::HostProcess;
using testing::Placement;
using testing::placement_of;
using testing::ShellTest;
using testing::shown_menus;
namespace fs = std::filesystem;
namespace json = boost::json;

using ShellAssoc = ShellTest;

// A line from a to b bowing far to the right of both, in open canvas.
constexpr const char* kDoc = R"({"layout":"logicalStructure","root":{"data":{"text":"中心主题"},"children":[
{"data":{"text":"a","uid":"a","associativeLineTargets":["b"],
 "associativeLineTargetControlOffsets":[[{"x":150,"y":-60},{"x":150,"y":60}]],
 "associativeLineStyle":{"b":{"associativeLineColor":"#ff0000","associativeLineActiveColor":"#00ff00","associativeLineWidth":3}}},"children":[]},
{"data":{"text":"b","uid":"b"},"children":[]}]},
"theme":{"template":"orbimindDark","config":{}}})";

struct Point {
  int x = 0, y = 0;
};

// The window's pixels, three bytes each.
struct Shot {
  int width = 0, height = 0;
  std::string rgb;
  bool white(int x, int y) const { return px(x, y, 0) >= 250 && px(x, y, 1) >= 250 && px(x, y, 2) >= 250; }
  bool red(int x, int y) const { return px(x, y, 0) >= 200 && px(x, y, 1) <= 60 && px(x, y, 2) <= 60; }
  int px(int x, int y, int c) const { return static_cast<unsigned char>(rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c]); }
};

Shot shot(const testing::ShellLaunch& shell, const std::string& window) {
  Placement pl = placement_of(shell, window);
  fs::path file = shell.home.path / "window.rgb";
  shell.x({"import", "-window", window, "-depth", "8", "rgb:" + file.string()});
  Shot s{pl.width, pl.height, testing::read_text(file)};
  if (s.rgb.size() != static_cast<std::size_t>(s.width) * s.height * 3) s.rgb.clear(), s.width = s.height = 0;
  return s;
}

// The red pixel furthest right: the line's bulge, away from every node.
std::optional<Point> line_point(const Shot& s) {
  std::optional<Point> best;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (s.red(x, y) && (!best || x > best->x)) best = Point{x, y};
  return best;
}

// Centres of the white spots of `after` that `before` does not have.
std::vector<Point> new_white_spots(const Shot& before, const Shot& after) {
  struct Spot {
    double x = 0, y = 0;
    int n = 0;
  };
  std::vector<Spot> spots;
  if (before.width != after.width || before.height != after.height) return {};
  for (int y = 0; y < after.height; ++y) {
    for (int x = 0; x < after.width; ++x) {
      if (!after.white(x, y) || before.white(x, y)) continue;
      auto near = std::find_if(spots.begin(), spots.end(), [&](const Spot& s) {
        return std::abs(s.x / s.n - x) < 9 && std::abs(s.y / s.n - y) < 9;
      });
      if (near == spots.end()) spots.push_back({double(x), double(y), 1});
      else near->x += x, near->y += y, near->n += 1;
    }
  }
  std::vector<Point> out;
  for (const auto& s : spots)
    if (s.n >= 12) out.push_back({int(std::lround(s.x / s.n)), int(std::lround(s.y / s.n))});
  return out;
}

// The line's first knot as the page's hot-exit snapshot holds it (written
// two seconds after the last change).
std::optional<std::pair<double, double>> snapshot_knot(const fs::path& data) {
  try {
    auto snap = json::parse(testing::read_text(data / "autosave.json"));
    const auto& a = snap.at("data").at("root").at("children").at(0).at("data");
    const auto& k = a.at("associativeLineTargetControlOffsets").at(0).at(0);
    return std::make_pair(json::value_to<double>(k.at("x")), json::value_to<double>(k.at("y")));
  } catch (...) {
    return std::nullopt;
  }
}

class Editor {
 public:
  Editor(testing::ShellLaunch& shell, std::string window) : shell_(shell), window_(std::move(window)) {}
  void x(std::vector<std::string> argv) const { shell_.x(argv); }
  void move(Point p) const { x({"xdotool", "mousemove", "--window", window_, std::to_string(p.x), std::to_string(p.y)}); }
  Shot shot() const { return orbimind::shot(shell_, window_); }
  // A hand's drag: small steps, the window's frames in between.
  void drag_steps(Point from, int dx, int dy, int steps) const {
    for (int i = 1; i <= steps; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      move({from.x + dx * i / steps, from.y + dy * i / steps});
    }
  }
  // Selects the line by a click on it; the centres of its handles.
  std::vector<Point> select_line() {
    unselected_ = shot();
    auto on_line = line_point(unselected_);
    if (!on_line) return {};
    move(*on_line);
    x({"xdotool", "click", "1"});
    std::vector<Point> found;
    eventually([&] { return (found = handles()).size() == 2; }, std::chrono::seconds(5));
    std::sort(found.begin(), found.end(), [](Point a, Point b) { return a.y < b.y; });
    return found;
  }
  // The handles shown now: white spots the window had not before selecting.
  std::vector<Point> handles() const { return new_white_spots(unselected_, shot()); }
  bool handle_at(Point p, int tolerance) const {
    for (Point h : handles())
      if (std::abs(h.x - p.x) <= tolerance && std::abs(h.y - p.y) <= tolerance) return true;
    return false;
  }
  // To the folder ORBIMIND_TEST_SHOTS names, when it is set.
  void png(const std::string& name) const {
    const char* dir = std::getenv("ORBIMIND_TEST_SHOTS");
    if (!dir || !*dir) return;
    fs::create_directories(dir);
    x({"import", "-window", window_, (fs::path(dir) / (name + ".png")).string()});
  }

 private:
  testing::ShellLaunch& shell_;
  std::string window_;
  Shot unselected_;
};

TEST_F(ShellAssoc, AKnotDragFollowsThePointerSavesOneStepAndEndsWhenReleasedOutside) {
  testing::ScopedEnv exe("ORBIMIND_EXE", std::string(ORBIMIND_REAL_EXE));
  store::AppConfig placement;
  placement.window_x = 60;
  placement.window_y = 40;
  placement.window_width = 1300;
  placement.window_height = 860;
  ASSERT_FALSE(store::save_config(shell->data(), placement));
  fs::path doc = shell->file("线.smm", kDoc);
  auto p = shell->start({doc.string()});
  ASSERT_TRUE(p->wait_listening(std::chrono::seconds(20))) << p->stderr_text();
  std::optional<std::string> window;
  ASSERT_TRUE(eventually([&] { return (window = shell->visible_window()).has_value(); })) << p->stderr_text();
  Editor editor(*shell, *window);
  ASSERT_TRUE(eventually([&] { return line_point(editor.shot()).has_value(); })) << "the red line is drawn\n" << p->stderr_text();
  const std::pair<double, double> original{150, -60};
  const fs::path data = shell->data();
  auto knot_is = [&](auto&& ok) {
    return eventually([&] { auto k = snapshot_knot(data); return k && ok(*k); }, std::chrono::seconds(10));
  };

  // the first knot dragged by (60, 40) in small steps: its handle follows
  editor.png("assoc-line-drawn");
  auto handles = editor.select_line();
  editor.png("assoc-line-selected");
  ASSERT_EQ(handles.size(), 2u) << "the selected line shows its two handles";
  editor.move(handles[0]);
  editor.x({"xdotool", "mousedown", "1"});
  editor.drag_steps(handles[0], 60, 40, 12);
  editor.x({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(eventually([&] { return editor.handle_at({handles[0].x + 60, handles[0].y + 40}, 2); }, std::chrono::seconds(5)))
      << "the handle sits where the pointer let go";

  // saved: the knot moved by the drag; one undo step takes it back
  ASSERT_TRUE(knot_is([&](auto k) { return k != original; })) << p->stderr_text();
  auto dragged = *snapshot_knot(data);
  EXPECT_NEAR(dragged.first - original.first, 60, 1.5);
  EXPECT_NEAR(dragged.second - original.second, 40, 1.5);
  editor.x({"xdotool", "key", "ctrl+z"});
  EXPECT_TRUE(knot_is([&](auto k) { return k == original; })) << "one undo step restores the knot";

  // right clicks on the line and on a handle: no menu of the web view
  handles = editor.select_line();
  ASSERT_EQ(handles.size(), 2u);
  auto on_line = line_point(editor.shot());
  ASSERT_TRUE(on_line);
  for (Point at : {*on_line, handles[1]}) {
    editor.move(at);
    editor.x({"xdotool", "click", "3"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(shown_menus(*shell), std::vector<std::string>{}) << at.x << "," << at.y;
    editor.x({"xdotool", "key", "Escape"});
  }
  // the right click on the handle is one on the canvas: the line is let go
  // (the next selection compares with a window without handles)
  ASSERT_TRUE(eventually([&] { return editor.handles().empty(); }, std::chrono::seconds(5)));

  // pressed on a handle, moved out of the window and let go there
  handles = editor.select_line();
  ASSERT_EQ(handles.size(), 2u);
  Placement pl = placement_of(*shell, *window);
  editor.move(handles[0]);
  editor.x({"xdotool", "mousedown", "1"});
  editor.drag_steps(handles[0], 30, 20, 6);
  for (int i = 1; i <= 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    editor.x({"xdotool", "mousemove", std::to_string(pl.x + pl.width + 40 * i), std::to_string(pl.y + handles[0].y + 20)});
  }
  editor.x({"xdotool", "mouseup", "1"});
  // back in the window without a button: the knot no longer follows
  Point later{handles[0].x - 150, handles[0].y + 120};
  editor.drag_steps({pl.width - 5, handles[0].y + 20}, later.x - (pl.width - 5), later.y - handles[0].y - 20, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(editor.handle_at(later, 4)) << "a handle follows a pointer without a button";
  ASSERT_TRUE(knot_is([&](auto k) { return k != original; })) << "the drag was saved\n" << p->stderr_text();
  auto released = *snapshot_knot(data);
  EXPECT_FALSE(std::abs(released.first - original.first - (later.x - handles[0].x)) < 3 &&
               std::abs(released.second - original.second - (later.y - handles[0].y)) < 3)
      << "the knot stays where the button went up, not where the pointer went after";
}

}  // namespace
}  // namespace orbimind

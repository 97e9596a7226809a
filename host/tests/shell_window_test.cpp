// The GTK window of the real program under Xvfb: when it shows, full screen
// and maximised states, where it is placed, and what closing it stores.
#include "shell_support.hpp"
#include "store/records.hpp"

#include <signal.h>

#include <sstream>

namespace orbimind {
namespace {

using testing::eventually;
using testing::HostProcess;
using testing::reports;
using testing::Placement;
using testing::placement_of;
using testing::ShellTest;
using testing::shown_window;
using testing::wait_report;
namespace fs = std::filesystem;

using ShellWindow = ShellTest;

// Matched as a substring of the host's log, so it has to stay in step with the text the program
// prints. Its presence proves that ui-ready put the window up; its absence, with a window on
// screen, proves that the fallback did.
constexpr const char* kReadyLine = "[init] 前端骨架就绪（ui-ready）——窗口上屏";

// Equality compares both flags, so waiting for {true, false} also demands that the full screen
// state is gone.
struct XState {
  bool maximized = false, fullscreen = false;
  bool operator==(const XState&) const = default;
};

// Asks the X server instead of the host, so a state counts only once it is set on the window
// itself. The horizontal half stands for maximised as a whole, and output without either atom
// reads as {false, false}.
XState x_state(const testing::ShellLaunch& shell, const std::string& window) {
  std::string out = shell.x({"xprop", "-id", window, "_NET_WM_STATE"});
  return {out.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos,
          out.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos};
}

// The text the page reports after hearing its window state, maximised flag first: win_state(true,
// false) gives "winstate true false".
std::string win_state(bool maximized, bool fullscreen) {
  return std::string("winstate ") + (maximized ? "true" : "false") + " " + (fullscreen ? "true" : "false");
}

// Empty while nothing has been reported, so it can be polled from the start.
std::string last_report(const HostProcess& p) {
  auto r = reports(p);
  return r.empty() ? "" : r.back();
}

// Call it before start_page, because the program takes its placement from the stored config when
// it starts. Fields not set here keep their defaults. It returns void because ASSERT_ macros need
// that, and a failed save leaves this helper only, not the test that called it.
void store_placement(const fs::path& data, int x, int y, std::uint32_t width, std::uint32_t height, bool maximized) {
  store::AppConfig c;
  c.window_x = x;
  c.window_y = y;
  c.window_width = width;
  c.window_height = height;
  c.window_maximized = maximized;
  ASSERT_FALSE(store::save_config(data, c));
}

TEST_F(ShellWindow, ReadyShowsTheWindowAndOnlyTheFirstReadyHandsOverTheLaunchDocument) {
  auto doc = shell->file("start.smm", "{\"root\":{\"data\":{\"text\":\"中心主题\"}}}");
  std::unique_ptr<HostProcess> p;
  ASSERT_TRUE(start_page(p, {doc.string()}));
  shell->send("ui-ready");
  ASSERT_TRUE(eventually([&] { return shell->visible_window().has_value(); })) << p->stderr_text();
  // The checks below index up to first[2], so three reports must be there first. Index 0 is left
  // unchecked; the window state has to come before the document.
  ASSERT_TRUE(eventually([&] { return reports(*p).size() >= 3; })) << p->stderr_text();
  auto first = reports(*p);
  EXPECT_EQ(first[1], "winstate false false");
  EXPECT_EQ(first[2].rfind("openInitialFile {\"kind\":\"text\",\"name\":\"start.smm\"", 0), 0u) << first[2];
  EXPECT_NE(p->stderr_text().find(kReadyLine), std::string::npos);

  shell->send("ui-ready");
  // Skipping the three reports already seen means that only an answer to the second ui-ready can
  // satisfy this wait.
  ASSERT_TRUE(wait_report(*p, "launchReady", 3)) << p->stderr_text();
  EXPECT_TRUE(shell->visible_window().has_value());
  for (const auto& r : reports(*p)) EXPECT_FALSE(r.rfind("openInitialFile", 0) == 0 && r != first[2]) << r;
}

TEST_F(ShellWindow, HiddenModeNeverShowsTheWindowWhileThePageAndServiceWork) {
  shell->extra_env["ORBIMIND_TEST_HIDDEN"] = "";
  std::unique_ptr<HostProcess> p;
  auto port = start_page(p);
  ASSERT_TRUE(port);
  shell->send("ui-ready");
  // Makes sure ui-ready has been handled before the pause begins, so that both ways of showing the
  // window have had their chance when it ends.
  ASSERT_TRUE(wait_report(*p, "launchReady")) << p->stderr_text();
  // Past the show fallback's three seconds.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(testing::call(port, testing::Call{}).status, 200);
  // A page that had died would also leave no window, so the check below means something only if
  // the page still acts on a command after the pause.
  shell->send("fixture:still running");
  EXPECT_TRUE(wait_report(*p, "still running"));
  EXPECT_FALSE(shell->visible_window().has_value());
}

TEST_F(ShellWindow, WithoutReadyTheWindowIsShownByTheFallbackAndTheLaunchWaits) {
  std::unique_ptr<HostProcess> p;
  ASSERT_TRUE(start_page(p));
  // No ui-ready is sent here. The 20 seconds that eventually allows by default leave ample room
  // for the fallback's three.
  ASSERT_TRUE(eventually([&] { return shell->visible_window().has_value(); })) << p->stderr_text();
  EXPECT_EQ(p->stderr_text().find(kReadyLine), std::string::npos);
  for (const auto& r : reports(*p)) EXPECT_NE(r, "launchReady");
}

TEST_F(ShellWindow, LeavingFullScreenRestoresTheStateFromBefore) {
  struct Step {
    const char* message;
    XState after;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In full screen the X server no longer lists the window as maximised, even when it was before:
  // {true, false} becomes {false, true}. The way back to {true, false} therefore depends on the
  // host remembering the earlier state, and the last case shows that a normal window does not come
  // back maximised.
  const Case cases[] = {
      {"win-maximize leaves full screen of a maximised window",
       {{"win-maximize", {true, false}}, {"win-fullscreen", {false, true}}, {"win-maximize", {true, false}}}},
      {"win-fullscreen twice on a maximised window",
       {{"win-maximize", {true, false}}, {"win-fullscreen", {false, true}}, {"win-fullscreen", {true, false}}}},
      {"win-fullscreen twice on a normal window",
       {{"win-fullscreen", {false, true}}, {"win-fullscreen", {false, false}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so nothing stored by the one before can decide the result. The
    // display name is copied into the new object before the assignment destroys the old one.
    shell = std::make_unique<testing::ShellLaunch>(shell->display);
    std::unique_ptr<HostProcess> p;
    ASSERT_TRUE(start_page(p));
    std::string window = shown_window(*shell, *p);
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.message);
      shell->send(step.message);
      // The window manager applies a state some time after the request, hence the polling. The
      // next message must wait for it, since what leaving full screen restores depends on the
      // state reached before.
      ASSERT_TRUE(eventually([&] { return x_state(*shell, window) == step.after; })) << p->stderr_text();
      // What the page hears settles on the same state; in full screen the
      // maximised flag is whatever it was told last.
      if (!step.after.fullscreen)
        EXPECT_TRUE(eventually([&] { return last_report(*p) == win_state(step.after.maximized, false); }))
            << p->stderr_text();
      else
        EXPECT_TRUE(eventually([&] { return last_report(*p).ends_with(" true"); })) << p->stderr_text();
    }
  }
}

TEST_F(ShellWindow, PlacementIsRestoredOnlyInsideOneTo9999AndTheSizeAlways) {
  struct Case {
    int x, y;
    bool placed;
    bool maximized = false;
  };
  // The values sit just outside the range on either side, 0 and 10000. In both cases y alone would
  // be valid, yet the window is expected centred on both axes: one bad coordinate discards the
  // pair. The last case repeats a valid position with the maximised flag set.
  for (const Case c : {Case{0, 300, false}, Case{230, 170, true}, Case{10000, 170, false}, Case{230, 170, false, true}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + (c.maximized ? " maximised" : ""));
    shell = std::make_unique<testing::ShellLaunch>(shell->display);
    store_placement(shell->data(), c.x, c.y, 1100, 650, c.maximized);
    std::unique_ptr<HostProcess> p;
    ASSERT_TRUE(start_page(p));
    std::string window = shown_window(*shell, *p);
    // A maximised window has the size the window manager gives it, so the stored size and position
    // can't be checked here and `placed` is not looked at.
    if (c.maximized) {
      // Restored maximised, and the page hears so when it is ready.
      EXPECT_TRUE(eventually([&] { return x_state(*shell, window) == XState{true, false}; }));
      EXPECT_TRUE(wait_report(*p, win_state(true, false))) << p->stderr_text();
      continue;
    }
    auto at = placement_of(*shell, window);
    // Checked before the branch on `placed`: the stored size counts even when the position is
    // refused.
    EXPECT_EQ(at.width, 1100);
    EXPECT_EQ(at.height, 650);
    if (c.placed) {
      EXPECT_EQ(at.x, c.x);
      EXPECT_EQ(at.y, c.y);
    } else {
      // Centred on the 1600 × 1000 screen.
      EXPECT_EQ(at.x, (1600 - 1100) / 2);
      // The centre is 250, 175, which differs from every coordinate stored in these cases, so one
      // that slipped through would show.
      EXPECT_EQ(at.y, (1000 - 650) / 2);
    }
  }
}

TEST_F(ShellWindow, ClosingStoresThePlacementThatTheWindowStateAllows) {
  struct Case {
    const char* name;
    const char* before_close;  // a message, or nullptr
    XState state;
  };
  const Case cases[] = {{"normal", nullptr, {false, false}},
                        {"maximised", "win-maximize", {true, false}},
                        {"full screen", "win-fullscreen", {false, true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell = std::make_unique<testing::ShellLaunch>(shell->display);
    // Two sets of numbers are told apart later: 1000 × 700 at 200, 150 is what the file held
    // before the launch, 1040 × 720 is what the window had when it was closed.
    store_placement(shell->data(), 200, 150, 1000, 700, false);
    std::unique_ptr<HostProcess> p;
    ASSERT_TRUE(start_page(p));
    std::string window = shown_window(*shell, *p);
    // A size of the user's own, so that what is stored can only come from the window.
    shell->x({"xdotool", "windowsize", "--sync", window, "1040", "720"});
    ASSERT_TRUE(eventually([&] { return placement_of(*shell, window).width == 1040; }));
    // Read after the resize and before any change of state, so it holds the position that a normal
    // close has to store.
    Placement normal = placement_of(*shell, window);
    if (c.before_close) {
      shell->send(c.before_close);
      ASSERT_TRUE(eventually([&] { return x_state(*shell, window) == c.state; })) << p->stderr_text();
    }
    shell->send("win-close");
    // The config is read only after the program has ended, so its writing on close is over. A
    // timeout gives no value and fails here too.
    ASSERT_EQ(p->wait_exit(std::chrono::seconds(20)), 0) << p->stderr_text();

    auto stored = store::load_config(shell->data());
    // Full screen leaves the stored placement as it was. Maximised changes the flag alone: neither
    // the maximised size nor the 1040 × 720 from before it is stored. Only a normal window stores
    // its own geometry.
    if (c.state.fullscreen) {
      EXPECT_EQ(stored.window_width, 1000u);
      EXPECT_EQ(stored.window_height, 700u);
      EXPECT_EQ(stored.window_x, 200);
      EXPECT_EQ(stored.window_y, 150);
      EXPECT_FALSE(stored.window_maximized);
    } else if (c.state.maximized) {
      EXPECT_EQ(stored.window_width, 1000u);
      EXPECT_EQ(stored.window_height, 700u);
      EXPECT_EQ(stored.window_x, 200);
      EXPECT_EQ(stored.window_y, 150);
      EXPECT_TRUE(stored.window_maximized);
    } else {
      EXPECT_EQ(stored.window_width, 1040u);
      EXPECT_EQ(stored.window_height, 720u);
      EXPECT_EQ(stored.window_x, normal.x);
      EXPECT_EQ(stored.window_y, normal.y);
      EXPECT_FALSE(stored.window_maximized);
    }
  }
}

TEST_F(ShellWindow, ClosingFromOutsideThePageFirstLetsThePageStoreItsSnapshot) {
  struct Case {
    const char* name;
    const char* snapshot;  // how long the page's snapshot takes
    const char* key;       // nullptr: the session ends (SIGTERM)
    bool snapshot_stored;
    bool placement_stored;  // the close path runs; quitting does not
  };
  const Case cases[] = {{"Ctrl+W", "snapshot:300", "ctrl+w", true, true},
                        {"Ctrl+Q", "snapshot:300", "ctrl+q", true, false},
                        {"session end", "snapshot:300", nullptr, true, false},
                        {"a snapshot that never finishes", "snapshot:never", "ctrl+w", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell = std::make_unique<testing::ShellLaunch>(shell->display);
    store_placement(shell->data(), 200, 150, 1000, 700, false);
    std::unique_ptr<HostProcess> p;
    ASSERT_TRUE(start_page(p));
    std::string window = shown_window(*shell, *p);
    shell->x({"xdotool", "windowsize", "--sync", window, "1040", "720"});
    ASSERT_TRUE(eventually([&] { return placement_of(*shell, window).width == 1040; }));
    shell->send(c.snapshot);
    // The page must have taken the setting before the close begins, or it could answer with a
    // snapshot of another kind.
    ASSERT_TRUE(wait_report(*p, "snapshot set"));
    if (c.key) {
      // The key goes to whichever window has the focus, so this one is activated first and the
      // call waits for it.
      shell->x({"xdotool", "windowactivate", "--sync", window});
      shell->x({"xdotool", "key", "--clearmodifiers", c.key});
    } else {
      // The working directory links in /proc are already resolved, so the home path must be
      // canonical to match one.
      auto pid = testing::program_in(fs::canonical(shell->home.path));
      ASSERT_TRUE(pid);
      ::kill(*pid, SIGTERM);
    }
    // The case whose snapshot never finishes must get here as well, so the host's wait for the
    // page has to end by itself.
    ASSERT_EQ(p->wait_exit(std::chrono::seconds(20)), 0) << p->stderr_text();
    EXPECT_TRUE(wait_report(*p, "snapshot asked"));
    fs::path snapshot = shell->data() / "autosave.json";
    if (c.snapshot_stored) EXPECT_EQ(testing::read_text(snapshot), "{\"fixture\":\"snapshot\"}");
    else EXPECT_FALSE(fs::exists(snapshot));
    // The width alone tells whether the placement was stored: 1040 comes from the resized window,
    // 1000 is still the value from before the launch.
    EXPECT_EQ(store::load_config(shell->data()).window_width, c.placement_stored ? 1040u : 1000u);
  }
}

TEST_F(ShellWindow, DragFromThePagesTitleBarMovesTheWindow) {
  store_placement(shell->data(), 200, 150, 1000, 700, false);
  std::unique_ptr<HostProcess> p;
  ASSERT_TRUE(start_page(p));
  std::string window = shown_window(*shell, *p);
  shell->send("drag-on-press");
  ASSERT_TRUE(wait_report(*p, "drag ready"));
  Placement before = placement_of(*shell, window);
  shell->x({"xdotool", "mousemove", "--window", window, "300", "20", "mousedown", "1"});
  // The view hands the press to the page when it gets to it, at times half a
  // second later; only then does the host ask the window manager for the move.
  // The window manager takes the keyboard with the pointer, so the page's loss
  // of focus after the press says the pointer is now the window manager's.
  ASSERT_TRUE(wait_report(*p, "pressed")) << p->stderr_text();
  ASSERT_TRUE(wait_report(*p, "blur")) << "the window manager did not take the move: " << p->stderr_text();
  // Moved in steps, as a hand does, while the window manager follows.
  for (int step = 1; step <= 10; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Screen coordinates, because ones relative to the window would shift as it moves. They start
    // from the press point at 300, 20 inside the window, and step 10 ends 150 to the right and 100
    // down, the offset expected below.
    shell->x({"xdotool", "mousemove", std::to_string(before.x + 300 + 15 * step), std::to_string(before.y + 20 + 10 * step)});
  }
  shell->x({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(eventually([&] {
    Placement after = placement_of(*shell, window);
    return after.x == before.x + 150 && after.y == before.y + 100;
  })) << placement_of(*shell, window).x << "," << placement_of(*shell, window).y;
}

TEST_F(ShellWindow, TheEditorPageItselfLoadsAndReportsReady) {
  // Must be set before start(), so that the real program runs in place of the fixture. Nothing
  // sends ui-ready on the page's behalf here: the ready line can appear only if the editor page
  // reports by itself.
  testing::ScopedEnv exe("ORBIMIND_EXE", std::string(ORBIMIND_REAL_EXE));
  auto p = shell->start();
  ASSERT_TRUE(p->wait_listening(std::chrono::seconds(20))) << p->stderr_text();
  ASSERT_TRUE(eventually([&] { return p->stderr_text().find(kReadyLine) != std::string::npos; }))
      << p->stderr_text();
  EXPECT_TRUE(eventually([&] { return shell->visible_window().has_value(); }));
}

}  // namespace
}  // namespace orbimind

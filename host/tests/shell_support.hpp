#pragma once
// The desktop the GTK shell tests run on: an X server of their own (Xvfb)
// with a window manager, the fixture program with a temporary HOME, a
// stand-in for the system's default application, and a way to read what
// the page reported and what the X server shows.
#include "process.hpp"
#include "test_support.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orbimind::testing {

// Xvfb and openbox for this test process, started on first use. nullopt,
// with `why` filled in, when the X server cannot start here.
std::optional<std::string> test_display(std::string& why);

// Runs a helper program to its end and returns what it printed.
struct Ran {
  int status = -1;
  std::string out;
};
// Without `capture` the output goes nowhere and only the program itself is
// waited for, not what it leaves running (xclip serving a selection).
Ran run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                bool capture = true);

// A helper program running beside the test until it ends or the object
// goes, with its standard output and error in one file.
class Helper {
 public:
  Helper(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
         const std::filesystem::path& cwd);
  ~Helper();
  std::string output() const;
  // Waits until the output holds `text`.
  bool wait_output(const std::string& text) const;
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;  // once reaped
  std::filesystem::path out_;
};

// A private session bus, for the single-instance tests.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& dir);
  ~SessionBus();
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

class ShellLaunch {
 public:
  explicit ShellLaunch(std::string display);

  std::filesystem::path data() const { return home.path / "share/orbimind"; }
  std::filesystem::path file(const std::string& name, const std::string& content = "{}") const;
  std::map<std::string, std::string> env() const;
  std::unique_ptr<HostProcess> start(const std::vector<std::string>& args = {}) const;

  // A line for the page to act on.
  void send(const std::string& command) const;
  // What the stand-in default application was asked to open, one per line.
  std::string opened() const;

  // The X window of the program, when it is mapped and viewable.
  std::optional<std::string> visible_window() const;
  std::string x(const std::vector<std::string>& argv) const;  // an X helper's output
  // Another program (xclip) owns the clipboard, offering `bytes` as
  // `target`. xclip takes the selection after its first process has ended,
  // so this waits until the offer can be read back; false if it never can.
  bool offer_clipboard(const std::string& target, const std::string& bytes) const;

  TempDir home;
  std::string display;
  std::map<std::string, std::string> extra_env;
  std::filesystem::path commands;
  std::filesystem::path opened_log;
};

// The whole screen as `name`.png in the folder ORBIMIND_TEST_SHOTS names,
// when it names one (a second later, once the screen shows the page).
void screenshot(const ShellLaunch& shell, const std::string& name);

// Waits until `ready` holds or `limit` passes.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// The page's reports ("fixture:…" messages as the host logged them), in order.
std::vector<std::string> reports(const HostProcess& p);
std::vector<std::string> reports(const std::string& log);
// Waits for a report equal to `text` after the first `skip` reports.
bool wait_report(const HostProcess& p, const std::string& text, std::size_t skip = 0);
// Sends `command` to the editor page's driver and gives its answer: the text
// after `prefix` in the first report that follows and starts with it. A test
// failure (with the command and the program's log) when none comes.
std::string ask_page(const ShellLaunch& shell, const HostProcess& p, const std::string& command,
                     const std::string& prefix);

// Where a window is on the screen: its top-left corner and size in pixels.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
};
Placement placement_of(const ShellLaunch& shell, const std::string& window);

// The program's menus on screen: GTK shows a popup menu as a mapped
// override-redirect window of its own, straight on the root window.
std::vector<std::string> shown_menus(const ShellLaunch& shell);

// Shows the window through the page and waits until the server maps it.
std::string shown_window(ShellLaunch& shell, HostProcess& p);

// The running program started in `cwd`, found through /proc, for signals.
std::optional<pid_t> program_in(const std::filesystem::path& cwd);

// Each test gets the display, a temporary HOME and a way to start the fixture.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Starts the program and waits until the page has loaded; the port it serves.
  std::uint16_t start_page(std::unique_ptr<HostProcess>& p, const std::vector<std::string>& args = {});
  std::unique_ptr<ShellLaunch> shell;
};

// The editor page in its window, focused, with the page driver's answers.
class EditorWindowTest : public ShellTest {
 protected:
  // Starts the program on the editor page and waits until it is up and focused.
  void open_editor(const std::vector<std::string>& args = {});
  // The answer to a driver command, the text after `prefix` in its report.
  std::string ask(const std::string& command, const std::string& prefix);
  void click(int x, int y);
  void key(const std::string& k);
  // The root of the stored snapshot (autosave.json) once `ready` holds for it.
  boost::json::value snapshot_root(const std::function<bool(const boost::json::value&)>& ready);
  std::unique_ptr<HostProcess> p;
  std::uint16_t port = 0;
  std::string window;
};

// A node's text as the user reads it: markup dropped, the usual entities decoded.
std::string plain_text(std::string_view html);

}  // namespace orbimind::testing

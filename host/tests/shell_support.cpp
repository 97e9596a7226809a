/*
 * Gives window tests a virtual X server, a private home directory and the tools to drive the
 * program from outside. The X server and window manager start once for the process, while each
 * test's SetUp builds its own ShellLaunch on that display. Commands reach the page through an
 * appended file, and its answers come back as tagged lines in the program's error output, which
 * reports() filters for the waiting functions. Mouse, keyboard and clipboard go through ordinary X
 * programs run as child processes. In the editor tests open_editor must come first, because ask,
 * click, key and snapshot_root use the process and window it stores.
 */
#include "shell_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace orbimind::testing {

namespace fs = std::filesystem;

namespace {

// The pointers lead into the strings of `items`, so that vector must stay alive and unchanged
// while the result is in use. The closing null is how exec finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> env_lines(const std::map<std::string, std::string>& env) {
  std::vector<std::string> lines;
  for (const auto& [k, v] : env) lines.push_back(k + "=" + v);
  return lines;
}

// Starts a helper with its output going to `out_fd` (or nowhere), its
// errors to `err_fd` (or nowhere), `keep_fd` as its fd 3, in `cwd` when
// given. Helpers end with the test process, even when it is killed, so no X
// server outlives a test.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int out_fd = -1,
            int keep_fd = -1, int err_fd = -1, const char* cwd = nullptr) {
  // Both lists are built before the fork: allocating memory in the child is not async-signal-safe
  // and could hang on a lock that another thread held.
  std::vector<std::string> a = argv, e = env_lines(env);
  auto av = c_strings(a), ev = c_strings(e);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  // The parent leaves here with the child's pid, or with -1 when the fork failed. A program that
  // cannot be executed shows up only later, as exit status 127.
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died between fork and prctl, no death signal would ever come. A changed parent
  // pid reveals that case, and the child leaves at once.
  if (::getppid() != parent || (cwd && ::chdir(cwd) != 0)) ::_exit(127);
  int null_in = ::open("/dev/null", O_RDONLY), null_out = ::open("/dev/null", O_WRONLY);
  ::dup2(null_in, 0);
  ::dup2(out_fd >= 0 ? out_fd : null_out, 1);
  ::dup2(err_fd >= 0 ? err_fd : null_out, 2);
  // This comes after the copies to 0, 1 and 2, because fd 3 may itself be one of their sources and
  // is overwritten here. The call below then closes the rest, so a helper holds no other
  // descriptors of the test process.
  if (keep_fd >= 0) ::dup2(keep_fd, 3);
  ::close_range(keep_fd >= 0 ? 4 : 3, ~0U, 0);
  ::execvpe(av[0], av.data(), ev.data());
  ::_exit(127);
}

void stop(pid_t pid) {
  // A pid of 0 or -1 must not reach kill, where it would mean the whole process group or every
  // process that may be signalled.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
}

// For tools that only talk to the X server. Programs that need the test's own home directory get
// ShellLaunch::env() instead.
std::map<std::string, std::string> x_env(const std::string& display) {
  return {{"DISPLAY", display}, {"PATH", "/usr/bin:/bin"}, {"HOME", fs::temp_directory_path().string()}, {"LANG", "C.UTF-8"}};
}

// The X server and its window manager, owned together. Without a server, `display` stays empty and
// `why` holds the reason, which ShellTest::SetUp turns into a skipped test.
struct Desktop {
  std::optional<std::string> display;
  std::string why;
  pid_t xvfb = -1, wm = -1;

  Desktop() {
    int fds[2];
    if (::pipe(fds) != 0) {
      why = "no pipe for Xvfb";
      return;
    }
    // -displayfd: the server picks a free display and writes its number to fd 3.
    xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                 {{"PATH", "/usr/bin:/bin"}}, -1, fds[1]);
    ::close(fds[1]);
    if (xvfb <= 0) {
      ::close(fds[0]);
      why = "Xvfb cannot be started (is the xvfb package installed?)";
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number can arrive in pieces, so reading goes on until its newline. Polling in steps of
    // 200 ms keeps the 20 second limit in force even when the server writes nothing.
    while (std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[16];
      auto n = ::read(fds[0], buf, sizeof buf);
      // End of file means the server exited, or was never executed, before it wrote a number. It
      // is seen at once because the parent closed its own write end above.
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      why = "Xvfb did not start a display";
      return;
    }
    // Drops the newline: "99\n" becomes "99", and the display is ":99".
    number.pop_back();
    display = ":" + number;
    // A window manager: maximising and full screen are its work.
    wm = spawn({"openbox", "--sm-disable"}, x_env(*display));
    // A running window manager sets this property on the root window, and xprop prints "window id"
    // only once it is there. Windows opened earlier would not yet be managed.
    bool ready = eventually(
        [&] {
          return run_program({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, x_env(*display)).out.find("window id") !=
                 std::string::npos;
        },
        std::chrono::seconds(20));
    // Unlike a missing X server, which leads to skipped tests, a window manager that does not
    // answer is an error.
    if (!ready) throw std::runtime_error("openbox did not start on " + *display);
  }
  ~Desktop() {
    // The window manager is a client of the server, so it ends first. A pid still at -1 is passed
    // over by stop().
    stop(wm);
    stop(xvfb);
  }
};

// Creates missing parent folders and replaces old content. The temporary stream is closed at the
// end of its statement, so the text is on file before the permissions are set; setting them
// explicitly makes them independent of the umask.
void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// A file that cannot be opened reads as an empty string, so opened() is "" until the opener has
// run for the first time.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::optional<std::string> test_display(std::string& why) {
  // Started by the first test that asks and shared by the later ones; the destructor stops both
  // programs when the process exits.
  static Desktop desktop;
  why = desktop.why;
  return desktop.display;
}

Ran run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool capture) {
  Ran ran;
  // Without capture the output is discarded and only the direct child is waited for. xclip needs
  // this when it takes the clipboard: it leaves a background process serving the selection, which
  // would hold a pipe open and keep the read loop below from ending.
  if (!capture) {
    pid_t pid = spawn(argv, env);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
  }
  int fds[2];
  if (::pipe(fds) != 0) return ran;
  pid_t pid = spawn(argv, env, fds[1]);
  ::close(fds[1]);
  char buf[4096];
  // Reading comes before waitpid: a program that fills the pipe blocks until someone reads, so
  // waiting first could hang both sides. The loop ends when the last write end is closed, hence
  // the close of our own copy above.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) ran.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (pid <= 0) return ran;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit code is passed on as it is; death by a signal becomes -1.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

Helper::Helper(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const fs::path& cwd) {
  std::random_device rd;
  out_ = fs::temp_directory_path() / ("orbimind-helper-" + std::to_string(rd()) + std::to_string(rd()));
  // One descriptor serves both output and errors, so the two streams share a file position and do
  // not overwrite each other.
  int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = spawn(argv, env, fd, -1, fd, cwd.c_str());
  ::close(fd);
}

Helper::~Helper() {
  // A known `status_` means wait_exit has already reaped the child, and its pid may by now belong
  // to another process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove(out_, ec);
}

std::string Helper::output() const { return read_all(out_); }

bool Helper::wait_output(const std::string& text) const {
  return eventually([&] { return output().find(text) != std::string::npos; });
}

// Gives the exit code, -1 after a signal, or nothing if the helper still runs when the limit is
// reached. The code is kept, so later calls return it again.
std::optional<int> Helper::wait_exit(std::chrono::milliseconds limit) {
  eventually(
      [&] {
        int raw = 0;
        // With WNOHANG, waitpid returns 0 while the child runs, and the poll continues. Once the
        // status is known waitpid is skipped, since a child can be reaped only once.
        if (status_ || ::waitpid(pid_, &raw, WNOHANG) != pid_) return status_.has_value();
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
      },
      limit);
  return status_;
}

SessionBus::SessionBus(const fs::path& dir) {
  fs::path socket = dir / "bus";
  address_ = "unix:path=" + socket.string();
  // --nofork keeps the daemon our direct child, so the destructor's stop() reaches it. The socket
  // appearing in `dir` is the sign that it listens.
  pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, {{"PATH", "/usr/bin:/bin"}});
  if (!eventually([&] { return fs::exists(socket); }, std::chrono::seconds(10)))
    throw std::runtime_error("dbus-daemon did not start");
}

SessionBus::~SessionBus() { stop(pid_); }

ShellLaunch::ShellLaunch(std::string display_name) : display(std::move(display_name)) {
  commands = home.path / "commands.txt";
  opened_log = home.path / "opened.txt";
  write_file(commands, "");
  // The system's default application for web addresses, text files, folders
  // and Windows programs: it only writes down what it was given.
  fs::path opener = home.path / "bin/opener";
  // Each argument goes on a line of its own, so a test can compare opened() with a path plus "\n".
  // The file needs the execute permission to be started from the desktop entry.
  write_file(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + opened_log.string() + "'; done\n",
             fs::perms::owner_all);
  const std::string types =
      "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;text/plain;inode/directory;"
      "application/x-ms-dos-executable;application/x-msdownload;application/x-msdos-program;";
  write_file(home.path / "share/applications/orbimind-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Opener\nNoDisplay=true\nExec=" + opener.string() +
                 " %u\nMimeType=" + types + "\n");
  std::string defaults = "[Default Applications]\n";
  std::stringstream list(types);
  // The same list fills both files: "text/plain" here becomes the line
  // "text/plain=orbimind-test-opener.desktop".
  for (std::string t; std::getline(list, t, ';');)
    if (!t.empty()) defaults += t + "=orbimind-test-opener.desktop\n";
  write_file(home.path / "config/mimeapps.list", defaults);
  fs::create_directories(home.path / "run");
  // The runtime directory has to be accessible to its owner alone, as the XDG base directory rules
  // demand.
  fs::permissions(home.path / "run", fs::perms::owner_all);
}

fs::path ShellLaunch::file(const std::string& name, const std::string& content) const {
  fs::path p = home.path / "docs" / name;
  write_file(p, content);
  return p;
}

// Built from nothing rather than inherited, so the settings and session of whoever runs the tests
// do not reach the program.
std::map<std::string, std::string> ShellLaunch::env() const {
  std::map<std::string, std::string> e{{"HOME", home.path.string()},
                                       {"PATH", "/usr/bin:/bin"},
                                       {"DISPLAY", display},
                                       {"XDG_DATA_HOME", (home.path / "share").string()},
                                       {"XDG_CONFIG_HOME", (home.path / "config").string()},
                                       {"XDG_CACHE_HOME", (home.path / "cache").string()},
                                       {"XDG_RUNTIME_DIR", (home.path / "run").string()},
                                       {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
                                       {"LANG", "C.UTF-8"},  // as a desktop session has; window titles need it
                                       {"NO_AT_BRIDGE", "1"},
                                       {"GSETTINGS_BACKEND", "memory"},
                                       {"ORBIMIND_FIXTURE_COMMANDS", commands.string()}};
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(pass)) e[pass] = v;
  // Comes last so that a test can replace any value above. It is read at each call, so changes to
  // `extra_env` must be made before start().
  for (const auto& [k, v] : extra_env) e[k] = v;
  return e;
}

std::unique_ptr<HostProcess> ShellLaunch::start(const std::vector<std::string>& args) const {
  return std::make_unique<HostProcess>(args, env(), home.path);
}

void ShellLaunch::send(const std::string& command) const {
  std::string line = command + "\n";
  // Opened without O_CREAT: the constructor has already made the file. Command and newline go out
  // in a single append.
  int fd = ::open(commands.c_str(), O_WRONLY | O_APPEND);
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

std::string ShellLaunch::opened() const { return read_all(opened_log); }

void screenshot(const ShellLaunch& shell, const std::string& name) {
  const char* dir = std::getenv("ORBIMIND_TEST_SHOTS");
  // Without a target directory this returns before the one second pause, so ordinary runs lose no
  // time.
  if (!dir || !*dir) return;
  fs::create_directories(dir);
  // What the page drew reaches the X server's screen a little later.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  shell.x({"import", "-window", "root", (fs::path(dir) / (name + ".png")).string()});
}

std::optional<std::string> ShellLaunch::visible_window() const {
  // The anchors demand the exact title, so a window whose title merely contains the word is not
  // taken. Of several matches the first id is used.
  auto found = run_program({"xdotool", "search", "--onlyvisible", "--name", "^Orbimind$"}, x_env(display));
  if (found.status != 0 || found.out.empty()) return std::nullopt;
  return found.out.substr(0, found.out.find('\n'));
}

std::string ShellLaunch::x(const std::vector<std::string>& argv) const { return run_program(argv, x_env(display)).out; }

bool ShellLaunch::offer_clipboard(const std::string& target, const std::string& bytes) const {
  // The bytes travel through a file because spawn() gives helpers an empty standard input. This
  // also carries binary data such as a PNG unchanged.
  fs::path file = home.path / "clipboard-offer";
  write_file(file, bytes);
  if (run_program({"xclip", "-selection", "clipboard", "-t", target, "-i", file.string()}, env(), false).status != 0)
    return false;
  // Reading the offer back proves that the new owner answers with exactly these bytes. Without it,
  // a paste sent right away could still get the previous content.
  return eventually([&] { return run_program({"xclip", "-selection", "clipboard", "-t", target, "-o"}, env()).out == bytes; });
}

std::vector<std::string> reports(const HostProcess& p) { return reports(p.stderr_text()); }

std::vector<std::string> reports(const std::string& log) {
  // Must match the program's log text to the letter, or no line passes and the waits run out. A
  // line ending in "fixture:paste types=text/html" yields "paste types=text/html".
  static const std::string kTag = "[IPC] 未识别的消息，已忽略: fixture:";
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(kTag)) out.push_back(line.substr(kTag.size()));
  return out;
}

// Looks for an exact match, not a prefix. `skip` passes over that many earlier reports, so an old
// one with the same text does not count.
bool wait_report(const HostProcess& p, const std::string& text, std::size_t skip) {
  return eventually([&] {
    auto r = reports(p);
    for (std::size_t i = skip; i < r.size(); ++i)
      if (r[i] == text) return true;
    return false;
  });
}

std::string ask_page(const ShellLaunch& shell, const HostProcess& p, const std::string& command,
                     const std::string& prefix) {
  // Counted before the command is sent; counting afterwards could skip a quick answer.
  std::size_t seen = reports(p).size();
  shell.send(command);
  std::string answer;
  bool came = eventually([&] {
    auto r = reports(p);
    // The first later report with the prefix wins, and only the rest is returned: with prefix
    // "node A ", the report "node A 400 320" gives "400 320". A report that is nothing but the
    // prefix does not end the wait.
    for (std::size_t i = seen; i < r.size() && answer.empty(); ++i)
      if (r[i].starts_with(prefix)) answer = r[i].substr(prefix.size());
    return !answer.empty();
  });
  EXPECT_TRUE(came) << command << "\n" << p.stderr_text();
  return answer;
}

Placement placement_of(const ShellLaunch& shell, const std::string& window) {
  std::istringstream out(shell.x({"xdotool", "getwindowgeometry", "--shell", window}));
  Placement p;
  for (std::string line; std::getline(out, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The tool prints lines such as "WIDTH=1600". The value is converted before the key is
    // checked, so it must be a number even on lines whose key is not used.
    int v = std::stoi(line.substr(eq + 1));
    std::string key = line.substr(0, eq);
    if (key == "X") p.x = v;
    if (key == "Y") p.y = v;
    if (key == "WIDTH") p.width = v;
    if (key == "HEIGHT") p.height = v;
  }
  return p;
}

std::vector<std::string> shown_menus(const ShellLaunch& shell) {
  std::vector<std::string> menus;
  std::istringstream children(shell.x({"xwininfo", "-root", "-children"}));
  for (std::string line; std::getline(children, line);) {
    // This is the window's class as xwininfo prints it, and it must match exactly. It keeps
    // windows of other programs out of the list.
    if (line.find("(\"app.orbimind.Orbimind\" \"Orbimind\")") == std::string::npos) continue;
    std::istringstream words(line);
    std::string id;
    words >> id;
    // The list of children does not tell whether a window is mapped, so each candidate is queried.
    // Override redirect marks windows that bypass the window manager, as menus do, and so leaves
    // out the main window.
    std::string info = shell.x({"xwininfo", "-id", id});
    if (info.find("Map State: IsViewable") != std::string::npos &&
        info.find("Override Redirect State: yes") != std::string::npos)
      menus.push_back(line);
  }
  return menus;
}

std::string shown_window(ShellLaunch& shell, HostProcess& p) {
  shell.send("ui-ready");
  std::optional<std::string> window;
  EXPECT_TRUE(eventually([&] { return (window = shell.visible_window()).has_value(); })) << p.stderr_text();
  // Either report will do, but the second is looked for only after the wait for the first has run
  // out.
  EXPECT_TRUE(wait_report(p, "launchReady") || wait_report(p, "winstate false false")) << p.stderr_text();
  return window.value_or("");
}

std::optional<pid_t> program_in(const fs::path& cwd) {
  // The links under /proc hold resolved paths, so the executable is resolved too. `cwd` is
  // compared as given and must therefore contain no symbolic links.
  const fs::path exe = fs::canonical(host_executable());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    // A process that has just ended, or whose links may not be read, yields an empty path and
    // simply does not match.
    if (fs::read_symlink(e.path() / "exe", ec2) == exe && fs::read_symlink(e.path() / "cwd", ec2) == cwd)
      return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

void ShellTest::SetUp() {
  std::string why;
  auto display = test_display(why);
  if (!display) GTEST_SKIP() << "no X server for the window tests: " << why;
  shell = std::make_unique<ShellLaunch>(*display);
}

std::uint16_t ShellTest::start_page(std::unique_ptr<HostProcess>& p, const std::vector<std::string>& args) {
  p = shell->start(args);
  auto port = p->wait_listening(std::chrono::seconds(20));
  if (!port) {
    // Failures here are recorded without stopping the caller. Port 0 means the program never
    // listened; a page that did not load still returns the real port.
    ADD_FAILURE() << "the program did not start: " << p->stderr_text();
    return 0;
  }
  std::string loaded = "loaded http://127.0.0.1:" + std::to_string(*port) + "/?platform=linux";
  if (!wait_report(*p, loaded)) ADD_FAILURE() << "the page did not load: " << p->stderr_text();
  return *port;
}

void EditorWindowTest::open_editor(const std::vector<std::string>& args) {
  // Must be set before start(), which takes the environment at that moment.
  shell->extra_env["ORBIMIND_FIXTURE_PAGE"] = "editor";
  p = shell->start(args);
  auto listening = p->wait_listening(std::chrono::seconds(20));
  ASSERT_TRUE(listening) << p->stderr_text();
  port = *listening;
  // Has to equal the program's own log line, Chinese wording included. The window is still polled
  // for afterwards, since the line can precede its appearance on the X server.
  static const std::string ready = "[init] 前端骨架就绪（ui-ready）——窗口上屏";
  ASSERT_TRUE(eventually([&] { return p->stderr_text().find(ready) != std::string::npos; })) << p->stderr_text();
  std::optional<std::string> w;
  ASSERT_TRUE(eventually([&] { return (w = shell->visible_window()).has_value(); }));
  window = *w;
  // key() names no window and its keystrokes go to whichever has the focus, so the editor must be
  // active before the test types.
  shell->x({"xdotool", "windowactivate", "--sync", window});
}

std::string EditorWindowTest::ask(const std::string& command, const std::string& prefix) {
  return ask_page(*shell, *p, command, prefix);
}

void EditorWindowTest::click(int x, int y) {
  // Coordinates count from the window's top left corner, so the click does not depend on where the
  // window manager placed it.
  shell->x({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

void EditorWindowTest::key(const std::string& k) { shell->x({"xdotool", "key", "--clearmodifiers", k}); }

// Polls the stored snapshot until `ready` accepts its root. The file may still show an older
// state, so the condition must be one that only the awaited change fulfils.
boost::json::value EditorWindowTest::snapshot_root(const std::function<bool(const boost::json::value&)>& ready) {
  boost::json::value root;
  fs::path file = shell->data() / "autosave.json";
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    boost::system::error_code bad;
    boost::json::value v = boost::json::parse(read_text(file), bad);
    // A file caught in the middle of a write fails to parse; that counts as not ready and is read
    // again.
    if (bad || !v.is_object()) return false;
    // Kept even when `ready` refuses it, so after a timeout the caller gets the last tree read, or
    // null if there was none.
    root = v.at("data").at("root");
    return ready(root);
  }, std::chrono::seconds(30))) << read_text(file) << p->stderr_text();
  return root;
}

std::string plain_text(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      // Lands on the closing bracket, and the loop's increment steps past it. A "<" that is never
      // closed drops the rest of the text.
      i = html.find('>', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    out += html[i];
  }
  // Entities are decoded after the tags are gone, so an escaped "&lt;b&gt;" stays as the visible
  // text "<b>". The ampersand comes last: "&amp;lt;" must end as "&lt;", whereas decoding it first
  // would go on to "<".
  for (auto [entity, ch] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
    for (std::size_t at; (at = out.find(entity)) != std::string::npos;) out.replace(at, entity.size(), ch);
  return out;
}

}  // namespace orbimind::testing

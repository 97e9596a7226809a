/*
 * Starts the program with posix_spawn, sends its standard error to a temporary file and watches it
 * from outside through /proc and waitpid. The two waits poll every 5 ms until their limit. The
 * port is found by matching the child's open socket inodes with the kernel's TCP table, so the
 * program need not report it. Both waits go through reap, which records the exit status in exit_;
 * the destructor relies on that to know whether there is still a child to kill.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orbimind::testing {

namespace fs = std::filesystem;

std::string host_executable() {
  const char* exe = std::getenv("ORBIMIND_EXE");
  if (!exe || !*exe) throw std::runtime_error("ORBIMIND_EXE is not set");
  return exe;
}

HostProcess::HostProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const fs::path& cwd) {
  std::random_device rd;
  // Two random numbers in the name keep children running at the same time from sharing an error
  // file.
  err_path_ = fs::temp_directory_path() / ("orbimind-stderr-" + std::to_string(rd()) + std::to_string(rd()));
  std::vector<std::string> argv_s{host_executable()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // argv points into the strings of argv_s, so that vector must be complete first: growing it
  // later could move the strings and leave dangling pointers. envp depends on env_s in the same
  // way.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child performs these actions in the order added, before the program is loaded. A relative
  // ORBIMIND_EXE would therefore be looked up from cwd, not from the test's directory.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The test's own sockets (ports it holds) must not leak into the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // posix_spawn returns the error number itself instead of setting errno.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the program");
}

HostProcess::~HostProcess() {
  // Once exit_ is set the pid has been reaped and the system may give it to another process, so it
  // must not be signalled. Otherwise waitpid after the kill keeps a zombie from staying behind.
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove(err_path_, ec);
}

namespace {

std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    // For "socket:[12345]", 14 characters, this skips the 8 of "socket:[" and takes 14 - 9 = 5,
    // giving "12345". A descriptor closed since the listing yields an empty target and is passed
    // over.
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// A listening IPv4 socket of the process, from the kernel's table.
std::optional<std::uint16_t> listening_port(pid_t pid) {
  auto inodes = socket_inodes(pid);
  std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  // Drops the column headings.
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // State 0A is LISTEN. The table covers the whole network namespace, hence the inode check. The
    // local address is hexadecimal: "0100007F:1F90" gives port 0x1F90 = 8080.
    if (state == "0A" && inodes.count(inode)) return static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> HostProcess::wait_listening(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto port = listening_port(pid_)) return port;
    // A child that has already ended will not open a port, so this gives up at once instead of
    // using the full limit.
    if (reap(false)) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

std::optional<int> HostProcess::wait_exit(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (reap(false)) return exit_;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// A child can be collected just once, so later calls answer from exit_. Without `wait`, a running
// child makes waitpid return 0, which differs from the pid and gives false. Death by signal
// becomes 128 plus its number, so SIGKILL reads as 137.
bool HostProcess::reap(bool wait) {
  if (exit_) return true;
  int status;
  if (::waitpid(pid_, &status, wait ? 0 : WNOHANG) != pid_) return false;
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::map<std::string, std::string> Launch::env() const {
  std::map<std::string, std::string> e{{"HOME", home.path.string()},
                                       {"PATH", "/usr/bin:/bin"},
                                       {"ORBIMIND_HEADLESS", "1"},
                                       {"ORBIMIND_TEST_HIDDEN", ""}};
  // The child gets no other variable from the test's environment; the sanitizer options pass
  // through so that an instrumented program runs under the same settings.
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(pass)) e[pass] = v;
  return e;
}

// The working directory is also the child's HOME, so relative paths in `args` resolve there.
std::unique_ptr<HostProcess> Launch::start(const std::vector<std::string>& args) const {
  return std::make_unique<HostProcess>(args, env(), home.path);
}

// Reads the file from its start on each call, so it also works on a running child and gives what
// has been written so far.
std::string HostProcess::stderr_text() const {
  std::ifstream in(err_path_, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace orbimind::testing

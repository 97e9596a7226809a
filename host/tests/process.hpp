#pragma once
// The real program as a child process: its environment, its standard error
// and the loopback port it listens on.
#include "temp_env.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orbimind::testing {

class HostProcess {
 public:
  // Starts the program with `args` (program name excluded) in `cwd`.
  // `env` holds the whole environment; values of nullopt are left out.
  HostProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::filesystem::path& cwd);
  ~HostProcess();

  // The port it listens on, once it does; nullopt if it exited or time ran out.
  std::optional<std::uint16_t> wait_listening(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Exit status once it ends by itself; nullopt if it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path err_path_;
  std::optional<int> exit_;  // set once reaped
  bool reap(bool wait);
};

// The built program, as the test environment names it.
std::string host_executable();

// Launches of the real program in headless mode with a HOME of their own.
struct Launch {
  TempDir home;
  std::filesystem::path data() const { return home.path / ".local/share/orbimind"; }
  std::map<std::string, std::string> env() const;
  std::unique_ptr<HostProcess> start(const std::vector<std::string>& args = {}) const;
};

}  // namespace orbimind::testing

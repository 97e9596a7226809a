#include "platform/linux_facts.hpp"

#include <orbimind/files.hpp>
#include <orbimind/text.hpp>

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace orbimind::platform {

std::string platform_uuid() {
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto text = read_file(p)) {
      std::string id = text::trim(*text);
      if (!id.empty()) return text::to_utf8_lossy(id);
    }
  }
  return {};
}

std::string root_device_number() {
  struct stat st{};
  if (::stat("/", &st) != 0) return {};
  return std::to_string(static_cast<unsigned long long>(st.st_dev));
}

std::filesystem::path data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "orbimind";
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home ? std::filesystem::path(home) : std::filesystem::path(".");
  return base / ".local" / "share" / "orbimind";
}

std::string executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : text::to_utf8_lossy(p.string());
}

std::vector<std::filesystem::path> volume_folders() {
  std::string user;
  if (const char* u = std::getenv("USER"); u && *u) {
    user = u;
  } else if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) {
    user = pw->pw_name;
  }
  std::vector<std::filesystem::path> folders;
  if (!user.empty()) {
    folders.push_back(std::filesystem::path("/media") / user);
    folders.push_back(std::filesystem::path("/run/media") / user);
  }
  folders.push_back("/mnt");
  return folders;
}

std::optional<std::string> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{program.native()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The program gets the host's standard streams and environment, nothing of
  // its sockets, and plain signal handling.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return os_error(rc);
  // Not waited for by the request; only reaped when it ends, so that it
  // leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace orbimind::platform

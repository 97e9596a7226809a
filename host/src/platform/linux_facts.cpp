#include "platform/linux_facts.hpp"

#include <orbimind/files.hpp>
#include <orbimind/text.hpp>

#include <sys/stat.h>

#include <cstdlib>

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

}  // namespace orbimind::platform

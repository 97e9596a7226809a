#pragma once
// The application-services library: update checking and download, the
// feedback channel, and their dialogs in the page. The host's start-up
// makes one Services object from its identity and settings and keeps it.
#include <orbimind/embedded_file.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

// Who the device is, read afresh for every feedback request.
struct DeviceIdentity {
  std::string hw_id;
  std::uint32_t client_open_count = 0;
};

// Waits of the library; the defaults are the program's, tests shorten them.
struct Timings {
  std::chrono::milliseconds check_timeout{10'000};
  std::chrono::milliseconds download_connect_timeout{15'000};
  std::chrono::seconds download_read_timeout{30};
  std::chrono::milliseconds feedback_timeout{10'000};
  std::chrono::seconds refresh_interval{180};
  std::chrono::seconds auto_check_interval{86'400};
  std::chrono::milliseconds state_lock_wait{2'000};
  std::chrono::milliseconds state_lock_retry{5};
};

struct BrindleConfig {
  std::string identifier;    // "orbimind"; also the feedback service's app slug
  std::string display_name;  // "Orbimind"
  std::string version;       // the running version
  std::filesystem::path data_dir;

  std::string manifest_url;
  std::string download_page_url;
  std::string installer_folder_url;
  std::vector<std::string> allowed_download_prefixes;
  std::filesystem::path update_dir;
  std::filesystem::path state_file;
  bool store_managed = false;

  std::string feedback_base_url;
  std::string feedback_key;  // empty: the feedback channel is offline
  std::string edition;
  std::function<DeviceIdentity()> identity;

  Timings timings;

  static std::string installer_file_name(std::string_view version);
  std::string installer_url(std::string_view version) const;
};

// The configuration of this build: its settings, with the environment's
// ORBIMIND_UPDATE_MOCK_BASE, ORBIMIND_FEEDBACK_MOCK_BASE and
// ORBIMIND_FEEDBACK_KEY in their place when set.
BrindleConfig make_config(std::string identifier, std::string display_name, std::string version,
                          std::filesystem::path data_dir);
// A base URL from the environment: trimmed of white space and trailing "/",
// and only when it then starts with "http://" or "https://".
std::optional<std::string> base_url_override(const char* variable);

// Runs a job off the service's request threads without waiting for it.
using Background = std::function<void(std::function<void()>)>;

// The newest release the last update check found, as cached in the state
// file, when it is newer than the running version (Services::cached_release).
struct CachedRelease {
  std::string version;
  std::string url;
};

// The page's request to run an installer: this build leaves installing to
// the download page, so it is only logged.
void ignore_install_request(std::string_view path);

// (major, minor, patch) read the way release manifests write versions.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};
Version parse_version(std::string_view text);
bool is_newer(std::string_view candidate, std::string_view current);
// Digits, letters, "." and "+" only, without "..": safe inside a file name.
bool is_plain_version(std::string_view text);

// brindle.js and brindle.css.
orbimind::EmbeddedFiles web_files();

}  // namespace brindle

#pragma once
// The application-services library: update checking and the feedback
// channel, with their dialogs in the page. The host passes its identity and
// settings once at start-up.
#include <orbimind/embedded_file.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

struct BrindleConfig {
  std::string identifier;    // "orbimind"
  std::string display_name;  // "Orbimind"
  std::string version;       // the running version
  std::filesystem::path data_dir;
};

void init(BrindleConfig config);
// The configuration given to `init`; stops the process in an orderly way
// when the host never called it.
const BrindleConfig& config();

// The newest release the last update check found, as cached in the state file.
struct CachedRelease {
  std::string version;
  std::string url;
};
std::optional<CachedRelease> cached_release();

// (major, minor, patch) read the way release manifests write versions.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};
Version parse_version(std::string_view text);
bool is_newer(std::string_view candidate, std::string_view current);

// brindle.js and brindle.css.
orbimind::EmbeddedFiles web_files();

}  // namespace brindle

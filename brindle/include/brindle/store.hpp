#pragma once
// brindle-state.json: what the update check and the feedback notifications
// remember between runs, shared by every process of the program.
#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindle {

struct StoreData {
  std::optional<bool> auto_update_enabled;
  std::uint64_t last_update_check_ts = 0;
  std::string update_available_version;
  std::string update_url;
  std::string update_changelog;
  std::string update_setup_url;
  std::string update_setup_sha256;
  std::string update_ready_notified_version;

  boost::json::array feedback_pending_threads;
  std::vector<std::string> feedback_seen_reply_ids;
  std::map<std::string, std::uint64_t> feedback_reply_show_counts;
  boost::json::array feedback_announcements;
  std::vector<std::string> feedback_seen_announcement_ids;
  std::map<std::string, std::uint64_t> feedback_announcement_show_counts;

  // Empties the six fields of the cached release.
  void clear_release();
};

// Missing keys take their defaults and unknown keys are ignored; a text that
// is not such an object, or holds a key of the wrong type, gives all defaults.
StoreData parse_store(std::string_view text);
// Every key, in the order of the record.
std::string serialize_store(const StoreData& data);

// A plain read, without the file lock.
StoreData read_store(const std::filesystem::path& state_file);

struct StoreLockWait {
  std::chrono::milliseconds total{2'000};
  std::chrono::milliseconds retry{5};
};

// One locked read-modify-write: the library's in-process lock, then the
// companion lock file (given up after `wait.total`), a fresh read, the
// change, and a temporary file renamed over the state file. Failures to
// write are not reported; the file then keeps its previous content.
void update_store(const std::filesystem::path& state_file, const std::function<void(StoreData&)>& change,
                  StoreLockWait wait = {});

}  // namespace brindle

#pragma once
// The host's persisted records: config.json, library.json and prefs.json.
#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orbimind::store {

struct ExtBackup {
  std::string classes;
  std::optional<std::string> user_choice;
  bool operator==(const ExtBackup&) const = default;
};

struct AppConfig {
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  std::int32_t window_x = 0;
  std::int32_t window_y = 0;
  bool window_maximized = false;
  std::vector<std::string> recent_files;
  std::string last_file;
  std::string hw_device_id;
  std::uint32_t usage_count = 0;
  std::int64_t first_seen = 0;
  // Ordered by ending, the way the file lists them once written by us.
  std::vector<std::pair<std::string, ExtBackup>> ext_backups;
  bool assoc_auto = false;
  bool operator==(const AppConfig&) const = default;
};

struct HistoryEntry {
  std::string path;
  std::int64_t last_open = 0;
  bool operator==(const HistoryEntry&) const = default;
};

struct FavoriteEntry {
  std::string path;
  std::int64_t added_at = 0;
  std::string kind;  // "file" or "dir"
  bool operator==(const FavoriteEntry&) const = default;
};

struct LibraryData {
  std::vector<HistoryEntry> history;
  std::vector<FavoriteEntry> favorites;
  bool operator==(const LibraryData&) const = default;
};

// Text form of a record; any damage (bad UTF-8 or JSON, trailing text, one
// mistyped or out-of-range field) gives the whole record its defaults.
AppConfig parse_config(std::string_view text);
LibraryData parse_library(std::string_view text);
std::string serialize_config(const AppConfig& c);
std::string serialize_library(const LibraryData& l);
// The preferences object with its keys in ascending byte order.
std::string serialize_prefs(boost::json::object prefs);

AppConfig load_config(const std::filesystem::path& data_dir);
LibraryData load_library(const std::filesystem::path& data_dir);
boost::json::object load_prefs(const std::filesystem::path& data_dir);

// What a save does when the file already holds exactly the bytes it would
// write, with no unfinished write beside it: write them again anyway, or
// leave the file as it is (two durable writes saved on every repeated save
// of one document).
enum class SaveMode { always, when_changed };

// Each returns the input/output error text on failure.
std::optional<std::string> save_config(const std::filesystem::path& data_dir, const AppConfig& c,
                                       SaveMode mode = SaveMode::always);
std::optional<std::string> save_library(const std::filesystem::path& data_dir, const LibraryData& l,
                                        SaveMode mode = SaveMode::always);
std::optional<std::string> save_prefs(const std::filesystem::path& data_dir, const boost::json::object& prefs);

}  // namespace orbimind::store

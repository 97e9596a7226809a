/*
 * Turns three records into JSON text and back, and carries them between memory and files in the
 * data directory. Loading passes the file's text to a parser that ends in either a complete record
 * or a default one, so a caller sees no half-read state. Saving first builds the full text, then
 * save_record compares it with the disk or hands it to write_atomic. The parsers lean on
 * json::read, which accepts an absent key, and add their own checks where a key is required.
 */
#include "store/records.hpp"

#include "store/atomic_write.hpp"

#include <orbimind/files.hpp>
#include <orbimind/json.hpp>

namespace orbimind::store {

namespace bj = boost::json;
using json::read;

namespace {

// Gives nullopt both for text that does not parse and for valid JSON with another top level, such
// as "[]", so callers need one test.
std::optional<bj::object> parse_object(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  // The object is moved out of the local value, which spares a copy of the whole tree.
  return std::move(v->get_object());
}

// Follows the convention of json::read: an absent key succeeds and leaves `out` alone, a wrong
// type returns false. The list is built locally and handed over at the end, so a false return has
// changed nothing.
bool read_ext_backups(const bj::object& o, std::vector<std::pair<std::string, ExtBackup>>& out) {
  const bj::value* v = o.if_contains("ext_backups");
  if (!v) return true;
  if (!v->is_object()) return false;
  std::vector<std::pair<std::string, ExtBackup>> items;
  for (const auto& kv : v->get_object()) {
    if (!kv.value().is_object()) return false;
    const auto& b = kv.value().get_object();
    ExtBackup backup;
    // read() alone would accept a missing "classes" and leave it empty, hence the separate test
    // that the key is there.
    if (!b.contains("classes") || !read(b, "classes", backup.classes)) return false;
    // Absent and null both leave user_choice unset; a value of another type than string rejects
    // the whole map.
    if (const bj::value* uc = b.if_contains("user_choice"); uc && !uc->is_null()) {
      if (!uc->is_string()) return false;
      backup.user_choice = std::string(uc->get_string());
    }
    items.emplace_back(std::string(kv.key()), std::move(backup));
  }
  out = std::move(items);
  return true;
}

// Reads an array of objects, calling `fill` on each with a default Entry. One element that is no
// object, or one false from `fill`, rejects the whole list and leaves `out` as it was; an absent
// key succeeds.
template <class Entry, class Fill>
bool read_entries(const bj::object& o, std::string_view key, std::vector<Entry>& out, Fill fill) {
  const bj::value* v = o.if_contains(key);
  if (!v) return true;
  if (!v->is_array()) return false;
  std::vector<Entry> items;
  for (const auto& e : v->get_array()) {
    if (!e.is_object()) return false;
    Entry entry;
    if (!fill(e.get_object(), entry)) return false;
    items.push_back(std::move(entry));
  }
  out = std::move(items);
  return true;
}

bool has(const bj::object& o, std::string_view key) { return o.contains(key); }

}  // namespace

// The chain stops at the first bad field, when earlier ones are already stored in `c`, so `c` is
// dropped as a whole: {"window_width": 800, "window_x": "a"} gives width 0, not 800. An absent key
// is no damage and keeps its default.
AppConfig parse_config(std::string_view text) {
  auto o = parse_object(text);
  if (!o) return {};
  AppConfig c;
  bool ok = read(*o, "window_width", c.window_width) && read(*o, "window_height", c.window_height) &&
            read(*o, "window_x", c.window_x) && read(*o, "window_y", c.window_y) &&
            read(*o, "window_maximized", c.window_maximized) && read(*o, "recent_files", c.recent_files) &&
            read(*o, "last_file", c.last_file) && read(*o, "hw_device_id", c.hw_device_id) &&
            read(*o, "usage_count", c.usage_count) && read(*o, "first_seen", c.first_seen) &&
            read_ext_backups(*o, c.ext_backups) && read(*o, "assoc_auto", c.assoc_auto);
  return ok ? c : AppConfig{};
}

LibraryData parse_library(std::string_view text) {
  auto o = parse_object(text);
  if (!o) return {};
  LibraryData l;
  bool ok = read_entries(*o, "history", l.history,
                         [](const bj::object& e, HistoryEntry& h) {
                           // Unlike the settings, an entry must have all its keys. One history
                           // entry without "last_open" empties the favorites too.
                           return has(e, "path") && has(e, "last_open") && read(e, "path", h.path) &&
                                  read(e, "last_open", h.last_open);
                         }) &&
            read_entries(*o, "favorites", l.favorites, [](const bj::object& e, FavoriteEntry& f) {
              return has(e, "path") && has(e, "added_at") && has(e, "kind") && read(e, "path", f.path) &&
                     read(e, "added_at", f.added_at) && read(e, "kind", f.kind);
            });
  return ok ? l : LibraryData{};
}

// The object keeps insertion order, so these assignments fix the order of keys in the file.
// SaveMode::when_changed compares bytes, so reordering them makes an equal configuration count as
// changed.
std::string serialize_config(const AppConfig& c) {
  bj::object o;
  o["window_width"] = c.window_width;
  o["window_height"] = c.window_height;
  o["window_x"] = c.window_x;
  o["window_y"] = c.window_y;
  o["window_maximized"] = c.window_maximized;
  bj::array recent;
  for (const auto& f : c.recent_files) recent.emplace_back(f);
  o["recent_files"] = std::move(recent);
  o["last_file"] = c.last_file;
  o["hw_device_id"] = c.hw_device_id;
  o["usage_count"] = c.usage_count;
  o["first_seen"] = c.first_seen;
  bj::object backups;
  for (const auto& [ext, b] : c.ext_backups) {
    bj::object e;
    e["classes"] = b.classes;
    // An unset choice is written as null, which read_ext_backups turns back into an unset one.
    e["user_choice"] = b.user_choice ? bj::value(*b.user_choice) : bj::value(nullptr);
    backups[ext] = std::move(e);
  }
  o["ext_backups"] = std::move(backups);
  o["assoc_auto"] = c.assoc_auto;
  return json::pretty(o);
}

std::string serialize_library(const LibraryData& l) {
  bj::array history;
  for (const auto& h : l.history) history.emplace_back(bj::object{{"path", h.path}, {"last_open", h.last_open}});
  bj::array favorites;
  for (const auto& f : l.favorites)
    favorites.emplace_back(bj::object{{"path", f.path}, {"added_at", f.added_at}, {"kind", f.kind}});
  bj::object o;
  o["history"] = std::move(history);
  o["favorites"] = std::move(favorites);
  return json::pretty(o);
}

// Sorting makes the text independent of the order in which keys were added.
std::string serialize_prefs(bj::object prefs) {
  bj::value v(std::move(prefs));
  json::sort_keys(v);
  return json::pretty(v);
}

// A file that read_file cannot supply ends like a damaged one: in defaults, with no error
// reported.
AppConfig load_config(const std::filesystem::path& data_dir) {
  auto text = read_file(data_dir / "config.json");
  return text ? parse_config(*text) : AppConfig{};
}

LibraryData load_library(const std::filesystem::path& data_dir) {
  auto text = read_file(data_dir / "library.json");
  return text ? parse_library(*text) : LibraryData{};
}

bj::object load_prefs(const std::filesystem::path& data_dir) {
  auto text = read_file(data_dir / "prefs.json");
  if (!text) return {};
  return parse_object(*text).value_or(bj::object{});
}

namespace {

// Whether `path` is a file of its own holding exactly `text`, with no
// "<path>.tmp" beside it (an unfinished write, which a real save clears away).
bool holds_already(const std::filesystem::path& path, std::string_view text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link at the temporary name counts as
  // present. A failed lookup is not `not_found` either, and leads to a real write.
  if (fs::symlink_status(path.string() + ".tmp", ec).type() != fs::file_type::not_found) return false;
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return false;
  // The size settles most differences without reading the file.
  if (fs::file_size(path, ec) != text.size() || ec) return false;
  auto held = read_file(path);
  return held && *held == text;
}

// Null means success, whether the file was written or found up to date. With `false`, trouble
// creating the directory is not reported itself; the write that follows succeeds or gives its own
// error.
std::optional<std::string> save_record(const std::filesystem::path& path, const std::string& text,
                                       SaveMode mode = SaveMode::always) {
  if (mode == SaveMode::when_changed && holds_already(path, text)) return std::nullopt;
  auto failure = write_atomic(path, text, false);
  if (!failure) return std::nullopt;
  return failure->error;
}

}  // namespace

std::optional<std::string> save_config(const std::filesystem::path& data_dir, const AppConfig& c, SaveMode mode) {
  return save_record(data_dir / "config.json", serialize_config(c), mode);
}

std::optional<std::string> save_library(const std::filesystem::path& data_dir, const LibraryData& l, SaveMode mode) {
  return save_record(data_dir / "library.json", serialize_library(l), mode);
}

// serialize_prefs takes its argument by value, so a copy is sorted and the caller's object keeps
// its order. There is no mode here: each call writes.
std::optional<std::string> save_prefs(const std::filesystem::path& data_dir, const bj::object& prefs) {
  return save_record(data_dir / "prefs.json", serialize_prefs(prefs));
}

}  // namespace orbimind::store

/*
 * Keeps the program's state in one JSON file. read_store loads it without a lock, and update_store
 * does a read, change and write cycle under a process-wide mutex and a companion file lock, ending
 * in a rename that swaps the whole file. Parsing is all or nothing: a missing key keeps its
 * default, but one value of the wrong type discards everything and yields a default StoreData.
 * Serializing writes just the known keys, so an update drops others from the file.
 */
#include "brindle/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace brindle {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// One mutex for the whole process, whichever state file is updated. It still orders the threads
// when the file lock could not be had.
std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}

// Together with the process id this keeps temporary file names distinct between updates.
std::atomic<std::uint64_t> temp_counter{0};

// Typed reads of one optional key; false when it holds the wrong type.
bool read_text(const bj::object& o, std::string_view key, std::string& out) {
  // A missing key succeeds and leaves `out` at its default; null is not a string and so fails. The
  // other readers below follow the same rule.
  auto* v = o.if_contains(key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

// Boost.JSON parses a whole number that fits a signed 64-bit integer as int64 and uses uint64 only
// above that, so both kinds must be accepted. 5 arrives as int64 and passes; -1 and 1.5 are
// refused.
std::optional<std::uint64_t> as_unsigned(const bj::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

bool read_unsigned(const bj::object& o, std::string_view key, std::uint64_t& out) {
  auto* v = o.if_contains(key);
  if (!v) return true;
  auto n = as_unsigned(*v);
  if (!n) return false;
  out = *n;
  return true;
}

bool read_array(const bj::object& o, std::string_view key, bj::array& out) {
  auto* v = o.if_contains(key);
  if (!v) return true;
  if (!v->is_array()) return false;
  out = v->get_array();
  return true;
}

bool read_texts(const bj::object& o, std::string_view key, std::vector<std::string>& out) {
  auto* v = o.if_contains(key);
  if (!v) return true;
  if (!v->is_array()) return false;
  // A wrong element further on leaves `out` partly filled, which does no harm because parse_store
  // then throws the whole StoreData away.
  out.clear();
  for (const auto& e : v->get_array()) {
    if (!e.is_string()) return false;
    out.emplace_back(e.get_string());
  }
  return true;
}

bool read_counts(const bj::object& o, std::string_view key, std::map<std::string, std::uint64_t>& out) {
  auto* v = o.if_contains(key);
  if (!v) return true;
  if (!v->is_object()) return false;
  out.clear();
  for (const auto& [k, e] : v->get_object()) {
    auto n = as_unsigned(e);
    if (!n) return false;
    out[std::string(k)] = *n;
  }
  return true;
}

bj::array texts(const std::vector<std::string>& v) {
  bj::array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

bj::object counts(const std::map<std::string, std::uint64_t>& m) {
  bj::object o;
  for (const auto& [k, n] : m) o[k] = n;
  return o;
}

// write() may take fewer bytes than asked: if 60 of 100 are taken, the next round starts at offset
// 60 with 40 left. An interrupted call is repeated, and a result of 0 counts as failure so that
// the loop cannot spin.
bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The companion lock, tried every `retry` until `total` has passed; -1 when
// it could not be had (the update then goes ahead without it).
int take_file_lock(const fs::path& lock_path, StoreLockWait wait) {
  // The lock sits on its own file because the state file is replaced by rename: a lock on the old
  // file would not exclude a process that opens the new one.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + wait.total;
  for (;;) {
    // The attempt comes before the deadline test, so even a wait of zero tries once. Without
    // LOCK_NB the call could block past the deadline.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(wait.retry);
  }
  ::close(fd);
  return -1;
}

}  // namespace

void StoreData::clear_release() {
  update_available_version.clear();
  update_url.clear();
  update_changelog.clear();
  update_setup_url.clear();
  update_setup_sha256.clear();
  update_ready_notified_version.clear();
}

StoreData parse_store(std::string_view text) {
  boost::system::error_code ec;
  bj::value v = bj::parse(bj::string_view(text.data(), text.size()), ec);
  // Broken JSON, empty text and a top-level value other than an object all read as a fresh state.
  if (ec || !v.is_object()) return {};
  const auto& o = v.get_object();
  StoreData d;
  bool ok = true;
  // serialize_store writes null while the user's choice is unset, so null has to read back as
  // unset and not as a wrong type.
  if (auto* a = o.if_contains("auto_update_enabled"); a && !a->is_null()) {
    if (a->is_bool()) d.auto_update_enabled = a->get_bool();
    else ok = false;
  }
  ok = ok && read_unsigned(o, "last_update_check_ts", d.last_update_check_ts) &&
       read_text(o, "update_available_version", d.update_available_version) &&
       read_text(o, "update_url", d.update_url) && read_text(o, "update_changelog", d.update_changelog) &&
       read_text(o, "update_setup_url", d.update_setup_url) &&
       read_text(o, "update_setup_sha256", d.update_setup_sha256) &&
       read_text(o, "update_ready_notified_version", d.update_ready_notified_version) &&
       read_array(o, "feedback_pending_threads", d.feedback_pending_threads) &&
       read_texts(o, "feedback_seen_reply_ids", d.feedback_seen_reply_ids) &&
       read_counts(o, "feedback_reply_show_counts", d.feedback_reply_show_counts) &&
       read_array(o, "feedback_announcements", d.feedback_announcements) &&
       read_texts(o, "feedback_seen_announcement_ids", d.feedback_seen_announcement_ids) &&
       read_counts(o, "feedback_announcement_show_counts", d.feedback_announcement_show_counts);
  return ok ? d : StoreData{};
}

std::string serialize_store(const StoreData& d) {
  bj::object o;
  if (d.auto_update_enabled) o["auto_update_enabled"] = *d.auto_update_enabled;
  else o["auto_update_enabled"] = nullptr;
  o["last_update_check_ts"] = d.last_update_check_ts;
  o["update_available_version"] = d.update_available_version;
  o["update_url"] = d.update_url;
  o["update_changelog"] = d.update_changelog;
  o["update_setup_url"] = d.update_setup_url;
  o["update_setup_sha256"] = d.update_setup_sha256;
  o["update_ready_notified_version"] = d.update_ready_notified_version;
  o["feedback_pending_threads"] = d.feedback_pending_threads;
  o["feedback_seen_reply_ids"] = texts(d.feedback_seen_reply_ids);
  o["feedback_reply_show_counts"] = counts(d.feedback_reply_show_counts);
  o["feedback_announcements"] = d.feedback_announcements;
  o["feedback_seen_announcement_ids"] = texts(d.feedback_seen_announcement_ids);
  o["feedback_announcement_show_counts"] = counts(d.feedback_announcement_show_counts);
  return bj::serialize(o);
}

// A file that cannot be opened gives the defaults, which is also what a first run sees.
StoreData read_store(const fs::path& state_file) {
  std::ifstream in(state_file, std::ios::binary);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  return parse_store(s.str());
}

// `change` runs with the mutex and usually the file lock held, so it should be brief and must not
// call update_store itself: the mutex is not recursive.
void update_store(const fs::path& state_file, const std::function<void(StoreData&)>& change, StoreLockWait wait) {
  std::lock_guard in_process(state_mutex());
  // The directory first, so that the lock file can exist on a first run.
  std::error_code ec;
  if (state_file.has_parent_path()) fs::create_directories(state_file.parent_path(), ec);
  fs::path lock_path = state_file;
  // For "state.json" this gives "state.json.lock", beside the state file.
  lock_path.replace_extension("json.lock");
  int lock_fd = take_file_lock(lock_path, wait);

  // Read only after the locks are taken, so that `change` builds on what the previous holder wrote
  // and does not undo it.
  StoreData data = read_store(state_file);
  change(data);
  std::string bytes = serialize_store(data);

  fs::path tmp = state_file;
  // The temporary file shares the state file's directory, because rename() works only within one
  // file system.
  tmp.replace_extension("json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter++));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    bool written = write_all(fd, bytes);
    // close() stands first so that it runs even after a failed write, and its own error also keeps
    // the file from being used.
    written = ::close(fd) == 0 && written;
    // rename() replaces the old file in one step, so a reader never finds
    // the state file missing.
    if (!written || ::rename(tmp.c_str(), state_file.c_str()) != 0) ::unlink(tmp.c_str());
  }

  // Released after the rename, so the next holder reads the new contents.
  if (lock_fd >= 0) {
    ::flock(lock_fd, LOCK_UN);
    ::close(lock_fd);
  }
}

}  // namespace brindle

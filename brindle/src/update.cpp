// The update check, its record in the state file, and the start-up work.
#include "brindle/services.hpp"

#include "brindle/store.hpp"

#include <orbimind/json.hpp>

#include "http_client.hpp"
#include "util.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace brindle {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

using orbimind::json::kind_name;

// Only `version` is required in a manifest; the other members stay empty when absent or null.
struct LatestRelease {
  std::string version, url, changelog, sha256;
};

// The manifest, or the reason it is not one.
std::variant<LatestRelease, std::string> parse_manifest(std::string_view body) {
  boost::system::error_code ec;
  bj::value v = bj::parse(bj::string_view(body.data(), body.size()), ec);
  if (ec) return ec.message();
  if (!v.is_object()) return std::string("invalid type: ") + kind_name(v) + ", expected a release manifest";
  const auto& o = v.get_object();
  LatestRelease r;
  auto* version = o.if_contains("version");
  if (!version) return std::string("missing field `version`");
  if (!version->is_string()) return std::string("version: invalid type: ") + kind_name(*version) + ", expected a string";
  r.version = std::string(version->get_string());
  // Each key is paired with the member it fills. A missing or null value is skipped, while a wrong
  // type rejects the manifest as a whole.
  for (auto [key, out] : {std::pair{"url", &r.url}, {"changelog", &r.changelog}, {"sha256", &r.sha256}}) {
    auto* f = o.if_contains(key);
    if (!f || f->is_null()) continue;
    if (!f->is_string()) return std::string(key) + ": invalid type: " + kind_name(*f) + ", expected a string";
    *out = std::string(f->get_string());
  }
  return r;
}

StoreLockWait lock_wait(const BrindleConfig& c) { return {c.timings.state_lock_wait, c.timings.state_lock_retry}; }

// An advisory lock taken without waiting. `busy` tells that another holder
// has it; otherwise a failure leaves `error` set.
struct TryLock {
  // Open exactly while the lock is held; closing it in the destructor gives the lock up, so no
  // explicit unlock is needed.
  int fd = -1;
  bool busy = false;
  int error = 0;
  explicit TryLock(const fs::path& path) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      return;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      // When `busy` is set, `error` holds EWOULDBLOCK as well, so callers that tell the two apart
      // must test `busy` first.
      busy = errno == EWOULDBLOCK;
      error = errno;
      ::close(fd);
      fd = -1;
      return;
    }
  }
  ~TryLock() {
    if (fd >= 0) ::close(fd);
  }
  bool held() const { return fd >= 0; }
};

}  // namespace

// Fetches the manifest, compares its version with the running one and records the outcome in the
// state file. An error returns before the store is touched, so the last check time and any earlier
// release stay as they were.
std::variant<UpdateInfo, std::string> Services::check() {
  UpdateInfo info;
  info.current_version = config_.version;
  // Store-managed builds make no request and write nothing; just the current version is filled in,
  // and has_update is left at its default.
  if (config_.store_managed) return info;

  auto got = detail::http_get(config_.manifest_url, config_.timings.check_timeout);
  if (got.end == detail::HttpResult::End::no_client) return "HTTP 客户端构造失败: " + got.error;
  if (got.end == detail::HttpResult::End::failed) return "请求失败: " + got.error;
  auto manifest = parse_manifest(got.body);
  if (auto* err = std::get_if<std::string>(&manifest)) return "响应解析失败: " + *err;
  auto& m = std::get<LatestRelease>(manifest);

  info.latest_version = m.version;
  info.url = m.url.empty() ? config_.download_page_url : m.url;
  info.changelog = m.changelog;
  // The installer's address comes from the configuration and the version; the manifest supplies
  // only its checksum.
  info.setup_url = config_.installer_url(m.version);
  info.setup_sha256 = m.sha256;
  info.has_update = is_newer(info.latest_version, info.current_version);

  update_store(
      config_.state_file,
      [&](StoreData& d) {
        d.last_update_check_ts = detail::now_seconds();
        // The check time set above is kept even when there is no release to record, so the
        // interval in startup_update_task counts this check.
        if (!info.has_update) {
          d.clear_release();
          return;
        }
        // Must come before the assignment below, which would make the two equal. If 1.4 was
        // recorded and notified, finding 1.4 again keeps the marker, while finding 1.5 clears it
        // so that status() can report the new one as pending.
        if (d.update_available_version != info.latest_version) d.update_ready_notified_version.clear();
        d.update_available_version = info.latest_version;
        d.update_url = info.url;
        d.update_changelog = info.changelog;
        d.update_setup_url = info.setup_url;
        d.update_setup_sha256 = info.setup_sha256;
      },
      lock_wait(config_));
  return info;
}

bj::object Services::check_reply() {
  auto result = check();
  bj::object o;
  if (auto* err = std::get_if<std::string>(&result)) {
    // has_update is present in the error form too, so a reader can test it without looking for
    // `error` first.
    o["has_update"] = false;
    o["error"] = *err;
    return o;
  }
  const auto& info = std::get<UpdateInfo>(result);
  o["has_update"] = info.has_update;
  o["current_version"] = info.current_version;
  o["latest_version"] = info.latest_version;
  o["url"] = info.url;
  o["changelog"] = info.changelog;
  o["setup_url"] = info.setup_url;
  o["setup_sha256"] = info.setup_sha256;
  return o;
}

std::optional<CachedRelease> Services::cached_release() const {
  StoreData d = read_store(config_.state_file);
  // Compared with the running version on each call, so a record left behind after the user has
  // upgraded stops counting although it is still in the file.
  if (!is_newer(d.update_available_version, config_.version)) return std::nullopt;
  return CachedRelease{d.update_available_version, d.update_url};
}

bj::object Services::cached() {
  auto release = cached_release();
  bj::object o;
  o["has_update"] = release.has_value();
  o["version"] = release ? release->version : std::string();
  return o;
}

void Services::startup_cleanup() {
  // The same lock file that run_download holds during a transfer. It is tried without waiting, so
  // start-up is not held up and a partial file in use is not deleted.
  TryLock lock(config_.update_dir / ".download.lock");
  // Another process downloading, or no update folder: nothing to clear.
  if (!lock.held()) return;

  std::optional<fs::path> keep;
  // The version becomes part of a file name, so one that is not plain keeps nothing.
  if (auto release = cached_release(); release && is_plain_version(release->version))
    keep = config_.update_dir / BrindleConfig::installer_file_name(release->version);

  std::error_code ec;
  for (fs::directory_iterator it(config_.update_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    auto ext = p.extension();
    // Lock files end in ".lock" and so stay in place, including the one held here.
    if (ext != ".part" && ext != ".exe") continue;
    // Only the finished installer of the recorded release is spared; its ".part" file has another
    // path and is removed.
    if (keep && p == *keep) continue;
    std::error_code ignored;
    if (!it->is_directory(ignored)) fs::remove(p, ignored);
  }
}

void Services::startup_update_task() {
  if (config_.store_managed) return;
  StoreData d = read_store(config_.state_file);
  // The setting is optional, and an unset one does not equal false, so only an explicit refusal
  // stops here.
  if (d.auto_update_enabled == false) return;

  std::error_code ec;
  // The folder has to exist before the lock file can be created in it.
  fs::create_directories(config_.update_dir, ec);
  if (ec) return;
  TryLock lock(config_.update_dir / ".auto-update.lock");
  if (lock.busy) return;
  if (!lock.held()) {
    detail::log_update("自动更新锁不可用: " + os_error(lock.error));
    return;
  }

  // Read again under the lock: another process may have just checked.
  d = read_store(config_.state_file);
  std::uint64_t now = detail::now_seconds();
  // Guards the unsigned subtraction when the clock was set back: with now at 1000 and the last
  // check at 1600 the result is 0, not a huge number that would force a check.
  std::uint64_t since = now > d.last_update_check_ts ? now - d.last_update_check_ts : 0;
  if (since >= static_cast<std::uint64_t>(config_.timings.auto_check_interval.count())) {
    auto result = check();
    if (auto* err = std::get_if<std::string>(&result)) {
      detail::log_update("自动检查失败: " + *err);
    } else if (const auto& info = std::get<UpdateInfo>(result); info.has_update) {
      detail::log_update("发现新版本: " + info.current_version + " → " + info.latest_version);
    } else {
      detail::log_update("已是最新版本 " + info.current_version);
    }
    // A successful check has already rewritten or cleared the record; a failed one leaves it for a
    // later start.
    return;
  }

  const std::string cached = d.update_available_version;
  if (cached.empty() || is_newer(cached, config_.version)) return;
  detail::log_update("缓存版本 " + cached + " 不比当前版本 " + config_.version + " 新，已清除");
  update_store(
      config_.state_file,
      [&](StoreData& fresh) {
        // Tested again on the freshly read state, because another process may have recorded a
        // newer release since `d` was read.
        if (!is_newer(fresh.update_available_version, config_.version)) fresh.clear_release();
      },
      lock_wait(config_));
}

}  // namespace brindle

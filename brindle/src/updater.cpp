// Installer downloads: the start, the background transfer with its SHA-256
// verification and self-healing re-check, and the status the page polls.
#include "brindle/services.hpp"
#include "brindle/store.hpp"

#include "http_client.hpp"
#include "util.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brindle {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// Checksums are compared as plain text, so surrounding spaces and upper case must go first: " AB12
// " becomes "ab12".
std::string normalized_checksum(std::string_view s) { return text::ascii_lower(text::trim_unicode(s)); }

// A string shorter than eight characters comes back whole, so the empty value that start_download
// passes is fine.
std::string first8(std::string_view s) { return std::string(s.substr(0, 8)); }

std::string mismatch_text(std::string_view expected, std::string_view actual) {
  return "sha256 校验失败（期望 " + first8(expected) + "…，实际 " + first8(actual) +
         "…）——服务器上的安装包可能已重新构建，请重试；若仍失败，请到官网下载页手动下载";
}

bj::object refused(std::string_view error) {
  bj::object o;
  o["ok"] = false;
  o["error"] = error;
  return o;
}

bj::object accepted() {
  bj::object o;
  o["ok"] = true;
  return o;
}

// The exclusive lock on ".download.lock", waited for.
class DownloadLock {
 public:
  // Blocks until the lock is granted, which can take as long as another process's download; it
  // therefore belongs on the background task. On failure error() is set and no descriptor is kept.
  explicit DownloadLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = os_error(errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = os_error(errno);
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~DownloadLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

struct FileFacts {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
};

// Gives nothing for a missing path, a failed stat or anything but a regular file. The size and
// time serve restored_state as a cheap sign that the file has changed.
std::optional<FileFacts> regular_file(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileFacts{static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

Services::Services(BrindleConfig config, Background background)
    : config_(std::move(config)), background_(std::move(background)) {}

Services::~Services() = default;

// Settles everything that can be refused at once, then hands the transfer to a background job. An
// accepted reply means only that the installer is there or on its way; the outcome appears in
// status().
bj::object Services::start_download(const DownloadRequest& request) {
  if (config_.store_managed) return refused("商店版由微软商店自动更新");

  StoreData d = read_store(config_.state_file);
  // An empty string counts as not given. Each of the three values falls back on its own, so a
  // request may name just a version and take the address and checksum from the store.
  auto filled = [](const std::optional<std::string>& given, const std::string& stored) {
    return given && !given->empty() ? *given : stored;
  };
  std::string url = filled(request.url, d.update_setup_url);
  std::string version = filled(request.version, d.update_available_version);
  std::string sha256 = filled(request.sha256, d.update_setup_sha256);

  bool allowed = false;
  // With no prefixes configured, every address is refused.
  for (const auto& prefix : config_.allowed_download_prefixes) allowed = allowed || url.starts_with(prefix);
  if (!allowed) return refused("下载地址不在允许列表内");
  if (url.empty() || version.empty()) return refused("缺少 url 或 version");
  // The version names a file in the update folder.
  if (!is_plain_version(version)) return refused("版本号不合法");
  if (!is_newer(version, config_.version))
    return refused("已是最新版本 v" + config_.version + "，无需下载 v" + version);

  std::string expected = normalized_checksum(sha256);
  if (expected.empty()) {
    // No checksum is known, so the manifest is fetched again. Its value counts only if it
    // describes the requested version, since otherwise it belongs to a different installer.
    auto result = check();
    if (auto* err = std::get_if<std::string>(&result)) {
      detail::log_update("校验失败后重新检查也失败: " + *err);
    } else if (const auto& info = std::get<UpdateInfo>(result);
               info.latest_version == version && !normalized_checksum(info.setup_sha256).empty()) {
      expected = normalized_checksum(info.setup_sha256);
    }
    if (expected.empty()) return refused("服务器未提供安装包 SHA-256 校验值，已拒绝下载");
  }
  // A checksum that cannot match any file would only fetch unverifiable bytes.
  if (!detail::is_sha256_hex(expected)) return refused(mismatch_text(expected, ""));

  std::error_code ec;
  fs::create_directories(config_.update_dir, ec);
  if (ec) return refused("创建下载目录失败: " + os_error(ec.value()));
  const fs::path path = config_.update_dir / BrindleConfig::installer_file_name(version);

  // Taken after check(), so a slow network does not hold up status(). It is held from the phase
  // test until the new record is in place, so two simultaneous starts for one version give one
  // transfer.
  std::lock_guard lock(download_mutex_);
  // A repeated start joins the running transfer. A start for another version goes on and takes the
  // record over.
  if (download_.phase == "downloading" && download_.version == version) return accepted();
  if (auto facts = regular_file(path)) {
    // An installer left by an earlier run is reused if it still matches; otherwise it stays until
    // the new file is renamed over it.
    if (detail::sha256_file_hex(path) == expected) {
      download_ = DownloadState{"downloaded", url, version, path.string(), "", facts->size, facts->size};
      // Raising the generation here also stops a task still running for another version from
      // overwriting this record.
      ++download_generation_;
      return accepted();
    }
  }
  download_ = DownloadState{"downloading", url, version, path.string(), "", 0, 0};
  const std::uint64_t generation = ++download_generation_;
  // The strings are copied because the job outlives this call, and the Services object must
  // outlive the job. The job locks download_mutex_, which is held here, so background_ must not
  // run it on this thread before returning.
  background_([this, generation, url, version, p = path.string(), expected] {
    run_download(generation, url, version, p, expected);
  });
  return accepted();
}

void Services::run_download(std::uint64_t generation, std::string url, std::string version, std::string path,
                            std::string expected) {
  std::optional<std::string> failure;
  std::uint64_t received = 0;
  try {
    // Held through the rename, so transfers run one at a time, across processes too, and
    // startup_cleanup leaves the partial file alone.
    DownloadLock lock(config_.update_dir / ".download.lock");
    if (!lock.error().empty()) {
      failure = "等待下载锁失败: " + lock.error();
    } else {
      fs::path part = path;
      // "a.exe" becomes "a.exe.part", an extension that startup_cleanup recognises.
      part.replace_extension("exe.part");
      // Another round runs only when download_once has set `again` and replaced `expected` with a
      // different checksum.
      for (bool again = true; again && !failure;) {
        again = false;
        failure = download_once(generation, url, version, part.string(), expected, received, again);
      }
      // Reached only after the checksum matched, so an unverified transfer does not get the
      // installer's final name.
      if (!failure && ::rename(part.c_str(), path.c_str()) != 0) failure = "重命名失败: " + os_error(errno);
    }
  } catch (const std::exception& e) {
    // An exception must still reach the record update below: a phase stuck at "downloading" would
    // make start_download accept requests with no transfer behind them.
    failure = std::string("下载锁任务失败: ") + e.what();
  }

  if (failure) detail::log_update("下载失败: " + *failure);
  else detail::log_update("下载完成: v" + version + "（" + std::to_string(received) + " 字节）");
  std::lock_guard lock(download_mutex_);
  // A later start owns the record now.
  if (generation != download_generation_) return;
  download_.phase = failure ? "failed" : "downloaded";
  download_.error = failure.value_or("");
}

// One transfer and its verification. No value means either a verified file, with `again` left
// false, or a retry with a renewed checksum, with `again` set; a string is the failure to show.
std::optional<std::string> Services::download_once(std::uint64_t generation, const std::string& url,
                                                   const std::string& version, const std::string& part,
                                                   std::string& expected, std::uint64_t& received, bool& again) {
  // Counters of this task, mirrored into the record while it is this task's.
  auto publish = [&](std::uint64_t got, std::uint64_t total) {
    std::lock_guard lock(download_mutex_);
    if (generation != download_generation_) return;
    download_.received = got;
    download_.total = total;
  };
  // Reset for each round, so that a retry counts from zero and the length test below sees only its
  // own bytes.
  received = 0;
  publish(0, 0);
  int fd = -1;
  std::string write_error;
  std::optional<std::uint64_t> total;
  auto on_start = [&](std::optional<std::uint64_t> length) {
    total = length;
    publish(0, length.value_or(0));
    // Opened only once a success response has arrived, so a refused request leaves no empty file.
    // O_TRUNC drops what an earlier attempt left.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) write_error = "创建临时文件失败: " + os_error(errno);
    return fd >= 0;
  };
  auto on_chunk = [&](std::string_view chunk) {
    std::size_t done = 0;
    // As a write may be partial, the loop goes on until the whole chunk is on file; `received`
    // then grows by the full chunk.
    while (done < chunk.size()) {
      ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = "写盘失败: " + os_error(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    received += chunk.size();
    publish(received, total.value_or(0));
    return true;
  };
  auto result = detail::http_stream(
      url, {config_.timings.download_connect_timeout, config_.timings.download_read_timeout}, on_start, on_chunk);
  // Called on every way out after the transfer; resetting fd keeps a second call from closing it
  // twice.
  auto close_part = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  using End = detail::StreamResult::End;
  switch (result.end) {
    case End::no_client: close_part(); return "HTTP 客户端构造失败: " + result.error;
    case End::not_sent: close_part(); return "请求失败: " + result.error;
    case End::bad_status: close_part(); return "服务器返回错误: " + result.error;
    // Only the two callbacks can stop the transfer, and both set write_error before returning
    // false.
    case End::stopped: close_part(); return write_error;
    case End::interrupted: close_part(); return "传输中断: " + result.error;
    // A body cut short goes on to the length test, which can give a more exact message with both
    // byte counts.
    case End::complete:
    case End::cut_short: break;
  }
  // Forces the data to disk before the file can be renamed, and brings out write errors that were
  // delayed until now.
  if (::fsync(fd) != 0) {
    std::string err = "刷盘失败: " + os_error(errno);
    close_part();
    return err;
  }
  close_part();

  if (total && received != *total)
    return "下载不完整（已接收 " + std::to_string(received) + " / 应为 " + std::to_string(*total) + " 字节），请重试";
  // Reached when no total was announced or the count matched it, although the connection ended
  // early.
  if (result.end == End::cut_short) return "传输中断: " + result.error;

  std::string read_error;
  auto actual = detail::sha256_file_hex(part, &read_error);
  if (!actual) return "写盘失败: " + read_error;
  if (*actual == expected) return std::nullopt;

  const std::string mismatch = mismatch_text(expected, *actual);
  // The installer may have been rebuilt under the same version, leaving the known checksum out of
  // date. check() also stores the new value, so restored_state later compares against it.
  auto recheck = check();
  if (auto* err = std::get_if<std::string>(&recheck)) {
    detail::log_update("校验失败后重新检查也失败: " + *err);
    return mismatch;
  }
  const auto& info = std::get<UpdateInfo>(recheck);
  std::string fresh = normalized_checksum(info.setup_sha256);
  // Only a usable new checksum is worth another transfer.
  if (info.latest_version == version && fresh != expected && detail::is_sha256_hex(fresh)) {
    detail::log_update("校验值已过期（本地 " + first8(expected) + "… → 服务器 " + first8(fresh) + "…），换新值重试");
    // `expected` refers to run_download's copy, so the next round verifies against the new value.
    expected = fresh;
    again = true;
    return std::nullopt;
  }
  if (is_newer(info.latest_version, version))
    return mismatch + "；服务器上已有更新的版本 v" + info.latest_version + "，请重新检查更新后重试";
  return mismatch;
}

// Gives the live record or, when that does not already cover the recorded release, a "downloaded"
// state worked out from the file on disk. This is how a finished installer is found again after a
// restart; download_ itself is not changed.
DownloadState Services::restored_state() {
  DownloadState snapshot;
  {
    std::lock_guard lock(download_mutex_);
    snapshot = download_;
  }
  // A running transfer takes precedence over whatever file is on disk.
  if (snapshot.phase == "downloading") return snapshot;
  StoreData d = read_store(config_.state_file);
  const std::string& version = d.update_available_version;
  std::string checksum = normalized_checksum(d.update_setup_sha256);
  // Without a checksum the file cannot be verified, and a version that is not plain must not
  // become a file name.
  if (!is_newer(version, config_.version) || checksum.empty() || !is_plain_version(version)) return snapshot;
  if (snapshot.phase == "downloaded" && snapshot.version == version) return snapshot;

  const fs::path path = config_.update_dir / BrindleConfig::installer_file_name(version);
  auto facts = regular_file(path);
  if (!facts) return snapshot;
  bool matches = false;
  {
    // Held while hashing, so that polls arriving together wait for one result instead of each
    // reading the whole installer.
    std::lock_guard lock(memo_mutex_);
    // The page polls this, so the file is hashed again only when its path, size, modification time
    // or expected checksum differs from last time. A mismatch is remembered as well.
    if (memo_.valid && memo_.path == path.string() && memo_.size == facts->size && memo_.mtime_ns == facts->mtime_ns &&
        memo_.checksum == checksum) {
      matches = memo_.matches;
    } else {
      // An unreadable file yields no digest, which compares unequal and so counts as a mismatch.
      matches = detail::sha256_file_hex(path) == checksum;
      memo_ = Memo{path.string(), checksum, facts->size, facts->mtime_ns, matches, true};
    }
  }
  if (!matches) return snapshot;
  return DownloadState{"downloaded", d.update_setup_url, version, path.string(), "", facts->size, facts->size};
}

bj::object Services::status() {
  DownloadState s = restored_state();
  StoreData d = read_store(config_.state_file);
  bj::object o;
  o["phase"] = s.phase;
  o["received"] = s.received;
  o["total"] = s.total;
  o["version"] = s.version;
  o["path"] = s.path;
  o["error"] = s.error;
  bool available = is_newer(d.update_available_version, config_.version);
  // Keys are always present: without a newer release the version is empty and the three values
  // below are null.
  o["available_version"] = available ? d.update_available_version : std::string();
  if (available) {
    o["update_url"] = d.update_url;
    o["setup_url"] = d.update_setup_url;
    o["setup_sha256"] = d.update_setup_sha256;
  } else {
    o["update_url"] = nullptr;
    o["setup_url"] = nullptr;
    o["setup_sha256"] = nullptr;
  }
  // Pending while the finished installer is newer than the running version and the store does not
  // yet name it as notified. check() clears that marker when the recorded release changes.
  o["notify_pending"] = s.phase == "downloaded" && is_newer(s.version, config_.version) &&
                        s.version != d.update_ready_notified_version;
  // An unset choice shows as enabled, in line with startup_update_task, which stops only on an
  // explicit false.
  o["auto_update_enabled"] = d.auto_update_enabled.value_or(true);
  o["auto_download_supported"] = false;
  return o;
}

// Answers from restored_state() alone: the requested version plays no part, and the version and
// path match what status() would give.
bj::object Services::notify(const std::optional<std::string>&) {
  DownloadState s = restored_state();
  bj::object o;
  o["ok"] = true;
  o["show"] = false;
  o["version"] = s.version;
  o["path"] = s.path;
  return o;
}

}  // namespace brindle

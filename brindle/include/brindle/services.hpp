#pragma once
// The services themselves: one object per configuration. The host's
// start-up owns the program's one; tests make their own against local servers.
#include "brindle/brindle.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>

namespace brindle {

struct UpdateInfo {
  std::string current_version;
  std::string latest_version;
  std::string url;
  std::string changelog;
  std::string setup_url;
  std::string setup_sha256;
  bool has_update = false;
};

struct DownloadRequest {
  std::optional<std::string> url, version, sha256;
};

struct Attachment {
  std::string name, mime, data;
};

struct SubmitRequest {
  std::string kind, content, contact;
  std::optional<std::vector<Attachment>> attachments;
};

struct ReplyRequest {
  std::string thread_id, content;
  std::optional<std::vector<Attachment>> attachments;
};

struct AckRequest {
  std::optional<std::vector<std::string>> reply_ids, shown_ids, announcement_ids, shown_announcement_ids;
};

struct DownloadState {
  std::string phase = "idle";  // "idle", "downloading", "downloaded", "failed"
  std::string url, version, path, error;
  std::uint64_t received = 0, total = 0;
};

class Services {
 public:
  Services(BrindleConfig config, Background background);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const BrindleConfig& config() const { return config_; }

  // Update check and its record in the state file; the failure text otherwise.
  std::variant<UpdateInfo, std::string> check();
  boost::json::object check_reply();
  boost::json::object start_download(const DownloadRequest& request);
  boost::json::object status();
  boost::json::object notify(const std::optional<std::string>& version);
  boost::json::object cached();
  std::optional<CachedRelease> cached_release() const;
  // Start-up work of the host: the clean-up of stale installers
  // (synchronous) and the once-a-day update check (blocks; run it off the
  // main thread).
  void startup_cleanup();
  void startup_update_task();

  // Feedback: the service's answer, or {success false, error}.
  boost::json::value submit(const SubmitRequest& request);
  boost::json::value list();
  boost::json::value reply(const ReplyRequest& request);
  boost::json::object notifications();
  boost::json::object acknowledge(const AckRequest& request);

 private:
  void run_download(std::uint64_t generation, std::string url, std::string version, std::string path,
                    std::string expected);
  std::optional<std::string> download_once(std::uint64_t generation, const std::string& url,
                                           const std::string& version, const std::string& part,
                                           std::string& expected, std::uint64_t& received, bool& again);
  DownloadState restored_state();
  void refresh();
  void mark_read(const char* endpoint, const char* key, std::vector<std::string> ids);

  BrindleConfig config_;
  Background background_;

  std::mutex download_mutex_;
  DownloadState download_;
  std::uint64_t download_generation_ = 0;  // which start owns `download_`

  // Last verified-installer test: (path, size, mtime, checksum) → match.
  std::mutex memo_mutex_;
  struct Memo {
    std::string path, checksum;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    bool matches = false;
    bool valid = false;
  } memo_;

  // Start of the last notification refresh, steady-clock nanoseconds.
  static constexpr std::int64_t kNever = INT64_MIN;
  std::atomic<std::int64_t> last_refresh_{kNever};
};

}  // namespace brindle

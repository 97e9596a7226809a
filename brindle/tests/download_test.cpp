// Installer downloads from a local update server: refusals, the transfer,
// verification and its self-healing re-check, and the status the page polls.
#include "support.hpp"

#include <brindle/services.hpp>
#include <brindle/store.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace brindle::testing {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// The two bodies differ in length as well as content, 300,009 and 200,007 bytes, so both the byte
// counts and the digests tell which one arrived.
const std::string kInstaller = std::string(300'000, 'i') + "installer";
const std::string kRebuilt = std::string(200'000, 'r') + "rebuilt";

// Only the first eight characters of each checksum appear in the message. A shorter value is shown
// whole, so "abc123" stays as it is and an empty one leaves nothing between the label and the
// ellipsis.
std::string mismatch(std::string_view expected, std::string_view actual) {
  return "sha256 校验失败（期望 " + std::string(expected.substr(0, 8)) + "…，实际 " + std::string(actual.substr(0, 8)) +
         "…）——服务器上的安装包可能已重新构建，请重试；若仍失败，请到官网下载页手动下载";
}

// An update server: its manifest, and installer bytes at every /download/ name.
struct Release {
  std::string version = "1.0.14";
  // Without a value the manifest has no sha256 key at all, which is a different case from an
  // unusable checksum.
  std::optional<std::string> sha256;
  // When false, the manifest request gets a 502 with plain text, so the client finds no JSON to
  // parse.
  bool manifest_up = true;
  std::string bytes = kInstaller;
  // Length announced for the body when it should differ from the bytes really sent; a larger value
  // imitates a cut-off transfer.
  std::optional<std::size_t> declared_length;
  // The body pauses after this many bytes until server.release(), which lets a test look at a
  // download that is still under way.
  std::optional<std::size_t> hold_after;
  int status = 200;
};

// Member order matters: svc is initialised from dir, server and jobs, so it has to come after
// them. Being last, it is also destroyed first, by which time the destructor body has waited for
// the jobs that use it.
struct Rig {
  TempDir dir;
  MockServer server;
  std::mutex mutex;
  Release release;
  Jobs jobs;
  Services svc{test_config(dir.path, server.base(), server.base()), jobs.runner()};

  Rig() {
    release.sha256 = sha256_hex(kInstaller);
    server.set_handler([this](const Seen& s) {
      // change() takes the same mutex, so a request is answered from a release that is not half
      // modified.
      std::lock_guard lock(mutex);
      if (s.target == "/api/latest.json") {
        if (!release.manifest_up) return Answer{502, "bad gateway", "text/plain"};
        bj::object m{{"version", release.version}};
        if (release.sha256) m["sha256"] = *release.sha256;
        return Answer{200, bj::serialize(m)};
      }
      if (s.target.starts_with("/download/"))
        return Answer{release.status, release.bytes, "application/octet-stream", release.declared_length,
                      release.hold_after};
      return Answer{404, "", "text/plain"};
    });
  }
  ~Rig() {
    // A held body has to be let go first, or the download job could not end and the wait below
    // would block.
    server.release();
    jobs.wait();
  }
  template <class F>
  void change(F f) {
    std::lock_guard lock(mutex);
    f(release);
  }
  fs::path update() const { return dir.path / "update"; }
  std::string url(std::string_view version = "1.0.14") const {
    return server.base() + "/download/orbimind-setup-" + std::string(version) + ".exe";
  }
  // Without an explicit URL, one is built from the version, so a test names a version and gets a
  // matching address. A missing version is still passed on as missing, although the URL then says
  // 1.0.14.
  bj::object start(std::optional<std::string> version, std::optional<std::string> sha,
                   std::optional<std::string> u = std::nullopt) {
    return svc.start_download(DownloadRequest{u ? u : std::optional(url(version.value_or("1.0.14"))), version, sha});
  }
  // Status once the download has ended.
  bj::object finished() {
    jobs.wait();
    return svc.status();
  }
};

// Covers the refusals that must come before any installer byte is requested. The configured
// version is 1.0.13, so 1.0.13 itself and 1.0.2 both count as not newer; 1.0.2 would also be
// refused as text, but the message shows it was taken for an old version.
TEST(Download, RefusesWhatItCannotVerifyOrPlace) {
  const std::string good = sha256_hex(kInstaller);
  struct Case {
    const char* name;
    std::optional<std::string> url, version, sha;
    std::optional<std::string> server_sha;  // what a re-check would bring
    std::string error;
  } cases[] = {
      {"outside the prefix", "https://elsewhere.test/download/orbimind-setup-1.0.14.exe", "1.0.14", good, good,
       "下载地址不在允许列表内"},
      {"no url at all", "", "1.0.14", good, good, "下载地址不在允许列表内"},
      {"no version", std::nullopt, "", good, good, "缺少 url 或 version"},
      {"current version", std::nullopt, "1.0.13", good, good, "已是最新版本 v1.0.13，无需下载 v1.0.13"},
      {"older version", std::nullopt, "1.0.2", good, good, "已是最新版本 v1.0.13，无需下载 v1.0.2"},
      {"path in version", std::nullopt, "2.0.0/../../../escape", good, good, "版本号不合法"},
      {"dots in version", std::nullopt, "2..0", good, good, "版本号不合法"},
      {"control in version", std::nullopt, "2.0\n", good, good, "版本号不合法"},
      {"no checksum anywhere", std::nullopt, "1.0.14", "", std::nullopt,
       "服务器未提供安装包 SHA-256 校验值，已拒绝下载"},
      {"checksum of another version", std::nullopt, "1.0.14", "  ", good, ""},  // server's release differs below
      {"checksum that is not one", std::nullopt, "1.0.14", "abc123", good, mismatch("abc123", "")},
  };
  for (const auto& c : cases) {
    // A new server and directory for each case, so that requests and files of one refusal cannot
    // be counted against the next.
    Rig rig;
    rig.change([&](Release& r) {
      r.sha256 = c.server_sha;
      // The server offers a good checksum here, but for 1.0.15. It must not be used to fill the
      // blank one sent with the request for 1.0.14.
      if (std::string(c.name) == "checksum of another version") r.version = "1.0.15";
    });

    // An empty URL in the table is kept and sent as such; only a missing one is replaced by the
    // address built from the case's version.
    std::string url = c.url.value_or(rig.url(c.version.value_or("1.0.14")));
    auto reply = rig.svc.start_download(DownloadRequest{url, c.version, c.sha});
    // An empty error stands for the message about a missing checksum: one that belongs to another
    // version counts as none.
    std::string expected = c.error.empty() ? "服务器未提供安装包 SHA-256 校验值，已拒绝下载" : c.error;
    EXPECT_EQ(bj::serialize(reply), bj::serialize(bj::object{{"ok", false}, {"error", expected}})) << c.name;
    rig.jobs.wait();
    // A refusal is reported in the reply alone; the status does not move to "failed".
    EXPECT_EQ(rig.svc.status().at("phase"), "idle") << c.name;
    // Looking up a missing checksum may ask for the manifest, so that target is allowed. The loop
    // also passes when nothing was requested.
    for (const auto& s : rig.server.seen()) EXPECT_EQ(s.target, "/api/latest.json") << c.name;
    // Counts regular files other than the state file and its lock, so a leftover .part file would
    // be noticed too.
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(rig.dir.path))
      files += e.is_regular_file() && e.path().filename() != "brindle-state.json" &&
               e.path().filename() != "brindle-state.json.lock";
    EXPECT_EQ(files, 0u) << c.name;
  }
}

TEST(Download, FetchesVerifiesAndReportsTheInstaller) {
  Rig rig;
  ::testing::internal::CaptureStderr();
  // The blanks and the newline around the checksum must be trimmed before it is compared.
  auto reply = rig.start("1.0.14", "  " + std::string(sha256_hex(kInstaller)) + "\n");
  EXPECT_EQ(bj::serialize(reply), R"({"ok":true})");
  auto status = rig.finished();
  // Read after finished(), because the job writes its log line in the background and could
  // otherwise still be running.
  std::string log = ::testing::internal::GetCapturedStderr();

  const fs::path installer = rig.update() / "orbimind-setup-1.0.14.exe";
  EXPECT_EQ(status.at("phase"), "downloaded") << status.at("error");
  EXPECT_EQ(status.at("version"), "1.0.14");
  EXPECT_EQ(status.at("path"), bj::value(installer.string()));
  EXPECT_EQ(status.at("received").to_number<std::uint64_t>(), kInstaller.size());
  EXPECT_EQ(status.at("total").to_number<std::uint64_t>(), kInstaller.size());
  EXPECT_EQ(status.at("notify_pending"), true);
  EXPECT_EQ(status.at("auto_download_supported"), false);
  EXPECT_EQ(status.at("auto_update_enabled"), true);
  EXPECT_EQ(sha256_hex(read_file(installer)), sha256_hex(kInstaller));
  EXPECT_FALSE(fs::exists(rig.update() / "orbimind-setup-1.0.14.exe.part"));
  EXPECT_EQ(log, "[update] 下载完成: v1.0.14（" + std::to_string(kInstaller.size()) + " 字节）\n");

  // Asked again, the verified file is reused without a transfer.
  Services again(test_config(rig.dir.path, rig.server.base(), ""), rig.jobs.runner());
  EXPECT_EQ(bj::serialize(again.start_download(DownloadRequest{rig.url(), "1.0.14", sha256_hex(kInstaller)})),
            R"({"ok":true})");
  EXPECT_EQ(again.status().at("phase"), "downloaded");
  EXPECT_EQ(rig.server.count("/download/orbimind-setup-1.0.14.exe"), 1u);
}

TEST(Download, FollowsTheServersRedirect) {
  Rig rig;
  // Replaces the handler set by Rig, so there is no manifest here: every path other than the first
  // one returns the installer.
  rig.server.set_handler([&](const Seen& s) {
    if (s.target == "/download/orbimind-setup-1.0.14.exe")
      return Answer{302, "moved", "text/plain", std::nullopt, std::nullopt, {{"Location", "/files/build-7.exe"}}};
    return Answer{200, kInstaller, "application/octet-stream"};
  });
  rig.start("1.0.14", sha256_hex(kInstaller));
  auto status = rig.finished();
  EXPECT_EQ(status.at("phase"), "downloaded") << status.at("error");
  // The file is named after the requested version, not after build-7.exe, the name the redirect
  // leads to.
  EXPECT_EQ(sha256_hex(read_file(rig.update() / "orbimind-setup-1.0.14.exe")), sha256_hex(kInstaller));
  EXPECT_EQ(rig.server.count("/files/build-7.exe"), 1u);
}

TEST(Download, FillsMissingValuesFromTheLastCheck) {
  Rig rig;
  rig.svc.check();
  // The request carries no URL, version or checksum; all three have to come from what check()
  // learnt.
  EXPECT_EQ(bj::serialize(rig.svc.start_download(DownloadRequest{})), R"({"ok":true})");
  EXPECT_EQ(rig.finished().at("phase"), "downloaded");

  // A missing checksum is fetched by a check of its own.
  Rig other;
  EXPECT_EQ(bj::serialize(other.start("1.0.14", std::nullopt)), R"({"ok":true})");
  // Counted before the job is waited for, so the check has to happen inside start_download(),
  // before it accepts.
  EXPECT_EQ(other.server.count("/api/latest.json"), 1u);
  EXPECT_EQ(other.finished().at("phase"), "downloaded");
}

TEST(Download, ASecondRequestForTheVersionUnderWayChangesNothing) {
  Rig rig;
  // Holding the body at 1000 bytes keeps the first download open while the second request is made.
  rig.change([](Release& r) { r.hold_after = 1000; });
  ASSERT_EQ(bj::serialize(rig.start("1.0.14", sha256_hex(kInstaller))), R"({"ok":true})");
  ASSERT_TRUE(rig.server.wait_for("/download/orbimind-setup-1.0.14.exe", 1));
  bj::object status;
  // The request reaching the server does not mean that its bytes have been counted yet, so the
  // status is polled for up to 200 × 10 ms, about two seconds.
  for (int i = 0; i < 200; ++i) {
    status = rig.svc.status();
    if (status.at("received").to_number<std::uint64_t>() > 0) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status.at("phase"), "downloading");
  EXPECT_EQ(status.at("received").to_number<std::uint64_t>(), 1000u);
  // The total is known while the body is still held, so it comes from the announced length and not
  // from the bytes received.
  EXPECT_EQ(status.at("total").to_number<std::uint64_t>(), kInstaller.size());

  EXPECT_EQ(bj::serialize(rig.start("1.0.14", sha256_hex(kInstaller))), R"({"ok":true})");
  // Needed before finished(), which would otherwise wait for a transfer that cannot go on.
  rig.server.release();
  EXPECT_EQ(rig.finished().at("phase"), "downloaded");
  EXPECT_EQ(rig.server.count("/download/orbimind-setup-1.0.14.exe"), 1u);
}

// The truncated case announces 300,509 bytes and sends 300,009, and both numbers must appear in
// the message. The same text is expected in the status and in the log, and no file may exist under
// the final name.
TEST(Download, FailsOnBrokenTransfers) {
  struct Case {
    const char* name;
    std::function<void(Release&)> change;
    std::string error;
  } cases[] = {
      {"truncated", [](Release& r) { r.declared_length = r.bytes.size() + 500; },
       "下载不完整（已接收 " + std::to_string(kInstaller.size()) + " / 应为 " + std::to_string(kInstaller.size() + 500) +
           " 字节），请重试"},
      {"missing", [](Release& r) { r.status = 404; }, "服务器返回错误: HTTP 404"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.change(c.change);
    ::testing::internal::CaptureStderr();
    rig.start("1.0.14", sha256_hex(kInstaller));
    auto status = rig.finished();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.at("phase"), "failed") << c.name;
    EXPECT_EQ(status.at("error"), bj::value(c.error)) << c.name;
    EXPECT_EQ(log, "[update] 下载失败: " + c.error + "\n") << c.name;
    EXPECT_FALSE(fs::exists(rig.update() / "orbimind-setup-1.0.14.exe")) << c.name;
  }
}

// The page still holds the old checksum while the server already sends the rebuilt file, so the
// first transfer fails verification in every case. A second one is made only when the manifest
// names the same version with a different, well-formed checksum. Otherwise the original mismatch
// is reported, and a failed re-check is merely logged.
TEST(Download, AMismatchAsksTheServerAgain) {
  const std::string old_sha = sha256_hex(kInstaller);
  const std::string new_sha = sha256_hex(kRebuilt);
  struct Case {
    const char* name;
    std::string server_version;
    std::optional<std::string> server_sha;
    bool server_up;
    // The log is a required beginning, not the whole text, since the parser's own wording may
    // follow it. An empty value matches anything.
    std::string phase, error, log;
    // Two means one attempt with the old checksum and one with the new; one means that the client
    // gave up without a retry.
    std::size_t transfers;
  } cases[] = {
      {"rebuilt", "1.0.14", new_sha, true, "downloaded", "",
       "[update] 校验值已过期（本地 " + old_sha.substr(0, 8) + "… → 服务器 " + new_sha.substr(0, 8) +
           "…），换新值重试\n[update] 下载完成: v1.0.14（" + std::to_string(kRebuilt.size()) + " 字节）\n",
       2},
      {"newer on the server", "1.0.15", new_sha, true, "failed",
       mismatch(old_sha, new_sha) + "；服务器上已有更新的版本 v1.0.15，请重新检查更新后重试", "", 1},
      {"same checksum", "1.0.14", old_sha, true, "failed", mismatch(old_sha, new_sha), "", 1},
      {"unusable new checksum", "1.0.14", "zz", true, "failed", mismatch(old_sha, new_sha), "", 1},
      {"server gone", "1.0.14", new_sha, false, "failed", mismatch(old_sha, new_sha),
       "[update] 校验失败后重新检查也失败: 响应解析失败: ", 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    // The server has rebuilt the installer since the page learnt its checksum.
    rig.change([&](Release& r) {
      r.bytes = kRebuilt;
      r.version = c.server_version;
      r.sha256 = c.server_sha;
      r.manifest_up = c.server_up;
    });
    ::testing::internal::CaptureStderr();
    rig.start("1.0.14", old_sha);
    auto status = rig.finished();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.at("phase"), bj::value(c.phase)) << c.name;
    EXPECT_EQ(status.at("error"), bj::value(c.error)) << c.name;
    // The failure line has to be the last one logged, after any message about the re-check.
    if (!c.error.empty()) {
      EXPECT_TRUE(log.ends_with("[update] 下载失败: " + c.error + "\n")) << log;
    }
    EXPECT_TRUE(log.starts_with(c.log)) << c.name << ": " << log;
    EXPECT_EQ(rig.server.count("/download/orbimind-setup-1.0.14.exe"), c.transfers) << c.name;
    if (c.phase == "downloaded") {
      EXPECT_EQ(sha256_hex(read_file(rig.update() / "orbimind-setup-1.0.14.exe")), sha256_hex(kRebuilt));
    } else {
      EXPECT_FALSE(fs::exists(rig.update() / "orbimind-setup-1.0.14.exe")) << c.name;
    }
  }
}

// Everything reported here must come from the state file and the installer on disk: the address is
// not a working server and no job runner is given.
TEST(DownloadStatus, OffersAVerifiedInstallerFromAnEarlierRun) {
  TempDir dir;
  const std::string sha = sha256_hex(kInstaller);
  StoreData d;
  d.update_available_version = "1.0.14";
  d.update_url = "https://orbimind.example/r";
  d.update_setup_url = "https://dl.test/download/orbimind-setup-1.0.14.exe";
  // The digest kept in the state file is what allows the file on disk to be offered as verified.
  d.update_setup_sha256 = sha;
  write_file(dir.path / "brindle-state.json", serialize_store(d));
  const fs::path installer = dir.path / "update" / "orbimind-setup-1.0.14.exe";
  write_file(installer, kInstaller);

  Services svc(test_config(dir.path, "http://127.0.0.1:1", ""), {});
  auto status = svc.status();
  EXPECT_EQ(status.at("phase"), "downloaded");
  EXPECT_EQ(status.at("version"), "1.0.14");
  EXPECT_EQ(status.at("path"), bj::value(installer.string()));
  // Nothing was transferred in this run, so both counts are taken from the size of the file.
  EXPECT_EQ(status.at("received").to_number<std::uint64_t>(), kInstaller.size());
  EXPECT_EQ(status.at("total").to_number<std::uint64_t>(), kInstaller.size());
  EXPECT_EQ(status.at("available_version"), "1.0.14");
  EXPECT_EQ(status.at("update_url"), "https://orbimind.example/r");
  EXPECT_EQ(status.at("setup_sha256"), bj::value(sha));
  EXPECT_EQ(status.at("notify_pending"), true);
  EXPECT_EQ(bj::serialize(svc.notify(std::nullopt)),
            bj::serialize(bj::object{{"ok", true}, {"show", false}, {"version", "1.0.14"}, {"path", installer.string()}}));

  // A changed file is tested again, not taken from the memo.
  write_file(installer, kInstaller + "tampered");
  EXPECT_EQ(svc.status().at("phase"), "idle");

  // Acknowledged, the notice is no longer pending.
  write_file(installer, kInstaller);
  d.update_ready_notified_version = "1.0.14";
  // The same Services object sees the new content, so status() must read the state file again
  // instead of keeping what it loaded first.
  write_file(dir.path / "brindle-state.json", serialize_store(d));
  EXPECT_EQ(svc.status().at("notify_pending"), false);

  // A cached version that is not newer offers nothing and nulls the cache.
  d.update_available_version = "1.0.13";
  write_file(dir.path / "brindle-state.json", serialize_store(d));
  status = svc.status();
  // The installer and its addresses are still there; the version alone, equal to the installed
  // 1.0.13, withdraws the offer.
  EXPECT_EQ(status.at("phase"), "idle");
  EXPECT_EQ(status.at("available_version"), "");
  EXPECT_TRUE(status.at("setup_url").is_null());
  EXPECT_TRUE(status.at("update_url").is_null());
}

}  // namespace
}  // namespace brindle::testing

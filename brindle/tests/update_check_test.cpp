// The update check against a local update server, its record in the state
// file, the start-up task and the start-up clean-up.
#include "support.hpp"

#include <brindle/services.hpp>
#include <brindle/store.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brindle::testing {
namespace {

namespace bj = boost::json;

Answer manifest(const bj::object& o) { return Answer{200, bj::serialize(o)}; }

// Names no installer address: the tests expect that to be built from the server base and the
// version. The changelog is Chinese to carry non-ASCII text through the JSON and the state file.
bj::object release(std::string version) {
  return bj::object{{"version", std::move(version)},
                    {"url", "https://orbimind.example/releases/new"},
                    {"changelog", "修复若干问题"},
                    {"sha256", std::string(64, 'a')}};
}

// One update check environment with its own directory and port. Member order matters: the services
// use the three members above them, so they are built last and destroyed first.
struct Rig {
  TempDir dir;
  MockServer server;
  Jobs jobs;
  Services svc{test_config(dir.path, server.base(), server.base()), jobs.runner()};
  fs::path state() const { return dir.path / "brindle-state.json"; }
  // Joins the jobs while the services are still alive, since a job may be using them; the
  // destructor of `jobs` would run too late for that.
  ~Rig() { jobs.wait(); }
};

// Fills every update field with a recognisable value, so a field that a later step fails to
// overwrite or clear can be seen.
StoreData cached_release_of(std::string version) {
  StoreData d;
  d.update_available_version = std::move(version);
  d.update_url = "u";
  d.update_changelog = "c";
  d.update_setup_url = "s";
  d.update_setup_sha256 = "h";
  d.update_ready_notified_version = "n";
  return d;
}

// Replaces the whole file without the lock, so use it only while nothing else is updating the
// state.
void seed(const fs::path& state, const StoreData& d) { write_file(state, serialize_store(d)); }

TEST(UpdateCheck, ComparesTheManifestVersionAndRecordsTheAnswer) {
  struct Case {
    const char* version;
    bool has_update;
  } cases[] = {{"1.0.13", false}, {"1.0.14", true}, {"1.1", true}, {"2", true}, {"1.0.13.9", false}};
  for (const auto& c : cases) {
    Rig rig;
    rig.server.set_handler([&](const Seen&) { return manifest(release(c.version)); });
    // Starts from an older cached release, so the check has something to overwrite when there is
    // an update and to clear when there is none.
    seed(rig.state(), cached_release_of("1.0.12"));

    auto reply = rig.svc.check_reply();
    EXPECT_EQ(reply.at("has_update"), c.has_update) << c.version;
    EXPECT_EQ(reply.at("latest_version"), c.version);
    EXPECT_EQ(reply.at("current_version"), "1.0.13");
    // Built from the server base and the version, as in /download/orbimind-setup-1.1.exe; the
    // manifest's own url plays no part.
    EXPECT_EQ(reply.at("setup_url"), bj::value(rig.server.base() + "/download/orbimind-setup-" + c.version + ".exe"));
    EXPECT_EQ(rig.server.count("/api/latest.json"), 1u);

    StoreData d = read_store(rig.state());
    EXPECT_GT(d.last_update_check_ts, 0u);
    if (c.has_update) {
      EXPECT_EQ(d.update_available_version, c.version);
      EXPECT_EQ(d.update_url, "https://orbimind.example/releases/new");
      EXPECT_EQ(d.update_changelog, "修复若干问题");
      EXPECT_EQ(d.update_setup_url, reply.at("setup_url").as_string());
      EXPECT_EQ(d.update_setup_sha256, std::string(64, 'a'));
      EXPECT_EQ(d.update_ready_notified_version, "") << "a different version clears the acknowledged notice";
    } else {
      // Without an update, the state must equal an empty one but for the time of the check. That
      // time is copied over, as it comes from the clock.
      StoreData empty;
      empty.last_update_check_ts = d.last_update_check_ts;
      EXPECT_EQ(serialize_store(d), serialize_store(empty)) << c.version;
    }
  }
}

TEST(UpdateCheck, KeepsTheAcknowledgedNoticeWhileTheVersionStaysTheSame) {
  Rig rig;
  rig.server.set_handler([](const Seen&) { return manifest(release("1.0.14")); });
  StoreData d = cached_release_of("1.0.14");
  // Acknowledged for the very version that the server offers again. The check rewrites the cached
  // release but must leave this field, or the user would be told twice.
  d.update_ready_notified_version = "1.0.14";
  seed(rig.state(), d);
  rig.svc.check();
  EXPECT_EQ(read_store(rig.state()).update_ready_notified_version, "1.0.14");
}

TEST(UpdateCheck, ReportsBadManifestsAndUnreachableServers) {
  struct Case {
    // Each answer has status 200, so the failure must come from reading the manifest: a missing
    // version, a wrong type, an array instead of an object, or no JSON at all.
    Answer answer;
    const char* prefix;
    // Text that the error must contain, such as the name of the field at fault.
    const char* names;
  } cases[] = {
      {Answer{200, R"({"url":"x"})"}, "响应解析失败: ", "version"},
      {Answer{200, R"({"version":14})"}, "响应解析失败: ", "version"},
      {Answer{200, R"([1,2])"}, "响应解析失败: ", "manifest"},
      {Answer{200, "<html>", "text/html"}, "响应解析失败: ", ""},
      {Answer{200, R"({"version":"1.0.14","sha256":5})"}, "响应解析失败: ", "sha256"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.server.set_handler([&](const Seen&) { return c.answer; });
    auto reply = rig.svc.check_reply();
    EXPECT_EQ(reply.at("has_update"), false);
    std::string error(reply.at("error").as_string());
    EXPECT_TRUE(error.starts_with(c.prefix)) << error;
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    // No state was seeded in this test, so the mere presence of the file would show a write.
    EXPECT_FALSE(fs::exists(rig.state())) << "a failed check records nothing";
  }

  TempDir dir;
  // Nothing listens on this port, so the request itself fails, which must give a different prefix
  // from an unreadable manifest.
  Services offline(test_config(dir.path, "http://127.0.0.1:" + std::to_string(closed_port()), ""), {});
  // `check` returns either the release or an error text; std::get throws and fails the test if it
  // holds the release.
  auto failed = std::get<std::string>(offline.check());
  EXPECT_TRUE(failed.starts_with("请求失败: ")) << failed;
  // The cause follows the error once, never repeated.
  auto detail = failed.substr(std::string("请求失败: ").size());
  EXPECT_FALSE(detail.empty());
  auto colon = detail.find(": ");
  if (colon != std::string::npos) {
    // Looks for the part before the first ": " again from that colon on. "connect: refused"
    // passes, "connect: connect: refused" does not.
    EXPECT_EQ(detail.find(detail.substr(0, colon), colon), std::string::npos) << failed;
  }
}

TEST(UpdateCheck, AManifestWithoutUrlPointsAtTheDownloadPage) {
  Rig rig;
  // An empty url must act like an absent one, which the second handler tests.
  rig.server.set_handler([](const Seen&) { return Answer{200, R"({"version":"1.0.14","url":""})"}; });
  auto info = std::get<UpdateInfo>(rig.svc.check());
  EXPECT_EQ(info.url, rig.svc.config().download_page_url);
  EXPECT_FALSE(info.url.empty());
  rig.server.set_handler([](const Seen&) { return Answer{200, R"({"version":"1.0.14"})"}; });
  EXPECT_EQ(std::get<UpdateInfo>(rig.svc.check()).url, rig.svc.config().download_page_url);
  // The address filled in is also what the check stored, so answers from the cache carry it too.
  EXPECT_EQ(rig.svc.cached_release()->url, rig.svc.config().download_page_url);
}

TEST(UpdateCheck, MockBaseIsTrimmedAndNeedsAnHttpScheme) {
  // Taken before the loop sets the variable, for comparison with the cases whose value is refused.
  const std::string built_in = make_config("orbimind", "Orbimind", "1.0.13", "/d").manifest_url;
  struct Case {
    const char* value;
    // `manifest` is the expected manifest address. An empty `prefix` marks a value that must be
    // ignored in favour of the built-in addresses.
    std::string manifest, prefix;
  } cases[] = {
      {"  http://127.0.0.1:9000/// \t", "http://127.0.0.1:9000/api/latest.json", "http://127.0.0.1:9000/"},
      {"https://updates.test/base/", "https://updates.test/base/api/latest.json", "https://updates.test/base/"},
      {"ftp://updates.test", built_in, ""},
      {"updates.test", built_in, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ORBIMIND_UPDATE_MOCK_BASE", c.value);
    ScopedEnv feedback("ORBIMIND_FEEDBACK_MOCK_BASE", c.value);
    auto cfg = make_config("orbimind", "Orbimind", "1.0.13", "/d");
    EXPECT_EQ(cfg.manifest_url, c.manifest) << c.value;
    if (!c.prefix.empty()) {
      EXPECT_EQ(cfg.allowed_download_prefixes, std::vector<std::string>{c.prefix});
      EXPECT_EQ(cfg.installer_url("1.0.14"), c.prefix + "download/orbimind-setup-1.0.14.exe");
      EXPECT_EQ(cfg.feedback_base_url + "/submit", c.prefix + "submit");
    } else {
      EXPECT_EQ(cfg.allowed_download_prefixes, std::vector<std::string>{cfg.installer_folder_url + "/"});
      // Shows only that the refused value was not taken over, not which address is used instead.
      EXPECT_NE(cfg.feedback_base_url, c.value);
    }
  }
  ScopedEnv none("ORBIMIND_UPDATE_MOCK_BASE", std::nullopt);
  auto cfg = make_config("orbimind", "Orbimind", "1.0.13", "/data");
  EXPECT_EQ(cfg.update_dir, fs::path("/data/update"));
  EXPECT_EQ(cfg.state_file, fs::path("/data/brindle-state.json"));
  EXPECT_TRUE(cfg.manifest_url.ends_with(".example/api/latest.json")) << cfg.manifest_url;
}

TEST(UpdateCheck, CachedAnswersReadTheStateFileOnly) {
  Rig rig;
  // No state file exists yet, and that must read as no update rather than as an error.
  EXPECT_EQ(bj::serialize(rig.svc.cached()), R"({"has_update":false,"version":""})");
  seed(rig.state(), cached_release_of("1.0.14"));
  EXPECT_EQ(bj::serialize(rig.svc.cached()), R"({"has_update":true,"version":"1.0.14"})");
  // A cached version equal to the running one is no update, as happens once the user has installed
  // it.
  seed(rig.state(), cached_release_of("1.0.13"));
  EXPECT_EQ(bj::serialize(rig.svc.cached()), R"({"has_update":false,"version":""})");
  EXPECT_FALSE(rig.svc.cached_release());
  // Covers all the calls above: none of them may reach the server.
  EXPECT_TRUE(rig.server.seen().empty());
}

// ---- the start-up task

struct StartupCase {
  // Shown when a case fails, but also compared below to choose extra checks. Renaming "recent" or
  // "recent, stale cache" would silently skip them.
  const char* name;
  // Absent counts as on: the first case leaves it out and still expects a request.
  std::optional<bool> enabled;
  std::uint64_t checked_ago;  // seconds; 0: never
  std::string cached;
  Answer answer;
  // Manifest requests expected from one run of the task.
  std::size_t requests;
  // The complete error output, so an extra line fails the case as well.
  std::string log;
};

TEST(StartupTask, ChecksOnceADayAndClearsStaleCaches) {
  // Read once, before the tasks run. The age they see can only grow, so the case at exactly 86,400
  // seconds is always due, while 600 seconds stays far below a day.
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  const StartupCase cases[] = {
      {"due, newer", std::nullopt, 0, "", manifest(release("1.0.14")), 1, "[update] 发现新版本: 1.0.13 → 1.0.14\n"},
      {"due, same", true, 90'000, "", manifest(release("1.0.13")), 1, "[update] 已是最新版本 1.0.13\n"},
      {"due, bad", std::nullopt, 86'400, "", Answer{200, "{}"}, 1,
       "[update] 自动检查失败: 响应解析失败: missing field `version`\n"},
      {"recent", std::nullopt, 600, "1.0.14", manifest(release("1.0.15")), 0, ""},
      {"recent, stale cache", std::nullopt, 600, "1.0.13", manifest(release("1.0.15")), 0,
       "[update] 缓存版本 1.0.13 不比当前版本 1.0.13 新，已清除\n"},
      {"switched off", false, 0, "", manifest(release("1.0.14")), 0, ""},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.server.set_handler([&](const Seen&) { return c.answer; });
    StoreData d = c.cached.empty() ? StoreData{} : cached_release_of(c.cached);
    // Set after the choice above, because neither starting state has a switch of its own.
    d.auto_update_enabled = c.enabled;
    d.last_update_check_ts = c.checked_ago ? now - c.checked_ago : 0;
    seed(rig.state(), d);

    ::testing::internal::CaptureStderr();
    rig.svc.startup_update_task();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.name;
    EXPECT_EQ(rig.server.count("/api/latest.json"), c.requests) << c.name;
    // The stale release must go although no request was made: the task compares the cache with the
    // running version even when no check is due.
    if (std::string(c.name) == "recent, stale cache") {
      EXPECT_EQ(read_store(rig.state()).update_available_version, "");
      EXPECT_EQ(read_store(rig.state()).update_url, "");
    }
    // The newer cached release stays, and the server's 1.0.15 goes unnoticed until the next check
    // is due.
    if (std::string(c.name) == "recent") {
      EXPECT_EQ(read_store(rig.state()).update_available_version, "1.0.14");
    }
  }
}

TEST(StartupTask, StopsSilentlyWhileAnotherProcessHoldsItsLock) {
  Rig rig;
  rig.server.set_handler([](const Seen&) { return manifest(release("1.0.14")); });
  // open creates the lock file but not its directory, so that must exist first.
  fs::create_directories(rig.dir.path / "update");
  // flock locks of separate opens exclude each other even in one process.
  int other = ::open((rig.dir.path / "update" / ".auto-update.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  ::testing::internal::CaptureStderr();
  rig.svc.startup_update_task();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rig.server.count("/api/latest.json"), 0u);
  ::close(other);

  // The close has released the lock. The same call now makes its request, which shows that only
  // the lock had stopped it.
  rig.svc.startup_update_task();
  EXPECT_EQ(rig.server.count("/api/latest.json"), 1u);
}

TEST(StartupTask, ReportsALockFileItCannotOpen) {
  Rig rig;
  // A directory in place of the lock file cannot be opened for writing. The entry inside keeps it
  // from being removed as an empty directory.
  fs::create_directories(rig.dir.path / "update" / ".auto-update.lock" / "in-the-way");
  ::testing::internal::CaptureStderr();
  rig.svc.startup_update_task();
  std::string log = ::testing::internal::GetCapturedStderr();
  // Only the start is compared, as the rest is the cause. Without the lock the task must not go on
  // to a check, hence no requests.
  EXPECT_TRUE(log.starts_with("[update] 自动更新锁不可用: ")) << log;
  EXPECT_TRUE(rig.server.seen().empty());
}

// ---- the start-up clean-up

TEST(StartupCleanup, KeepsOnlyTheInstallerOfTheCachedNewerVersion) {
  struct Case {
    std::string cached;
    // The installer that must survive. Nothing does when the cached version is the running one, is
    // absent, or contains path parts.
    std::optional<std::string> kept;
  } cases[] = {{"1.0.14", "orbimind-setup-1.0.14.exe"}, {"1.0.13", std::nullopt}, {"", std::nullopt},
               {"2.0.0/../../1.0.14", std::nullopt}};
  for (const auto& c : cases) {
    Rig rig;
    seed(rig.state(), cached_release_of(c.cached));
    const fs::path update = rig.dir.path / "update";
    for (const char* name : {"orbimind-setup-1.0.14.exe", "orbimind-setup-1.0.12.exe", "orbimind-setup-1.0.14.exe.part",
                             "other.exe", "notes.txt", "keep.partial"})
      write_file(update / name, "x");
    // Has the name of the installer to keep but lies outside the update directory, where the
    // clean-up must touch nothing.
    write_file(rig.dir.path / "orbimind-setup-1.0.14.exe", "outside");

    rig.svc.startup_cleanup();
    std::vector<std::string> left;
    // Of the files above, every .exe but the kept one goes, other.exe included, and so does the
    // .part even of the cached version. keep.partial stays, because its extension only begins like
    // .part.
    for (const auto& e : fs::directory_iterator(update)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The test never creates .download.lock; it is there because the clean-up takes that lock, and
    // it remains afterwards.
    std::vector<std::string> expected = {".download.lock", "keep.partial", "notes.txt"};
    if (c.kept) expected.push_back(*c.kept);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected) << c.cached;
    EXPECT_TRUE(fs::exists(rig.dir.path / "orbimind-setup-1.0.14.exe"));
  }
}

TEST(StartupCleanup, LeavesEverythingWhileAnotherProcessDownloads) {
  Rig rig;
  const fs::path update = rig.dir.path / "update";
  write_file(update / "orbimind-setup-1.0.12.exe.part", "x");
  // Stands in for a download in progress, whose .part file must not be deleted under it.
  int other = ::open((update / ".download.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  rig.svc.startup_cleanup();
  EXPECT_TRUE(fs::exists(update / "orbimind-setup-1.0.12.exe.part"));
  ::close(other);
  // With the lock free again the same file goes, so it was the lock that saved it and not its
  // name.
  rig.svc.startup_cleanup();
  EXPECT_FALSE(fs::exists(update / "orbimind-setup-1.0.12.exe.part"));
}

TEST(Services, InstallRequestsAreOnlyLogged) {
  ::testing::internal::CaptureStderr();
  // The path need not exist, since the call is expected to do no more than write this line.
  ignore_install_request("/tmp/orbimind-setup-1.0.14.exe");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[update] 便携版不做应用内安装，忽略 update-install: /tmp/orbimind-setup-1.0.14.exe\n");
}

}  // namespace
}  // namespace brindle::testing

// The real program under faults, on real files: killed at random moments of
// its saves, two launches writing the same files at once, and document and
// data folders that fill up or turn read-only.
#include "process.hpp"
#include "store/records.hpp"
#include "test_support.hpp"

#include <orbimind/json.hpp>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace orbimind {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HostProcess;
using testing::Launch;
using testing::read_text;
using testing::Reply;
using testing::write_text;

// Tries `ready` until it holds, for 10 s at most.
template <class F>
bool eventually(F ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A running launch and the token its page carries.
struct Running {
  std::unique_ptr<HostProcess> process;
  std::uint16_t port = 0;
  std::string token;

  explicit Running(const Launch& l) : process(l.start()) {
    auto listening = process->wait_listening();
    if (!listening) throw std::runtime_error("the program did not listen: " + process->stderr_text());
    port = *listening;
    std::string page = testing::call(port, testing::Call{"GET", "/", {}, ""}).body;
    const std::string meta = "name=\"orbimind-token\" content=\"";
    auto at = page.find(meta);
    if (at == std::string::npos) throw std::runtime_error("the page carries no token");
    token = page.substr(at + meta.size(), 32);
  }
  Reply api(const std::string& method, const std::string& target, const std::string& body = "",
            const std::string& type = "application/json") const {
    testing::Call c{method, target, {{"X-Orbimind-Token", token}}, body};
    if (!body.empty()) c.headers.emplace_back("Content-Type", type);
    return testing::call(port, c);
  }
  Reply save(const fs::path& path, const std::string& content) const {
    return api("POST", "/_save", json::compact(bj::object{{"path", path.string()}, {"content", content}}));
  }
};

std::optional<std::string> file_at(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return read_text(path);
}

std::string error_of(const Reply& r) {
  auto v = json::parse(r.body);
  if (!v || !v->is_object() || !v->get_object().contains("error") || !v->at("error").is_string()) return "";
  return std::string(v->at("error").get_string());
}

TEST(Faults, KillsAtRandomMomentsOfSavesLeaveOneWholeDocument) {
  Launch l;
  const fs::path doc = l.home.path / "docs" / "map.smm";
  const fs::path tmp = doc.string() + ".tmp";
  // Two contents that differ in every byte and in length.
  const std::string contents[2] = {std::string(1'000'000, 'a'), std::string(1'048'576, 'b')};
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  auto host = std::make_unique<Running>(l);
  std::optional<int> on_disk;  // which content the document holds
  std::vector<std::chrono::microseconds> save_times;
  // Kills land anywhere within a usual save's time.
  auto usual = [&] {
    std::nth_element(save_times.begin(), save_times.begin() + save_times.size() / 2, save_times.end());
    return save_times[save_times.size() / 2];
  };
  int kills = 0, temporaries_left = 0;
  for (int i = 0; i < 300; ++i) {
    const int which = i % 2;
    // The first saves only measure how long a save takes.
    if (i < 4 || rng() % 12 != 0) {
      auto began = std::chrono::steady_clock::now();
      Reply r = host->save(doc, contents[which]);
      save_times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began));
      ASSERT_EQ(r.status, 200) << "save " << i << ": " << r.body;
      ASSERT_EQ(file_at(doc), contents[which]) << "save " << i;
      // A temporary file a killed write left is gone once a save succeeds.
      ASSERT_FALSE(fs::exists(tmp)) << "save " << i;
      on_disk = which;
      continue;
    }
    auto saving = std::async(std::launch::async, [&] {
      try {
        return host->save(doc, contents[which]).status;
      } catch (const std::exception&) {
        return 0;
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (usual().count() + 1)));
    host->process.reset();  // SIGKILL, then reaped
    const int status = saving.get();
    ++kills;
    auto now = file_at(doc);
    if (status == 200) {
      ASSERT_EQ(now, contents[which]) << "a save answered before the kill, " << i;
    } else {
      const bool whole = now == contents[which] || (on_disk ? now == contents[*on_disk] : !now);
      ASSERT_TRUE(whole) << "after the kill in save " << i << ": " << (now ? std::to_string(now->size()) + " bytes" : "no file");
    }
    if (now == contents[which]) on_disk = which;
    if (fs::exists(tmp)) ++temporaries_left;
    host = std::make_unique<Running>(l);
    // A new launch leaves the document as the kill left it.
    ASSERT_EQ(file_at(doc), now);
  }
  std::cout << "[faults] " << kills << " kills, " << temporaries_left << " left a temporary file; a save took "
            << usual().count() / 1000 << " ms\n";
  EXPECT_GE(kills, 10);
}

TEST(Faults, TwoLaunchesWritingAtOnceKeepEveryRecordWhole) {
  Launch l;
  const fs::path docs[2] = {l.home.path / "docs" / "one.smm", l.home.path / "docs" / "two.smm"};
  const std::string contents[2] = {std::string(100'000, '1'), std::string(120'000, '2')};
  Running first(l), second(l);
  ASSERT_NE(first.port, second.port);

  std::atomic<bool> writing{true};
  int reads = 0;
  std::vector<std::string> damage;
  // Reads every record and document over and over while both launches
  // write. The library appears with the first save; the rest are there
  // from the start.
  std::thread reader([&] {
    bool library_seen = false;
    while (writing) {
      for (std::string name : {"config.json", "library.json"}) {
        auto text = file_at(l.data() / name);
        if (!text) {
          if (name == "config.json" || library_seen) damage.push_back(name + " missing");
          continue;
        }
        library_seen = library_seen || name == "library.json";
        if (!json::parse(*text)) damage.push_back(name + ": " + *text);
        ++reads;
      }
      for (const auto& d : docs) {
        auto text = file_at(d);
        if (text && *text != contents[0] && *text != contents[1]) damage.push_back(d.string() + " mixed");
      }
    }
  });
  // Both save the same path at the same time, alternating two paths so
  // that the recent files and the history change with every save.
  auto saves = [&](const Running& launch, int k) {
    int failed = 0;
    for (int i = 0; i < 100; ++i)
      if (launch.save(docs[i % 2], contents[k]).status != 200) ++failed;
    return failed;
  };
  auto a = std::async(std::launch::async, saves, std::cref(first), 0);
  auto b = std::async(std::launch::async, saves, std::cref(second), 1);
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(b.get(), 0);
  writing = false;
  reader.join();
  EXPECT_TRUE(damage.empty()) << damage.size() << " damaged reads, the first: " << damage.front();
  EXPECT_GT(reads, 100);
  std::cout << "[faults] " << reads << " record reads while two launches saved\n";
  for (const char* name : {"config.json.tmp", "library.json.tmp"}) EXPECT_FALSE(fs::exists(l.data() / name)) << name;
}

// This test process, and the programs it starts, in a mount namespace of
// their own, where the test may mount small file systems: as root, or in a
// user namespace of its own. The reason when neither is possible.
std::optional<std::string> private_mounts() {
  static const std::optional<std::string> refused = []() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0) {
      const auto uid = ::geteuid();
      const auto gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("no mount namespace of its own: ") + std::strerror(errno);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Nothing mounted here may reach the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    return std::nullopt;
  }();
  return refused;
}

// A file system mounted at `at` for the life of the object.
struct Mount {
  fs::path at;
  std::string error;
  // A tmpfs of `size` (as mount(8) writes it).
  static Mount tmpfs(const fs::path& at, const std::string& size) {
    fs::create_directories(at);
    Mount m{at, ""};
    if (::mount("orbimind-test", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) m.error = std::strerror(errno);
    return m;
  }
  // The folder itself, seen read-only at its own place.
  static Mount read_only_view(const fs::path& at) {
    Mount m{at, ""};
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      m.error = std::strerror(errno);
    return m;
  }
  bool make_read_only() { return ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  Mount(fs::path p, std::string e) : at(std::move(p)), error(std::move(e)) {}
  Mount(Mount&& o) noexcept : at(std::move(o.at)), error(std::move(o.error)) { o.at.clear(); }
  ~Mount() {
    if (!at.empty() && error.empty()) ::umount2(at.c_str(), MNT_DETACH);
  }
};

TEST(Faults, ADocumentFolderThatFillsUpOrTurnsReadOnlyFailsTheSaveAndKeepsTheFile) {
  if (auto refused = private_mounts()) GTEST_SKIP() << *refused;
  Launch l;
  const fs::path folder = l.home.path / "docs";
  Mount disk = Mount::tmpfs(folder, "1m");
  ASSERT_EQ(disk.error, "");
  const fs::path doc = folder / "map.smm";
  const std::string before(100'000, 'o');
  Running host(l);
  ASSERT_EQ(host.save(doc, before).status, 200);

  // Full: the write fails part of the way and gives its space back.
  Reply full = host.save(doc, std::string(2'000'000, 'n'));
  EXPECT_EQ(full.status, 500);
  EXPECT_EQ(error_of(full), "写入失败：No space left on device (os error 28)") << full.body;
  EXPECT_EQ(file_at(doc), before);
  EXPECT_FALSE(fs::exists(doc.string() + ".tmp"));
  const std::string smaller(500'000, 's');
  ASSERT_EQ(host.save(doc, smaller).status, 200);
  EXPECT_EQ(file_at(doc), smaller);

  // Read-only from now on.
  ASSERT_TRUE(disk.make_read_only()) << std::strerror(errno);
  Reply read_only = host.save(doc, "later");
  EXPECT_EQ(read_only.status, 500);
  EXPECT_EQ(error_of(read_only), "写入失败：Read-only file system (os error 30)") << read_only.body;
  EXPECT_EQ(file_at(doc), smaller);
}

TEST(Faults, ARunWithAReadOnlyDataFolderLogsWhatItCouldNotWrite) {
  if (auto refused = private_mounts()) GTEST_SKIP() << *refused;
  Launch l;
  store::AppConfig config;
  config.usage_count = 7;
  ASSERT_FALSE(store::save_config(l.data(), config));
  const std::string snapshot = R"({"data":{"root":{"data":{"text":"快照"}}}})";
  write_text(l.data() / "autosave.json", snapshot);
  write_text(l.data() / "prefs.json", R"({"appearance":"light"})");
  const std::string config_text = read_text(l.data() / "config.json");
  Mount view = Mount::read_only_view(l.data());
  ASSERT_EQ(view.error, "");

  Running host(l);
  const std::string denied = "Read-only file system (os error 30)";
  EXPECT_TRUE(eventually([&] {
    return host.process->stderr_text().find("[config] 设备身份落盘失败（不影响使用）: " + denied) != std::string::npos;
  })) << host.process->stderr_text();
  // What it has it serves; what it cannot keep it says.
  EXPECT_EQ(host.api("GET", "/_prefs").body, R"({"appearance":"light"})");
  EXPECT_EQ(json::parse(host.api("GET", "/_autosave").body), json::parse(snapshot));
  Reply kept = host.api("POST", "/_autosave", R"({"data":{}})", "text/plain");
  EXPECT_EQ(kept.status, 500);
  EXPECT_EQ(error_of(kept), "写入失败：" + denied);
  EXPECT_EQ(read_text(l.data() / "autosave.json"), snapshot);
  EXPECT_EQ(host.api("POST", "/_prefs", R"({"appearance":"dark"})").status, 500);

  // A document elsewhere is saved; the records it would update are not.
  const fs::path doc = l.home.path / "docs" / "map.smm";
  ASSERT_EQ(host.save(doc, "{}").status, 200);
  EXPECT_EQ(file_at(doc), "{}");
  EXPECT_TRUE(eventually([&] {
    auto log = host.process->stderr_text();
    return log.find("[config] 最近文件落盘失败（不影响使用）: " + denied) != std::string::npos &&
           log.find("[library] 历史落盘失败（不影响使用）: " + denied) != std::string::npos;
  })) << host.process->stderr_text();
  EXPECT_EQ(read_text(l.data() / "config.json"), config_text);
  EXPECT_FALSE(fs::exists(l.data() / "library.json"));
}

}  // namespace
}  // namespace orbimind

// brindle-state.json: its layout, and the locked read-modify-write that
// threads and processes share.
#include "support.hpp"

#include <brindle/store.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

// Handed to posix_spawn below, so the writer processes run with this process's environment.
extern char** environ;

namespace brindle::testing {
namespace {

namespace bj = boost::json;

// Walks the parsed object in the order of the text, because Boost.JSON objects keep insertion
// order. A key that is added, dropped or moved in serialize_store therefore fails the comparison.
TEST(StateFile, WritesEveryKeyInOrder) {
  StoreData d;
  d.auto_update_enabled = false;
  d.last_update_check_ts = 1'700'000'000;
  d.update_available_version = "1.0.14";
  d.feedback_seen_reply_ids = {"r1"};
  d.feedback_reply_show_counts = {{"r1", 2}};
  // The nested array shows whether a thread survives the round trip below with fields beyond its
  // id.
  d.feedback_pending_threads.push_back(bj::object{{"id", "t1"}, {"extra", bj::array{1, 2}}});
  auto text = serialize_store(d);
  auto v = bj::parse(text).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : v) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "auto_update_enabled", "last_update_check_ts", "update_available_version", "update_url",
                      "update_changelog", "update_setup_url", "update_setup_sha256", "update_ready_notified_version",
                      "feedback_pending_threads", "feedback_seen_reply_ids", "feedback_reply_show_counts",
                      "feedback_announcements", "feedback_seen_announcement_ids", "feedback_announcement_show_counts"}));
  // Compares text rather than structs: a value that parse_store lost would come back as its
  // default and change the second text.
  EXPECT_EQ(serialize_store(parse_store(text)), text);
  // Absent switch: written as null, read back as absent.
  EXPECT_TRUE(bj::parse(serialize_store(StoreData{})).at("auto_update_enabled").is_null());
}

TEST(StateFile, ReadsMissingKeysAsDefaultsAndDamageAsAllDefaults) {
  const std::string defaults = serialize_store(StoreData{});
  struct Case {
    const char* text;
    // True when one bad value must discard the whole text. Those cases carry a valid update_url as
    // well, so keeping the good half would show up as "u".
    bool all_defaults;
  } cases[] = {
      {"{}", true},
      {R"({"future_key":[1],"update_url":"u"})", false},
      {R"({"update_url":"u","last_update_check_ts":"yesterday"})", true},
      {R"({"update_url":"u","last_update_check_ts":-1})", true},
      {R"({"update_url":"u","feedback_reply_show_counts":{"a":"x"}})", true},
      {R"({"update_url":"u","feedback_seen_reply_ids":[1]})", true},
      {R"({"update_url":"u"} trailing)", true},
      {"[]", true},
      {"", true},
  };
  for (const auto& c : cases) {
    StoreData d = parse_store(c.text);
    if (c.all_defaults) EXPECT_EQ(serialize_store(d), defaults) << c.text;
    else EXPECT_EQ(d.update_url, "u") << c.text;
  }
}

TEST(StateFile, UpdatesLeaveOnlyTheStateFileAndItsLock) {
  TempDir dir;
  const fs::path state = dir.path / "nested" / "brindle-state.json";
  // Each update must start from what the last one stored: 0 + 10 + 10 + 10 gives the 30 read back.
  // The "nested" directory does not exist before the first call.
  for (int i = 0; i < 3; ++i) update_store(state, [&](StoreData& d) { d.last_update_check_ts += 10; });
  EXPECT_EQ(read_store(state).last_update_check_ts, 30u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(state.parent_path())) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"brindle-state.json", "brindle-state.json.lock"}));
}

TEST(StateFile, ReadersNeverFindTheFileMissingWhileItIsReplaced) {
  TempDir dir;
  const fs::path state = dir.path / "brindle-state.json";
  // Written before the reader starts, so the version is there to be found from its first read on.
  update_store(state, [](StoreData& d) { d.update_available_version = "1.0.14"; });
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::thread reader([&] {
    while (!done) misses += read_store(state).update_available_version != "1.0.14";
  });
  // Replaces the file 300 times without touching the version, so a read that gives another version
  // met a missing or incomplete file.
  for (int i = 0; i < 300; ++i) update_store(state, [&](StoreData& d) { d.last_update_check_ts = i; });
  // Must come before the join, as the reader loops until it sees this flag.
  done = true;
  reader.join();
  EXPECT_EQ(misses, 0);
}

TEST(StateFile, GoesAheadWhenTheLockIsHeldTooLong) {
  TempDir dir;
  const fs::path state = dir.path / "brindle-state.json";
  // Takes the lock through a descriptor of its own, which keeps update_store out although both are
  // in one process.
  int other = ::open((dir.path / "brindle-state.json.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  auto start = std::chrono::steady_clock::now();
  update_store(state, [](StoreData& d) { d.update_url = "u"; }, {std::chrono::milliseconds(60), std::chrono::milliseconds(5)});
  auto waited = std::chrono::steady_clock::now() - start;
  ::close(other);
  // The lower bound shows that the update did wait its 60 ms for the lock; the upper one that it
  // then gave up waiting and wrote anyway.
  EXPECT_GE(waited, std::chrono::milliseconds(60));
  EXPECT_LT(waited, std::chrono::seconds(1));
  EXPECT_EQ(read_store(state).update_url, "u");
}

TEST(StateFile, TwoProcessesUpdatingAtOnceBothTakeEffect) {
  TempDir dir;
  const fs::path state = dir.path / "brindle-state.json";
  const int rounds = 60;
  std::vector<pid_t> children;
  for (const char* id : {"first", "second"}) {
    // These strings own the memory that argv points into, so they must live until posix_spawn
    // returns.
    std::string path = state.string(), own = id, n = std::to_string(rounds);
    // Matches the writer's command line: state file, id, rounds. With the program name that makes
    // the four arguments it insists on.
    char* argv[] = {const_cast<char*>(BRINDLE_STATE_WRITER), path.data(), own.data(), n.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, BRINDLE_STATE_WRITER, nullptr, nullptr, argv, environ), 0);
    children.push_back(pid);
  }
  // This process updates the same file meanwhile.
  for (int i = 0; i < rounds; ++i) update_store(state, [](StoreData& d) { ++d.feedback_reply_show_counts["shared"]; });
  // Both writers must have ended before the file is read, or the totals would still be growing.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  StoreData d = read_store(state);
  // Three processes add 60 each, so 180; a lost update would leave less.
  EXPECT_EQ(d.feedback_reply_show_counts["shared"], 3u * rounds);
  EXPECT_EQ(d.feedback_reply_show_counts["first"], static_cast<std::uint64_t>(rounds));
  EXPECT_EQ(d.feedback_reply_show_counts["second"], static_cast<std::uint64_t>(rounds));
  // Only the two writers append ids, one a round, hence 120 and not 180.
  EXPECT_EQ(d.feedback_seen_announcement_ids.size(), 2u * rounds);
}

}  // namespace
}  // namespace brindle::testing

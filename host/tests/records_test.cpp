/*
 * Checks how the config, library and prefs records are read from and written to JSON, and how
 * files are replaced on disk. Parsing and formatting are tested on plain strings; saving is tested
 * in temporary directories by looking at the files left behind. The save and write calls return
 * something that tests false on success, so ASSERT_FALSE around them means the write worked.
 * Damaged records are expected to load as defaults rather than to report an error.
 */
#include "store/atomic_write.hpp"
#include "store/records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

namespace orbimind {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(ConfigRecord, DamageOfAnyKindGivesTheWholeRecordItsDefaults) {
  // The numeric rows sit just past the limits: 4294967296 is one more than an unsigned 32-bit
  // count can hold, and 2147483648 one more than a signed 32-bit window position. Several rows
  // also carry a valid last_file, which must be lost with the rest instead of being rescued.
  const std::string_view damaged[] = {
      "",                                                  // empty file
      "{\"usage_count\": \"7\", \"last_file\": \"/a.smm\"}", // one mistyped field spoils the rest
      "{\"usage_count\": 4294967296}",                     // out of 32-bit range
      "{\"usage_count\": -1}",
      "{\"window_x\": 2147483648}",
      "{\"usage_count\": 1.5}",
      "{\"last_file\": \"/a.smm\"} trailing",             // trailing text
      "{\"last_file\": \"/a\xff.smm\"}",                   // not UTF-8
      "[1, 2]",                                            // not an object
      "{\"recent_files\": [\"/a\", 3]}",
      "{\"ext_backups\": {\"smm\": {\"user_choice\": null}}}",  // classes missing
      "{\"window_maximized\": 1}",
      "{\"last_file\": \"/a.smm\"",                        // cut short
  };
  // Comparing with a whole default record catches a parser that keeps the fields it read before
  // meeting the damage.
  for (auto text : damaged) EXPECT_EQ(store::parse_config(text), store::AppConfig{}) << text;
}

TEST(ConfigRecord, MissingFieldsTakeDefaultsAndUnknownKeysAreDroppedOnSave) {
  TempDir dir;
  // Unlike a mistyped field, an absent or unknown one is not damage: window_width is missing here
  // and reads as 0, while the other values survive.
  write_text(dir.path / "config.json", "{\"usage_count\": 5, \"something_else\": [1], \"last_file\": \"/m.smm\"}");
  auto c = store::load_config(dir.path);
  EXPECT_EQ(c.usage_count, 5u);
  EXPECT_EQ(c.last_file, "/m.smm");
  EXPECT_EQ(c.window_width, 0u);
  // Saving writes what the record holds, not the old text, so a key without a field in it
  // disappears from the file.
  ASSERT_FALSE(store::save_config(dir.path, c));
  EXPECT_EQ(read_text(dir.path / "config.json").find("something_else"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "config.json.tmp"));
}

TEST(ConfigRecord, IsWrittenInFileOrderWithTwoSpaces) {
  // The values cover the awkward cases: a negative position, the largest count, and a missing
  // user_choice that must be written as null. "smm" is entered before "md" and must stay first, so
  // the backups are not sorted by key.
  store::AppConfig c;
  c.window_width = 1200;
  c.window_x = -8;
  c.recent_files = {"/a.smm", "/b.md"};
  c.usage_count = 4294967295u;
  c.first_seen = 1767139200;
  c.ext_backups = {{"smm", {"Orbimind.smm", std::nullopt}}, {"md", {"x", std::string("y")}}};
  const std::string expected =
      "{\n"
      "  \"window_width\": 1200,\n"
      "  \"window_height\": 0,\n"
      "  \"window_x\": -8,\n"
      "  \"window_y\": 0,\n"
      "  \"window_maximized\": false,\n"
      "  \"recent_files\": [\n"
      "    \"/a.smm\",\n"
      "    \"/b.md\"\n"
      "  ],\n"
      "  \"last_file\": \"\",\n"
      "  \"hw_device_id\": \"\",\n"
      "  \"usage_count\": 4294967295,\n"
      "  \"first_seen\": 1767139200,\n"
      "  \"ext_backups\": {\n"
      "    \"smm\": {\n"
      "      \"classes\": \"Orbimind.smm\",\n"
      "      \"user_choice\": null\n"
      "    },\n"
      "    \"md\": {\n"
      "      \"classes\": \"x\",\n"
      "      \"user_choice\": \"y\"\n"
      "    }\n"
      "  },\n"
      "  \"assoc_auto\": false\n"
      "}";
  EXPECT_EQ(store::serialize_config(c), expected);
  EXPECT_EQ(store::parse_config(expected), c);
}

TEST(LibraryRecord, RoundTripsAndRejectsDamagedEntries) {
  store::LibraryData l;
  l.history = {{"/a.smm", 1700000000}, {"/b.md", -1}};
  l.favorites = {{"/dir", 1700000001, "dir"}};
  std::string text = store::serialize_library(l);
  // Offset 4 is right after "{", a line break and two spaces, so this checks both the indentation
  // and that history comes first.
  EXPECT_EQ(text.find("\"history\""), 4u);
  EXPECT_LT(text.find("\"path\""), text.find("\"last_open\""));
  EXPECT_EQ(store::parse_library(text), l);
  // One bad entry discards the whole library: here last_open is missing, next added_at is a
  // string, and last history is an object instead of an array. A time of -1, as in the round trip
  // above, is still valid.
  EXPECT_EQ(store::parse_library("{\"history\": [{\"path\": \"/a\"}]}"), store::LibraryData{});
  EXPECT_EQ(store::parse_library("{\"favorites\": [{\"path\": \"/a\", \"added_at\": \"1\", \"kind\": \"file\"}]}"),
            store::LibraryData{});
  EXPECT_EQ(store::parse_library("{\"history\": {}}"), store::LibraryData{});
}

// A rewrite renames a new file into place, so the inode tells whether the
// record was written again.
ino_t inode_of(const std::filesystem::path& p) {
  // lstat looks at a link itself, not its target, so replacing a link with a file shows as a new
  // inode. A missing file gives 0, so creating it counts as a rewrite.
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each case saves `l`, disturbs the directory, then saves again and compares inodes. With
// when_changed the file may be left alone only if it is a regular file with exactly the new bytes
// and no temporary lies beside it.
TEST(RecordSave, WhenChangedLeavesOnlyAFileHoldingExactlyTheseBytes) {
  store::LibraryData l;
  l.history = {{"/a.smm", 1700000000}};
  store::LibraryData other = l;
  other.history[0].last_open += 1;  // the same entry, a second later
  const std::string text = store::serialize_library(l);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& dir)> before;  // after a save of `l`
    // A reference to `l` or `other`, both of which outlive the table.
    const store::LibraryData& saved;
    store::SaveMode mode;
    bool rewritten;
  };
  using store::SaveMode;
  auto nothing = [](const std::filesystem::path&) {};
  // The "other bytes" row turns "/a.smm" into "xa.smm", which keeps the length, so comparing sizes
  // would not be enough. The row using `always` shows that equal bytes are still rewritten when
  // asked.
  const Case cases[] = {
      {"same bytes", nothing, l, SaveMode::when_changed, false},
      {"same bytes, always", nothing, l, SaveMode::always, true},
      {"another time stamp", nothing, other, SaveMode::when_changed, true},
      {"file changed by hand", [&](auto& d) { write_text(d / "library.json", text + " "); }, l,
       SaveMode::when_changed, true},
      {"same length, other bytes",
       [&](auto& d) { std::string t = text; t[t.find("/a")] = 'x'; write_text(d / "library.json", t); }, l,
       SaveMode::when_changed, true},
      {"unfinished write beside it", [&](auto& d) { write_text(d / "library.json.tmp", "{"); }, l,
       SaveMode::when_changed, true},
      {"file removed", [](auto& d) { std::filesystem::remove(d / "library.json"); }, l, SaveMode::when_changed, true},
      {"a link to the same bytes",
       [&](auto& d) {
         // Reading through the link gives the right bytes, so the file type alone reveals the
         // difference. The save must put a regular file in the link's place.
         write_text(d / "elsewhere.json", text);
         std::filesystem::remove(d / "library.json");
         std::filesystem::create_symlink(d / "elsewhere.json", d / "library.json");
       },
       l, SaveMode::when_changed, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path / "library.json";
    ASSERT_FALSE(store::save_library(dir.path, l));
    c.before(dir.path);
    // Taken after `before`, because that step may itself replace or remove the file; only the
    // second save is being measured.
    const ino_t was = inode_of(file);
    ASSERT_FALSE(store::save_library(dir.path, c.saved, c.mode)) << c.what;
    // The new file is created while the old one still exists, so the two cannot share an inode and
    // a rewrite is sure to show.
    EXPECT_EQ(inode_of(file) != was, c.rewritten) << c.what;
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular) << c.what;
    EXPECT_EQ(read_text(file), store::serialize_library(c.saved)) << c.what;
    // Holds for the case that planted a temporary as well, so a leftover is cleared by the save.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "library.json.tmp")) << c.what;
  }
}

TEST(RecordSave, WhenChangedStillCreatesTheDataDirectoryAndFile) {
  TempDir dir;
  // Neither of the two lower directories exists. Having no old file to compare with must count as
  // changed, not as a failure or a reason to skip the write.
  auto data = dir.path / "new" / "orbimind";
  store::AppConfig c;
  c.recent_files = {"/a.smm"};
  ASSERT_FALSE(store::save_config(data, c, store::SaveMode::when_changed));
  EXPECT_EQ(store::load_config(data), c);
}

TEST(PrefsRecord, KeysAreSortedAtEveryDepth) {
  // Keys are inserted in reverse order at both levels, so output in insertion order would fail.
  boost::json::object prefs{{"zeta", 1}, {"alpha", boost::json::object{{"y", true}, {"b", nullptr}}}};
  EXPECT_EQ(store::serialize_prefs(prefs),
            "{\n  \"alpha\": {\n    \"b\": null,\n    \"y\": true\n  },\n  \"zeta\": 1\n}");
  TempDir dir;
  // Valid JSON, but not an object, so it loads as empty preferences.
  write_text(dir.path / "prefs.json", "[\"not an object\"]");
  EXPECT_TRUE(store::load_prefs(dir.path).empty());
}

TEST(DataDirectory, IsCreatedOnlyByTheFirstWrite) {
  TempDir dir;
  auto data = dir.path / "a" / "b" / "orbimind";
  // Loading from a missing directory gives defaults and must not create it; the save below then
  // has to make three levels at once.
  EXPECT_EQ(store::load_config(data), store::AppConfig{});
  EXPECT_FALSE(std::filesystem::exists(data));
  ASSERT_FALSE(store::save_library(data, {}));
  EXPECT_TRUE(std::filesystem::exists(data / "library.json"));
}

TEST(AtomicWrite, ReportsFailuresInThePagesWords) {
  TempDir dir;
  write_text(dir.path / "plain-file", "x");
  // A regular file stands where a directory is needed, so creating the parent fails even for root.
  // The prefix names the directory step, unlike the write failure further down.
  auto under_file = store::write_file_atomic(dir.path / "plain-file" / "sub" / "doc.smm", "x");
  ASSERT_TRUE(under_file);
  EXPECT_TRUE(under_file->starts_with("创建目录失败：")) << *under_file;

  std::filesystem::create_directories(dir.path / "ro");
  // Without write permission on the directory no new file can be made in it, although the
  // directory itself exists.
  std::filesystem::permissions(dir.path / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {  // root writes anywhere
    auto denied = store::write_file_atomic(dir.path / "ro" / "doc.smm", "x");
    ASSERT_TRUE(denied);
    EXPECT_TRUE(denied->starts_with("写入失败：")) << *denied;
    // Error 13 is EACCES, permission denied; the system's number has to survive into the message.
    EXPECT_NE(denied->find("(os error 13)"), std::string::npos) << *denied;
  }
}

TEST(AtomicWrite, KeepsTheFilesModeAndLeavesNoTemporary) {
  TempDir dir;
  auto doc = dir.path / "doc.md";
  write_text(doc, "old");
  // Mode 0600. A replacement file starts with a mode of its own, so the old one must be carried
  // over or a private document could become readable by others.
  std::filesystem::permissions(doc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_FALSE(store::write_file_atomic(doc, "new content"));
  EXPECT_EQ(read_text(doc), "new content");
  // The mask leaves the nine permission bits, which is what the expected value holds.
  EXPECT_EQ(std::filesystem::status(doc).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "doc.md.tmp"));
}

TEST(AtomicWrite, SimultaneousWritersOfOnePathLeaveOneCompleteWrite) {
  TempDir dir;
  auto doc = dir.path / "shared.smm";
  constexpr int kWriters = 16;
  std::vector<std::string> payloads;
  // Each payload has its own letter and length, from 200000 bytes of 'a' to 214955 of 'p', so a
  // mixed or cut-off file matches none of them.
  for (int i = 0; i < kWriters; ++i) payloads.push_back(std::string(200000 + i * 997, static_cast<char>('a' + i)));
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    // `i` is captured by value because the loop changes it while threads run. The rest is shared
    // by reference, which holds because the threads are joined before the round ends.
    for (int i = 0; i < kWriters; ++i)
      writers.emplace_back([&, i] {
        if (store::write_file_atomic(doc, payloads[i])) ++failures;
      });
    for (auto& t : writers) t.join();
    // Losing the race is not an error: all 16 calls must succeed, even though one payload remains.
    EXPECT_EQ(failures.load(), 0);
    std::string result = read_text(doc);
    bool complete = false;
    // Which writer comes last is not fixed, so any whole payload is accepted.
    for (const auto& p : payloads) complete = complete || result == p;
    EXPECT_TRUE(complete) << "size " << result.size();
  }
}

}  // namespace
}  // namespace orbimind

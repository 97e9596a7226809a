// Through real HTTP and record-open: history, recent files,
// favourites, and the two history removals.
#include "routes_support.hpp"
#include "service/documents.hpp"
#include "service/routes_library.hpp"
#include "store/records.hpp"

#include <cctype>
#include <thread>

namespace orbimind {
namespace {

using namespace testing;
using service::ServiceState;

// Seeds the library state, sends real HTTP requests or calls record_open directly, and checks the
// outcome in up to three places: the reply, the state in memory and the file read back from the
// data directory. Seeding only assigns memory, so a library.json on disk was written by the code
// under test. GoogleTest builds a new fixture for each test, so tests share no entries and can run
// in any order. The last two tests need no service and check the path helpers directly.
struct Library : ::testing::Test {
  RouteService s{[](service::Router& r, ServiceState& st) { service::add_library_routes(r, st); }};

  // Loads the file again on each call, so it shows only what has been saved. Compare it with
  // in_memory to tell a lost save from a lost change.
  store::LibraryData on_disk() const { return store::load_library(s.data.path); }
  store::LibraryData in_memory() { return s.state().library.copy(); }
  // Sets the current document without record_open, so the history and recent files stay as they
  // were. The path need not exist.
  void set_current(std::optional<std::string> p) { s.state().current_path.with([&](auto& c) { c = p; }); }
  // Replaces the whole history in memory and writes nothing, so a test can tell its seed from a
  // later save.
  void set_history(std::vector<store::HistoryEntry> h) {
    s.state().library.with([&](store::LibraryData& l) { l.history = std::move(h); });
  }
  Reply favorite(const std::string& body) { return s.api("POST", "/_favorite", body); }
};

// ---- record_open -------------------------------------------------------------------

TEST_F(Library, RecordOpenMovesTheDocumentToTheFrontOnce) {
  write_text(s.work.path / "Doc.smm", "");
  // canonical throws if the file is missing, so the file is written first. It also resolves links,
  // giving the spelling that record_open is expected to store even when the temporary folder is
  // reached through one.
  const std::string doc = fs::canonical(s.work.path / "Doc.smm").string();
  // The document starts second with time 20. Moving it must leave two entries; inserting it
  // without removing the old one would leave three.
  set_history({{"/older.smm", 10}, {doc, 20}});
  s.state().config.with([&](store::AppConfig& c) { c.recent_files = {"/older.smm", doc}; });

  // The extra "." spells the same file differently. The entry is matched only if the path is
  // normalised before it is compared.
  service::record_open(s.state(), s.work.path / "." / "Doc.smm");
  auto lib = on_disk();
  ASSERT_EQ(lib.history.size(), 2u);
  EXPECT_EQ(lib.history[0].path, doc);
  // The moved entry also gets a new time; 20 is just the seeded value that it must exceed.
  EXPECT_GT(lib.history[0].last_open, 20);
  EXPECT_EQ(lib.history[1].path, "/older.smm");
  auto config = store::load_config(s.data.path);
  EXPECT_EQ(config.recent_files, (std::vector<std::string>{doc, "/older.smm"}));
  EXPECT_EQ(config.last_file, doc);
  EXPECT_EQ(s.state().current_path.copy(), doc);

  // A path differing only in letter case is another file on Linux: an
  // entry of its own in the history and the recent files.
  std::string upper = doc;
  // toupper is undefined for negative values, so each char goes through unsigned char first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  service::record_open(s.state(), upper);  // does not exist: used unchanged
  lib = on_disk();
  ASSERT_EQ(lib.history.size(), 3u);
  EXPECT_EQ(lib.history[0].path, upper);
  EXPECT_EQ(lib.history[1].path, doc);
  config = store::load_config(s.data.path);
  EXPECT_EQ(config.recent_files, (std::vector<std::string>{upper, doc, "/older.smm"}));
}

TEST_F(Library, RecordOpenKeepsTenRecentFilesAndTwoHundredHistoryEntries) {
  // Opens 0 to 200, one more than the history holds. The newest goes to the front, so entry 0
  // drops off the end and 200 down to 1 remain; the ten recent files are 200 down to 191.
  for (int i = 0; i < 201; ++i) service::record_open(s.state(), "/docs/" + std::to_string(i) + ".smm");
  auto lib = on_disk();
  ASSERT_EQ(lib.history.size(), 200u);
  EXPECT_EQ(lib.history.front().path, "/docs/200.smm");
  EXPECT_EQ(lib.history.back().path, "/docs/1.smm");
  auto config = store::load_config(s.data.path);
  ASSERT_EQ(config.recent_files.size(), 10u);
  EXPECT_EQ(config.recent_files.front(), "/docs/200.smm");
  EXPECT_EQ(config.recent_files.back(), "/docs/191.smm");
}

TEST_F(Library, RecordOpenSaveFailuresKeepTheChangeInMemory) {
  // A data directory that is a file: every save fails.
  write_text(s.work.path / "blocker", "");
  // Only the service's data_dir is redirected. No file can be created below a regular file, so the
  // failure does not depend on permissions.
  s.state().data_dir = s.work.path / "blocker";
  // The call has to return normally although nothing can be saved. The three checks below show
  // that history, config and current path were all still updated.
  service::record_open(s.state(), "/x.smm");
  EXPECT_EQ(in_memory().history.at(0).path, "/x.smm");
  EXPECT_EQ(s.state().config.copy().last_file, "/x.smm");
  EXPECT_EQ(s.state().current_path.copy(), "/x.smm");
}

// ---- /_library ---------------------------------------------------------------------

TEST_F(Library, LibraryReportsEntriesWithExistsAndTheCurrentFlags) {
  write_text(s.work.path / "here.smm", "");
  const std::string here = (s.work.path / "here.smm").string();
  const std::string folder = s.work.path.string();
  // Each list gets one path that exists and one that does not, so exists is seen with both values,
  // for a file as well as for a folder.
  s.state().library.with([&](store::LibraryData& l) {
    l.history = {{here, 200}, {"/gone.smm", 100}};
    l.favorites = {{folder, 5, "dir"}, {"/gone.md", 4, "file"}};
  });
  auto v = json_of(s.api("GET", "/_library"));
  // The literal is closed and reopened to splice in the temporary paths. Comparing parsed objects
  // ignores key order, which is why the raw text is checked separately below.
  EXPECT_EQ(v, json::parse(R"({"current_path":"","is_favorite":false,"is_dir_favorite":false,
    "history":[{"path":")" + here + R"(","last_open":200,"exists":true},{"path":"/gone.smm","last_open":100,"exists":false}],
    "favorites":[{"path":")" + folder + R"(","added_at":5,"kind":"dir","exists":true},{"path":"/gone.md","added_at":4,"kind":"file","exists":false}],
    "paths_ignore_case":false})").value());
  auto raw = s.api("GET", "/_library").body;
  EXPECT_TRUE(raw.starts_with(R"({"current_path":"","is_favorite":false,"is_dir_favorite":false,"history":[{"path":)")) << raw;

  // Flags compare paths exactly; the folder is the document's parent.
  set_current(here);
  v = json_of(s.api("GET", "/_library"));
  EXPECT_EQ(v.at("current_path"), bj::value(here));
  EXPECT_EQ(v.at("is_favorite"), false);
  // Only the folder is a favourite so far, so the two flags differ: the document has no entry of
  // its own, but its parent matches the "dir" entry.
  EXPECT_EQ(v.at("is_dir_favorite"), true);
  // Added at the back with the oldest time, so the flag cannot depend on the position or age of
  // the entry.
  s.state().library.with([&](store::LibraryData& l) { l.favorites.push_back({here, 1, "file"}); });
  v = json_of(s.api("GET", "/_library"));
  EXPECT_EQ(v.at("is_favorite"), true);
  // The same path in other letters is another file, folder included.
  std::string upper = here;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  set_current(upper);
  v = json_of(s.api("GET", "/_library"));
  EXPECT_EQ(v.at("is_favorite"), false);
  EXPECT_EQ(v.at("is_dir_favorite"), false);
  set_current(here);
  // A deleted file keeps being listed, now with exists false.
  fs::remove(s.work.path / "here.smm");
  // Nothing in the library changed, only the disk, so exists has to be worked out for each request
  // and not stored with the entry.
  v = json_of(s.api("GET", "/_library"));
  EXPECT_EQ(v.at("history").as_array().at(0).at("exists"), false);
}

// ---- /_favorite --------------------------------------------------------------------

TEST_F(Library, FavoriteTogglesAPathOfAKind) {
  const std::string body = R"({"path":"/maps/A.smm","kind":"file"})";
  auto r = favorite(body);
  EXPECT_EQ(json_of(r), (bj::object{{"ok", true}, {"is_favorite", true}, {"is_current", false}}));
  ASSERT_EQ(on_disk().favorites.size(), 1u);
  EXPECT_EQ(on_disk().favorites[0].path, "/maps/A.smm");
  EXPECT_EQ(on_disk().favorites[0].kind, "file");
  // Case differs: another file, another favourite.
  r = favorite(R"({"path":"/MAPS/a.smm","kind":"file"})");
  EXPECT_EQ(json_of(r).at("is_favorite"), true);
  ASSERT_EQ(on_disk().favorites.size(), 2u);
  // The same body a second time switches the favourite off. The entry left must be the one in
  // other letters, which shows that the removal matched the exact path.
  r = favorite(body);
  EXPECT_EQ(json_of(r).at("is_favorite"), false);
  ASSERT_EQ(on_disk().favorites.size(), 1u);
  EXPECT_EQ(on_disk().favorites[0].path, "/MAPS/a.smm");
}

TEST_F(Library, FavoriteKindsAreSeparateAndPathAloneRemovesBoth) {
  favorite(R"({"path":"/p","kind":"file"})");
  auto r = favorite(R"({"path":"/p","kind":"dir"})");
  EXPECT_EQ(json_of(r).at("is_favorite"), true);
  // Any kind other than "dir" means "file".
  r = favorite(R"({"path":"/q","kind":"folder"})");
  EXPECT_EQ(on_disk().favorites.front().kind, "file");
  // New favourites go to the front, so the order is /q, then /p as "dir", then /p as "file".
  auto lib = on_disk();
  ASSERT_EQ(lib.favorites.size(), 3u);
  EXPECT_EQ(lib.favorites[1].kind, "dir");
  EXPECT_EQ(lib.favorites[2].kind, "file");

  // Removing by path alone takes both kinds, and only that exact path.
  r = favorite(R"({"path":"/P"})");
  // "/P" matches nothing, so all three entries stay. "/p" then takes two of them and leaves /q.
  EXPECT_EQ(on_disk().favorites.size(), 3u);
  r = favorite(R"({"path":"/p"})");
  EXPECT_EQ(json_of(r), (bj::object{{"ok", true}, {"is_favorite", false}, {"is_current", false}}));
  lib = on_disk();
  ASSERT_EQ(lib.favorites.size(), 1u);
  EXPECT_EQ(lib.favorites[0].path, "/q");
  // Removing what is not there still answers and saves.
  r = favorite(R"({"path":"/none","kind":null})");
  EXPECT_EQ(json_of(r).at("ok"), true);
}

TEST_F(Library, FavoriteWithoutPathTogglesTheCurrentDocumentOrItsFolder) {
  EXPECT_TRUE(is_error(favorite("{}"), 400, "当前没有打开的文档"));
  EXPECT_TRUE(is_error(favorite(R"({"kind":"dir"})"), 400, "当前没有打开的文档"));
  // The refusal comes before any save, so not even an empty library file appears.
  EXPECT_FALSE(fs::exists(s.data_file("library.json")));

  set_current("/work/maps/plan.smm");
  auto r = favorite("{}");
  EXPECT_EQ(json_of(r), (bj::object{{"ok", true}, {"is_favorite", true}, {"is_current", true}}));
  r = favorite(R"({"kind":"dir"})");
  // is_current is false here because the folder was toggled, not the document itself.
  EXPECT_EQ(json_of(r), (bj::object{{"ok", true}, {"is_favorite", true}, {"is_current", false}}));
  auto lib = on_disk();
  ASSERT_EQ(lib.favorites.size(), 2u);
  EXPECT_EQ(lib.favorites[0].path, "/work/maps");
  EXPECT_EQ(lib.favorites[0].kind, "dir");
  EXPECT_EQ(lib.favorites[1].path, "/work/maps/plan.smm");
  EXPECT_EQ(lib.favorites[1].kind, "file");
  auto v = json_of(s.api("GET", "/_library"));
  EXPECT_EQ(v.at("is_favorite"), true);
  EXPECT_EQ(v.at("is_dir_favorite"), true);
  // Toggled again: off, and still the current document.
  r = favorite(R"({"kind":"file"})");
  // is_current says which path was toggled, not the outcome, so it stays true while is_favorite
  // turns false.
  EXPECT_EQ(json_of(r), (bj::object{{"ok", true}, {"is_favorite", false}, {"is_current", true}}));
  // A document at the root has "/" as its folder; the root itself has none.
  set_current("/top.smm");
  EXPECT_EQ(json_of(favorite(R"({"kind":"dir"})")).at("is_favorite"), true);
  EXPECT_EQ(on_disk().favorites[0].path, "/");
  set_current("/");
  // With no parent to toggle, the request gets the same answer as when no document is open.
  EXPECT_TRUE(is_error(favorite(R"({"kind":"dir"})"), 400, "当前没有打开的文档"));
  // A path sent explicitly is never "current", even when it is the document.
  set_current("/x.smm");
  EXPECT_EQ(json_of(favorite(R"({"path":"/x.smm","kind":"file"})")).at("is_current"), false);
}

TEST_F(Library, FavoriteBodiesOfTheWrongShapeAreRefusedByTheFrame) {
  // A wrong type gives 422, unlike the 400 for a well-formed body that has nothing to act on. The
  // last body is valid JSON but a plain string, not an object.
  EXPECT_EQ(favorite(R"({"path":1})").status, 422);
  EXPECT_EQ(favorite(R"({"kind":true})").status, 422);
  EXPECT_EQ(favorite(R"("x")").status, 422);
}

TEST_F(Library, FavoriteSaveFailureKeepsTheChangeInMemory) {
  write_text(s.work.path / "blocker", "");
  s.state().data_dir = s.work.path / "blocker";
  auto r = favorite(R"({"path":"/m.smm","kind":"file"})");
  EXPECT_EQ(r.status, 500);
  // Only the start of the message is compared, because the system's reason follows it.
  EXPECT_TRUE(std::string(json_of(r).at("error").as_string()).starts_with("收藏落盘失败：")) << r.body;
  // The change is not rolled back when the save fails, so memory holds a favourite that the file
  // lacks.
  EXPECT_EQ(in_memory().favorites.size(), 1u);
}

TEST_F(Library, ParallelFavoritesAllReachTheFile) {
  constexpr int kRequests = 40;
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i)
    threads.emplace_back([&, i] {
      // Every request has its own path, so none toggles another's entry off. i is captured by
      // value because the loop changes it while the threads run.
      favorite(json::compact(bj::object{{"path", "/fav/" + std::to_string(i)}, {"kind", i % 2 ? "dir" : "file"}}));
    });
  for (auto& t : threads) t.join();
  auto lib = on_disk();
  EXPECT_EQ(lib.favorites.size(), static_cast<std::size_t>(kRequests));
  // The count alone would not show which state was written last. Equality with memory fails if an
  // older snapshot overwrote a newer one.
  EXPECT_EQ(lib, in_memory());
}

// ---- /_history/remove and /_history/clear ------------------------------------------------

TEST_F(Library, HistoryRemovalUsesHalfOpenIntervals) {
  auto seed = [&] {
    // Times sit on and next to both bounds, 99, 100, 199 and 200, and are deliberately not sorted,
    // so the expected lists also check that the remaining entries keep their order.
    set_history({{"/a.smm", 100}, {"/A.SMM", 150}, {"/a.smm", 199}, {"/a.smm", 200}, {"/b.smm", 120}, {"/a.smm", 99}});
  };
  struct Case {
    const char* what;
    std::string route, body;
    std::uint64_t removed;
    std::vector<std::int64_t> left;  // last_open of what stays
  };
  // In the first case 100 and 199 go, 200 stays because the end is excluded, 99 lies before the
  // start, and 150 and 120 belong to other paths. Clearing the same interval ignores paths and
  // removes 100, 150, 199 and 120. The last case spans the whole signed 64-bit range.
  const std::vector<Case> cases = {
      {"one path in [100,200), exactly", "/_history/remove", R"({"path":"/a.smm","from":100,"to":200})", 2, {150, 200, 120, 99}},
      {"the other letters' path", "/_history/remove", R"({"path":"/A.SMM","from":0,"to":1000})", 1, {100, 199, 200, 120, 99}},
      {"empty interval", "/_history/remove", R"({"path":"/a.smm","from":150,"to":150})", 0, {100, 150, 199, 200, 120, 99}},
      {"other path", "/_history/remove", R"({"path":"/c.smm","from":0,"to":1000})", 0, {100, 150, 199, 200, 120, 99}},
      {"clear [100,200)", "/_history/clear", R"({"from":100,"to":200})", 4, {200, 99}},
      {"clear nothing", "/_history/clear", R"({"from":1000,"to":2000})", 0, {100, 150, 199, 200, 120, 99}},
      {"clear all", "/_history/clear", R"({"from":-9223372036854775808,"to":9223372036854775807})", 6, {}},
  };
  for (const auto& c : cases) {
    // Cases remove entries, so the history is seeded again for each one.
    seed();
    // Deleted so that a file found afterwards must come from this request and not from the
    // previous case.
    fs::remove(s.data_file("library.json"));
    auto r = s.api("POST", c.route, c.body);
    EXPECT_EQ(json_of(r), (bj::object{{"ok", true}, {"removed", c.removed}})) << c.what << ": " << r.body;
    std::vector<std::int64_t> left;
    for (const auto& h : on_disk().history) left.push_back(h.last_open);
    EXPECT_EQ(left, c.left) << c.what;
    // Saved even when nothing was removed.
    EXPECT_TRUE(fs::exists(s.data_file("library.json"))) << c.what;
  }
}

TEST_F(Library, HistoryBodiesNeedIntegers) {
  // In turn: a missing end, a fraction, a number sent as text, a value above the signed 64-bit
  // maximum, and null.
  const char* bodies[] = {
      R"({"path":"/a","from":1})",
      R"({"path":"/a","from":1.5,"to":2})",
      R"({"path":"/a","from":"1","to":2})",
      R"({"from":1,"to":18446744073709551615})",
      R"({"path":"/a","from":1,"to":null})",
  };
  EXPECT_EQ(s.api("POST", "/_history/remove", bodies[0]).status, 422);
  EXPECT_EQ(s.api("POST", "/_history/remove", bodies[1]).status, 422);
  EXPECT_EQ(s.api("POST", "/_history/remove", bodies[2]).status, 422);
  // Clearing needs no path, so the oversized number is the only reason for this refusal.
  EXPECT_EQ(s.api("POST", "/_history/clear", bodies[3]).status, 422);
  EXPECT_EQ(s.api("POST", "/_history/remove", bodies[4]).status, 422);
  // Clearing accepts a key it does not use; removal without a path, on the next line, is refused.
  EXPECT_EQ(s.api("POST", "/_history/clear", R"({"from":1,"to":2,"path":"/ignored"})").status, 200);
  EXPECT_EQ(s.api("POST", "/_history/remove", R"({"from":1,"to":2})").status, 422);
}

TEST_F(Library, HistorySaveFailureKeepsTheRemoval) {
  set_history({{"/a.smm", 5}});
  write_text(s.work.path / "blocker", "");
  s.state().data_dir = s.work.path / "blocker";
  // The entry at 5 lies in [0,10), so it is removed from memory before the save fails, and it is
  // not put back.
  auto r = s.api("POST", "/_history/clear", R"({"from":0,"to":10})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(std::string(json_of(r).at("error").as_string()).starts_with("历史落盘失败：")) << r.body;
  EXPECT_TRUE(in_memory().history.empty());
}

TEST(SamePath, ExactHereFoldingAsciiWhereTheFileSystemFolds) {
  EXPECT_FALSE(platform::paths_ignore_case);
  EXPECT_TRUE(service::same_path("/a/B.smm", "/a/B.smm"));
  EXPECT_FALSE(service::same_path("/a/b.smm", "/a/B.smm"));
  // The third argument replaces the platform's own setting, so folding can be tested on a system
  // whose paths are exact.
  EXPECT_TRUE(service::same_path("/a/b.smm", "/A/B.SMM", true));
  // folding is ASCII only, as such file systems fold
  EXPECT_FALSE(service::same_path("/ä.smm", "/Ä.smm", true));
  // Folding changes letters only; a trailing space still makes another path.
  EXPECT_FALSE(service::same_path("/a.smm", "/a.smm ", true));
}

TEST(ParentText, FollowsPathComponents) {
  EXPECT_EQ(service::parent_text("/a/b.smm"), "/a");
  // Repeated and trailing slashes do not count as components, so these two also give "/a".
  EXPECT_EQ(service::parent_text("/a//b.smm"), "/a");
  EXPECT_EQ(service::parent_text("/a/b/"), "/a");
  EXPECT_EQ(service::parent_text("/a.smm"), "/");
  EXPECT_EQ(service::parent_text("/"), std::nullopt);
  EXPECT_EQ(service::parent_text(""), std::nullopt);
  // A bare name gives no parent rather than an empty text, so callers have one case to test for.
  EXPECT_EQ(service::parent_text("bare.smm"), std::nullopt);
  EXPECT_EQ(service::parent_text("rel/x.smm"), "rel");
}

}  // namespace
}  // namespace orbimind

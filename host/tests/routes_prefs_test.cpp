// Through real HTTP: preferences, the recent-files view and the
// hand-off to the viewer program (a fake viewer records its arguments).
#include "routes_support.hpp"
#include "service/routes_prefs.hpp"
#include "store/records.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace orbimind {
namespace {

using namespace testing;
using service::ServiceState;

// Checks the preferences and config replies over HTTP, then the launch of a viewer, for which a
// shell script stands in and writes its arguments to a log. The preference tests compare the
// reply, the memory and the file, much as the library tests do. Viewer builds on the same service
// and adds a search path under the test's control. The service replies without waiting for the
// viewer, so a test must wait for the log, and must remove it before the next launch.
struct Prefs : ::testing::Test {
  RouteService s{[](service::Router& r, ServiceState& st) {
    service::add_prefs_routes(r, st);
    service::add_viewer_route(r, st);
  }};
  // Returns the raw text, so that tests can compare the indentation and key order as well as the
  // values.
  std::string file() const { return read_text(s.data_file("prefs.json")); }
};

TEST_F(Prefs, GetAnswersTheObjectWithKeysInByteOrder) {
  // Keys are inserted out of order. Capitals sort before small letters in byte order, so "Alpha"
  // precedes "alpha", and the nested object is sorted too.
  s.state().prefs.with([](bj::object& p) {
    p["zeta"] = 1;
    p["Alpha"] = bj::object{{"y", 1}, {"x", 2}};
    p["alpha"] = "a";
  });
  auto r = s.api("GET", "/_prefs");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"Alpha":{"x":2,"y":1},"alpha":"a","zeta":1})");
}

TEST_F(Prefs, PostMergesTopLevelKeysNullRemovesAndValuesAreReplacedWhole) {
  auto post = [&](const std::string& body) { return s.api("POST", "/_prefs", body); };
  EXPECT_EQ(json_of(post(R"({"b":1})")), (bj::object{{"ok", true}}));
  EXPECT_EQ(file(), "{\n  \"b\": 1\n}");
  post(R"({"a":2})");
  EXPECT_EQ(s.api("GET", "/_prefs").body, R"({"a":2,"b":1})");
  EXPECT_EQ(file(), "{\n  \"a\": 2,\n  \"b\": 1\n}");

  post(R"({"sidebar":{"width":280,"open":true,"tabs":[1,2]}})");
  // The new value replaces the whole sidebar object, so open and tabs disappear; only top-level
  // keys are merged.
  post(R"({"sidebar":{"width":300}})");
  EXPECT_EQ(s.api("GET", "/_prefs").body, R"({"a":2,"b":1,"sidebar":{"width":300}})");

  // null removes; a key that is not there is no error, and the file is rewritten.
  fs::remove(s.data_file("prefs.json"));
  // null deletes only at the top level: b goes and theme was never there, while the null inside
  // nested is stored as a value.
  EXPECT_EQ(json_of(post(R"({"theme":null,"b":null,"nested":{"keep":null}})")), (bj::object{{"ok", true}}));
  EXPECT_EQ(s.api("GET", "/_prefs").body, R"({"a":2,"nested":{"keep":null},"sidebar":{"width":300}})");
  EXPECT_EQ(file(), "{\n  \"a\": 2,\n  \"nested\": {\n    \"keep\": null\n  },\n  \"sidebar\": {\n    \"width\": 300\n  }\n}");

  // An empty object rewrites the file unchanged.
  const std::string before = file();
  fs::remove(s.data_file("prefs.json"));
  EXPECT_EQ(json_of(post("{}")), (bj::object{{"ok", true}}));
  EXPECT_EQ(file(), before);
  // No temporary file may be left next to the saved one.
  EXPECT_FALSE(fs::exists(s.data_file("prefs.json.tmp")));
}

TEST_F(Prefs, PostRefusesJsonThatIsNotAnObject) {
  // Each of these is valid JSON, so it gets past parsing and is refused for not being an object.
  for (const char* body : {"[]", "\"text\"", "3", "true", "false", "null"}) {
    EXPECT_TRUE(is_error(s.api("POST", "/_prefs", body), 400, "偏好必须是 JSON 对象")) << body;
  }
  EXPECT_FALSE(fs::exists(s.data_file("prefs.json")));
  auto bad = s.api("POST", "/_prefs", "{\"a\":");
  EXPECT_EQ(bad.status, 400);
  // Broken JSON also gives 400, but without the "error" field that marks the refusals above.
  EXPECT_EQ(bad.body.find("\"error\""), std::string::npos);
  // Three mebibytes of text exceed the body limit, which is answered with 413 instead of 400.
  EXPECT_EQ(s.api("POST", "/_prefs", "{\"big\":\"" + std::string(3 * 1024 * 1024, 'x') + "\"}").status, 413);
}

TEST_F(Prefs, PostWriteFailureKeepsTheChangeInMemory) {
  write_text(s.work.path / "blocker", "");
  s.state().data_dir = s.work.path / "blocker";
  auto r = s.api("POST", "/_prefs", R"({"k":"v"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(std::string(json_of(r).at("error").as_string()).starts_with("偏好保存失败：")) << r.body;
  // The value can still be read although its save failed, so memory is changed first and not
  // rolled back.
  EXPECT_EQ(s.api("GET", "/_prefs").body, R"({"k":"v"})");
}

TEST_F(Prefs, ParallelSavesAllReachTheFile) {
  constexpr int kRequests = 48;
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i)
    threads.emplace_back([&, i] {
      char key[8];
      // Two digits give k00 to k47, one key per request, so no request can replace another's
      // value.
      std::snprintf(key, sizeof key, "k%02d", i);
      s.api("POST", "/_prefs", json::compact(bj::object{{key, i}}));
    });
  for (auto& t : threads) t.join();
  auto disk = store::load_prefs(s.data.path);
  // Saving an older snapshot over a newer one would lose keys here, even though every request had
  // succeeded.
  EXPECT_EQ(disk.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%02d", i);
    // Indexing an object adds a null for a missing key, so a lost key shows up as a mismatch with
    // i.
    EXPECT_EQ(disk[key], bj::value(i)) << key;
  }
  EXPECT_EQ(json_of(s.api("GET", "/_prefs")), bj::value(disk));
}

TEST_F(Prefs, ConfigListsTheRecentFiles) {
  EXPECT_EQ(s.api("GET", "/_config").body, R"({"recent_files":[]})");
  s.state().config.with([](store::AppConfig& c) {
    c.recent_files = {"/b.smm", "/a.md"};
    c.last_file = "/b.smm";
    c.usage_count = 9;
  });
  // Only the list is reported, in its stored order; last_file and usage_count stay out of the
  // reply.
  EXPECT_EQ(s.api("GET", "/_config").body, R"({"recent_files":["/b.smm","/a.md"]})");
}

// ---- /_zevo-locate -------------------------------------------------------------------

// A viewer that writes its arguments, one a line, to `log`.
void fake_viewer(const fs::path& program, const fs::path& log) {
  // The script writes to a .part file and renames it at the end, so the log appears only once it
  // is complete and a polling test cannot read half of it. $0 comes first to show which program
  // was started.
  write_text(program, "#!/bin/sh\n: > '" + log.string() + ".part'\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                          log.string() + ".part'; done\nmv '" + log.string() + ".part' '" + log.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
}

// The viewer's arguments once it has run (program path first).
std::vector<std::string> argv_of(const fs::path& log) {
  // Waits up to 200 times 25 ms, five seconds in all, because the reply can arrive before the
  // script has run.
  for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::vector<std::string> lines;
  std::string text = read_text(log), line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // Removed so that the next wait ends only when a new launch has written its own log.
  fs::remove(log);
  return lines;
}

struct Viewer : Prefs {
  TempDir bin;
  // Members are initialised in the order they are declared, so bin has to stay above log.
  fs::path log = bin.path / "argv.log";
  fs::path doc = s.work.path / "notes.md";
  std::optional<ScopedEnv> path_env;

  void SetUp() override {
    write_text(doc, "# notes\n");
    // The first entry does not exist, so the search has to pass over it to reach bin. The system
    // folders stay on the path because the scripts use mv and sleep.
    path_env.emplace("PATH", (bin.path / "empty").string() + ":" + bin.path.string() + ":/usr/bin:/bin");
    // A viewer that cannot start exits while glibc's posix_spawn has every
    // signal blocked, so its SIGCHLD is not discarded but delivered to some
    // other thread, interrupting a blocking call there. The service's threads
    // retry; this test's client does not, so the signal is kept off it.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    // This changes the mask of the calling thread only and keeps the old one for TearDown.
    pthread_sigmask(SIG_BLOCK, &chld, &saved_mask);
  }
  // GoogleTest runs the tests on one thread, so without this SIGCHLD would stay blocked for the
  // tests that follow.
  void TearDown() override { pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr); }
  sigset_t saved_mask{};
  Reply locate(const std::string& query) { return s.api("GET", "/_zevo-locate" + query); }
  std::string q(const fs::path& p) { return "?path=" + url_encode(p.string()); }
};

TEST_F(Viewer, PathChecksComeFirst) {
  // A viewer is installed, so none of the refusals below can be due to a missing program.
  fake_viewer(bin.path / "tarvel", log);
  write_text(s.work.path / "relative.md", "");
  fs::create_directories(s.work.path / "folder.md");
  EXPECT_TRUE(is_error(locate(""), 400, "缺少 path"));
  EXPECT_TRUE(is_error(locate("?line=3"), 400, "缺少 path"));
  // An empty path counts as given but not found, which has another message than a path left out.
  EXPECT_TRUE(is_error(locate("?path="), 400, "文件不存在"));
  EXPECT_TRUE(is_error(locate("?path=relative.md"), 400, "文件不存在"));
  EXPECT_TRUE(is_error(locate(q(s.work.path / "missing.md")), 400, "文件不存在"));
  EXPECT_TRUE(is_error(locate(q(s.work.path / "folder.md")), 400, "文件不存在"));
  // %00 decodes to a zero byte. Passed on as a C string, the path would end there and name the
  // existing notes.md, so it must be refused.
  EXPECT_TRUE(is_error(locate(q(doc) + "%00.md"), 400, "文件不存在"));
  // A link to a regular file is followed; the type of document is not checked.
  fs::create_symlink(doc, s.work.path / "link.txt");
  EXPECT_EQ(json_of(locate(q(s.work.path / "link.txt"))), (bj::object{{"ok", true}}));
  // The viewer receives the link's own path, not the path of its target.
  EXPECT_EQ(argv_of(log), (std::vector<std::string>{(bin.path / "tarvel").string(), (s.work.path / "link.txt").string()}));
}

TEST_F(Viewer, LineRuleDecidesTheLocateArguments) {
  fake_viewer(bin.path / "tarvel", log);
  const std::string program = (bin.path / "tarvel").string();
  struct Case {
    std::string line;  // query suffix
    std::vector<std::string> extra;
  };
  // A line that is not accepted does not fail the request: the viewer still opens the document,
  // just without --locate. The largest unsigned 32-bit value is accepted and one more is not. 007
  // arrives as 7 because the parsed number is passed on, not the text. %2B is an encoded plus
  // sign.
  const std::vector<Case> cases = {
      {"&line=12", {"--locate", "12"}},
      {"&line=%2B7", {"--locate", "7"}},
      {"&line=0", {"--locate", "0"}},
      {"&line=007", {"--locate", "7"}},
      {"&line=4294967295", {"--locate", "4294967295"}},
      {"&line=4294967296", {}},
      {"&line=-3", {}},
      {"&line=", {}},
      {"&line=abc", {}},
      {"&line=1.5", {}},
      {"&line=%2B", {}},
      {"&line=%2B%2B1", {}},
      {"&line=%201", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto r = locate(q(doc) + c.line);
    ASSERT_EQ(json_of(r), (bj::object{{"ok", true}})) << c.line << ": " << r.body;
    std::vector<std::string> expected{program, doc.string()};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(argv_of(log), expected) << c.line;
  }
}

TEST(LineNumbers, DecimalOptionallySigned) {
  EXPECT_EQ(service::parse_line("12"), 12u);
  EXPECT_EQ(service::parse_line("+12"), 12u);
  EXPECT_EQ(service::parse_line("4294967295"), 4294967295u);
  // A number too large for the type gives no value; it neither wraps around nor stops at the
  // maximum.
  EXPECT_EQ(service::parse_line("99999999999999999999"), std::nullopt);
  EXPECT_EQ(service::parse_line("-1"), std::nullopt);
  EXPECT_EQ(service::parse_line(" 1"), std::nullopt);
  // The whole text must be a number, so even a trailing space rejects it.
  EXPECT_EQ(service::parse_line("1 "), std::nullopt);
  EXPECT_EQ(service::parse_line("+"), std::nullopt);
  EXPECT_EQ(service::parse_line(""), std::nullopt);
}

TEST_F(Viewer, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  fake_viewer(bin.path / "tarvel", log);
  // The name holds spaces, quotes, a wildcard and a command substitution. A shell would split it
  // or run the command and create "pwned"; passed directly, it stays one argument.
  fs::path odd = s.work.path / "a b; $(touch pwned) 'q' \"d\" *.md";
  write_text(odd, "");
  auto r = locate(q(odd) + "&line=3");
  EXPECT_EQ(json_of(r), (bj::object{{"ok", true}}));
  EXPECT_EQ(argv_of(log), (std::vector<std::string>{(bin.path / "tarvel").string(), odd.string(), "--locate", "3"}));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_FALSE(fs::exists(s.work.path / "pwned"));
}

TEST_F(Viewer, CandidatesInOrderZevoPathReadAfreshThenPath) {
  fs::path zevo = bin.path / "zevo", tarvel = bin.path / "tarvel", custom = s.work.path / "my viewer";
  fake_viewer(zevo, log);
  EXPECT_EQ(json_of(locate(q(doc))), (bj::object{{"ok", true}}));
  EXPECT_EQ(argv_of(log).at(0), zevo.string());

  fake_viewer(tarvel, log);  // tarvel before zevo within a PATH entry
  locate(q(doc));
  EXPECT_EQ(argv_of(log).at(0), tarvel.string());

  // zevoPath from prefs.json on disk, not the in-memory preferences.
  fake_viewer(custom, log);
  // Memory names a viewer that does not exist. If it were consulted instead of the file, the
  // search would fall back to tarvel and the check below would fail.
  s.state().prefs.with([&](bj::object& p) { p["zevoPath"] = "/in/memory/only"; });
  write_text(s.data_file("prefs.json"), json::compact(bj::object{{"zevoPath", custom.string()}}));
  locate(q(doc));
  EXPECT_EQ(argv_of(log).at(0), custom.string());

  // Not a text, or no such file: passed over.
  write_text(s.data_file("prefs.json"), R"({"zevoPath":42})");
  locate(q(doc));
  EXPECT_EQ(argv_of(log).at(0), tarvel.string());
  write_text(s.data_file("prefs.json"), R"({"zevoPath":"/no/such/viewer"})");
  locate(q(doc));
  EXPECT_EQ(argv_of(log).at(0), tarvel.string());
  // A folder is not a program either.
  fs::remove(tarvel);
  // A folder now has the preferred name, so the search must go on to zevo in the same PATH entry.
  fs::create_directories(tarvel);
  locate(q(doc));
  EXPECT_EQ(argv_of(log).at(0), zevo.string());
}

TEST_F(Viewer, NotFoundAndStartFailureReplies) {
  auto r = locate(q(doc));
  // A failed launch is still a 200; the ok and notFound fields carry the outcome.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json_of(r), (bj::object{{"ok", false},
                                    {"error", "未找到 Tarvel，可安装后重试或在 prefs.json 设置 zevoPath"},
                                    {"notFound", true}}));
  {
    ScopedEnv no_path("PATH", std::nullopt);
    EXPECT_EQ(json_of(locate(q(doc))).at("notFound"), true);
  }
  // A regular file that cannot be executed is found, and fails to start.
  write_text(bin.path / "tarvel", "not a program");
  // Without the execute bit the file still counts as found, so the error comes from starting it
  // and notFound is false.
  fs::permissions(bin.path / "tarvel", fs::perms::owner_read | fs::perms::owner_write);
  r = locate(q(doc));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json_of(r), (bj::object{{"ok", false},
                                    {"error", "Tarvel 启动失败: Permission denied (os error 13)"},
                                    {"notFound", false}}));
}

TEST_F(Viewer, TheHostDoesNotWaitForTheViewer) {
  const fs::path started = bin.path / "started";
  // The script marks its start and then sleeps for three seconds. A reply in under two seconds
  // shows that the service did not wait for it to end.
  write_text(bin.path / "tarvel", "#!/bin/sh\n: > '" + started.string() + "'\nexec sleep 3\n");
  fs::permissions(bin.path / "tarvel", fs::perms::owner_all);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(json_of(locate(q(doc))), (bj::object{{"ok", true}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The reply does not prove that the script has already run, so the marker is polled for.
  for (int i = 0; i < 200 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(fs::exists(started));
}

}  // namespace
}  // namespace orbimind

// Through real HTTP: listing a folder, the volumes, and creating
// files and folders.
#include "platform/linux_facts.hpp"
#include "routes_support.hpp"
#include "service/routes_files.hpp"

#include <orbimind/text.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace orbimind {
namespace {

using namespace testing;
using service::ServiceState;

// Every test in this fixture talks to its own service over HTTP, with two temporary folders
// standing where the mounted volumes would be looked up, so `/_drives` results do not depend on
// the machine. The helpers send the requests and unpack the replies. Error cases call `s.api`
// directly, because `list` expects a 200.
struct Files : ::testing::Test {
  TempDir volumes_a, volumes_b;
  // Must stay declared after the two volume folders: members are built in declaration order, and
  // the callback reads their paths through `this`.
  RouteService s{[this](service::Router& r, ServiceState& st) {
    service::add_file_routes(r, st, std::vector<fs::path>{volumes_a.path, volumes_b.path});
  }};

  // Expected paths go through this because the service replies with resolved paths, and the
  // temporary folder may itself lie behind a link. It throws if the path does not exist, so create
  // the entry first.
  std::string canonical(const fs::path& p) const { return fs::canonical(p).string(); }
  // An empty `dir` leaves the query out altogether, which is a different request from `?dir=`. The
  // status check is an EXPECT because ASSERT cannot be used in a function that returns a value, so
  // a failed reply is still parsed.
  bj::value list(const std::string& dir) {
    auto r = s.api("GET", "/_files" + (dir.empty() ? std::string() : "?dir=" + url_encode(dir)));
    EXPECT_EQ(r.status, 200) << r.body;
    return json_of(r);
  }
  // Keeps the order of the reply, so comparing the result also checks the sorting.
  static std::vector<std::string> names(const bj::value& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing.at("entries").as_array()) out.emplace_back(e.at("name").as_string());
    return out;
  }
  // Sends the strings untouched inside JSON, so names with quotes, tabs or NUL bytes reach the
  // service's own validation.
  Reply create(const std::string& dir, const std::string& name, const std::string& kind) {
    return s.api("POST", "/_fscreate", json::compact(bj::object{{"dir", dir}, {"name", name}, {"kind", kind}}));
  }
};

// ---- /_files ---------------------------------------------------------------------

TEST_F(Files, ListsFoldersFirstThenMapFilesSkippingHiddenAndBuildNames) {
  fs::path d = s.work.path / "list";
  // "Target" and "NODE_MODULES" are here to show that build names are skipped whatever their case.
  for (const char* folder : {".git", "node_modules", "Zeta", "Target", "NODE_MODULES", "__pycache__", "alpha"})
    fs::create_directories(d / folder);
  // "target.smm" must survive, since a build name only counts when it is the whole name.
  // ".hidden.smm" is dropped despite its good ending, and "c.json" is not listed although
  // `/_fscreate` can make a .json file.
  for (const char* file : {"notes.TXT", "Map.SMM", "b.smm", "A.smm", "photo.png", "target.smm", ".hidden.smm",
                           "plain", "x.xmind", "y.mm", "z.md", "c.json", "TARGET"})
    write_text(d / file, "x");
  auto v = list(d.string());
  // "alpha" comes before "Zeta" only because case is ignored; by plain bytes "Z" (0x5a) would
  // precede "a" (0x61).
  EXPECT_EQ(names(v), (std::vector<std::string>{"alpha", "Zeta", "A.smm", "b.smm", "Map.SMM", "notes.TXT",
                                                "target.smm", "x.xmind", "y.mm", "z.md"}));
  const std::string dir = canonical(d);
  EXPECT_EQ(v.at("dir"), bj::value(dir));
  // With no document open the field is still present, as an empty string.
  EXPECT_EQ(v.at("current_path"), "");
  const auto& first = v.at("entries").as_array().at(0).as_object();
  // Comparing whole objects also catches an extra field, but it ignores the order of the keys,
  // hence the check on the raw text below.
  EXPECT_EQ(first, (bj::object{{"name", "alpha"}, {"path", dir + "/alpha"}, {"is_dir", true}}));
  const auto& file = v.at("entries").as_array().at(2).as_object();
  EXPECT_EQ(file, (bj::object{{"name", "A.smm"}, {"path", dir + "/A.smm"}, {"is_dir", false}}));
  // Entries are written name, path, is_dir.
  auto raw = s.api("GET", "/_files?dir=" + url_encode(d.string())).body;
  EXPECT_NE(raw.find(R"({"name":"alpha","path":")"), std::string::npos) << raw;
}

TEST_F(Files, AProjectFolderListsItsFolderThenItsMapsInNameOrder) {
  fs::path d = s.work.path / "example";
  fs::create_directories(d / ".git");
  fs::create_directories(d / "node_modules");
  fs::create_directories(d / "Zeta");
  // The files are empty, so this also shows that listing goes by name and not by content.
  for (const char* f : {"notes.TXT", "Map.SMM", "b.smm", "A.smm", "photo.png"}) write_text(d / f, "");
  EXPECT_EQ(names(list(d.string())), (std::vector<std::string>{"Zeta", "A.smm", "b.smm", "Map.SMM", "notes.TXT"}));
}

TEST_F(Files, SortingIsByLowerCasedNameAndStableForEqualKeys) {
  fs::path d = s.work.path / "sort";
  // The folder is not created first: `write_text` makes missing parents, which several tests here
  // rely on.
  for (const char* f : {"b.md", "B.md", "a.md", "Ä.md", "ä2.md", "_x.md", "Z.md"}) write_text(d / f, "");
  auto got = names(list(d.string()));
  // An ASSERT, because the lines below index up to 6 and would read past the end of a shorter
  // list.
  ASSERT_EQ(got.size(), 7u);
  // "_" (0x5f) sorts before letters; "b.md" and "B.md" are equal keys and keep
  // the system's order, so only their neighbours are checked.
  EXPECT_EQ(got[0], "_x.md");
  EXPECT_EQ(got[1], "a.md");
  EXPECT_TRUE((got[2] == "b.md" && got[3] == "B.md") || (got[2] == "B.md" && got[3] == "b.md"));
  // Compared as "z" (0x7a), so it follows "b". Without lower-casing, "Z" (0x5a) would come even
  // before "_" (0x5f).
  EXPECT_EQ(got[4], "Z.md");
  // Ä lower-cases to ä, so the two sort by what follows: "ä.md" < "ä2.md".
  EXPECT_EQ(got[5], "Ä.md");
  // "." is 0x2e and "2" is 0x32. Both names come after "Z.md" because "ä" starts with the byte
  // 0xc3 in UTF-8, above all ASCII letters.
  EXPECT_EQ(got[6], "ä2.md");
}

TEST_F(Files, LinksAreFollowedForFoldersAndBrokenLinksAreFiles) {
  fs::path d = s.work.path / "links";
  fs::create_directories(d / "real");
  write_text(d / "doc.smm", "x");
  fs::create_directory_symlink(d / "real", d / "folder-link");
  fs::create_symlink(d / "doc.smm", d / "file-link.smm");
  fs::create_symlink(d / "gone", d / "broken.md");
  // A broken link counts as a file, so its own name decides: "broken.md" is listed and this one,
  // having no known ending, is not.
  fs::create_symlink(d / "gone", d / "broken-no-ending");
  auto v = list(d.string());
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : v.at("entries").as_array())
    got.emplace_back(std::string(e.at("name").as_string()), e.at("is_dir").as_bool());
  // "folder-link" sorts among the folders because its target is one, yet it keeps the name of the
  // link.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"folder-link", true}, {"real", true}, {"broken.md", false}, {"doc.smm", false},
                     {"file-link.smm", false}}));
}

TEST_F(Files, FolderThroughALinkReportsTheTarget) {
  fs::create_directories(s.work.path / "target-dir");
  write_text(s.work.path / "target-dir/m.smm", "");
  fs::create_directory_symlink(s.work.path / "target-dir", s.work.path / "via");
  auto v = list((s.work.path / "via").string());
  const std::string target = canonical(s.work.path / "target-dir");
  EXPECT_EQ(v.at("dir"), bj::value(target));
  // Entry paths are built on the resolved folder, so they do not contain "via".
  EXPECT_EQ(v.at("entries").as_array().at(0).at("path"), bj::value(target + "/m.smm"));
  // "." and ".." segments are resolved too.
  EXPECT_EQ(list((s.work.path / "target-dir/../via/.").string()).at("dir"), bj::value(target));
}

TEST_F(Files, FolderChoiceFallsBackFromDirToDocumentToHome) {
  write_text(s.home.path / "home.smm", "");
  write_text(s.work.path / "docs/open.smm", "");
  // No dir, no document: HOME.
  auto v = list("");
  EXPECT_EQ(v.at("dir"), bj::value(canonical(s.home.path)));
  EXPECT_EQ(names(v), std::vector<std::string>{"home.smm"});
  // An empty dir counts as none.
  EXPECT_EQ(json_of(s.api("GET", "/_files?dir=")).at("dir"), bj::value(canonical(s.home.path)));
  // With a current document: its folder, and its resolved path.
  s.state().current_path.with([&](auto& c) { c = (s.work.path / "docs/./open.smm").string(); });
  v = list("");
  EXPECT_EQ(v.at("dir"), bj::value(canonical(s.work.path / "docs")));
  EXPECT_EQ(v.at("current_path"), bj::value(canonical(s.work.path / "docs/open.smm")));
  // A dir given wins over the document; current_path is still reported.
  v = list(s.home.path.string());
  EXPECT_EQ(v.at("dir"), bj::value(canonical(s.home.path)));
  EXPECT_EQ(v.at("current_path"), bj::value(canonical(s.work.path / "docs/open.smm")));
  // A document that no longer resolves has an empty current_path.
  s.state().current_path.with([&](auto& c) { c = (s.work.path / "gone/x.smm").string(); });
  // The document's folder is gone, and the request fails instead of falling further back to HOME.
  EXPECT_TRUE(is_error(s.api("GET", "/_files"), 404, "目录不存在"));
  EXPECT_EQ(list(s.home.path.string()).at("current_path"), "");
}

TEST_F(Files, HomeUnsetFallsBackToTheWorkingDirectory) {
  ScopedEnv no_home("HOME", std::nullopt);
  // Needs no `canonical`, since the system reports the working directory with links already
  // resolved.
  EXPECT_EQ(list("").at("dir"), bj::value(fs::current_path().string()));
  // HOME set to an empty string has to behave like HOME not set at all.
  ScopedEnv empty_home("HOME", "");
  EXPECT_EQ(list("").at("dir"), bj::value(fs::current_path().string()));
}

TEST_F(Files, MissingFoldersFilesAndUnreadableFolders) {
  write_text(s.work.path / "file.smm", "");
  // A path that exists but is a file gives the same 404 as a path that does not exist.
  EXPECT_TRUE(is_error(s.api("GET", "/_files?dir=" + url_encode((s.work.path / "file.smm").string())), 404, "目录不存在"));
  EXPECT_TRUE(is_error(s.api("GET", "/_files?dir=" + url_encode((s.work.path / "nope").string())), 404, "目录不存在"));
  fs::create_directories(s.work.path / "locked");
  write_text(s.work.path / "locked/in.smm", "");
  fs::permissions(s.work.path / "locked", fs::perms::none);
  // Root can read the folder whatever its permission bits say, so the check would fail there.
  if (::geteuid() != 0) {
    auto v = list((s.work.path / "locked").string());
    // An unreadable folder is a 200 with no entries, not an error; `list` has already checked the
    // status.
    EXPECT_TRUE(v.at("entries").as_array().empty());
  }
  // Without this, a user other than root could not delete the file inside when cleaning up.
  fs::permissions(s.work.path / "locked", fs::perms::owner_all);
  // Encoded characters and "+" as a space.
  fs::create_directories(s.work.path / "a b+c");
  write_text(s.work.path / "a b+c/中.md", "");
  auto r = s.api("GET", "/_files?dir=" + url_encode((s.work.path / "a b+c").string()));
  EXPECT_EQ(names(json_of(r)), std::vector<std::string>{"中.md"});
  // Encoded by hand: "+" becomes a space and "%2B" a plus sign, so "a+b%2Bc" names the folder "a
  // b+c".
  r = s.api("GET", "/_files?dir=" + (s.work.path / "a+b%2Bc").string());
  EXPECT_EQ(json_of(r).at("dir"), bj::value(canonical(s.work.path / "a b+c")));
  // The byte 0xff never occurs in valid UTF-8, so the query itself is refused with 400 instead of
  // a 404 for the folder.
  EXPECT_EQ(s.api("GET", "/_files?dir=%ff").status, 400);
  // A NUL byte ends no name early: "<work>%00/x" is not <work>.
  EXPECT_TRUE(is_error(s.api("GET", "/_files?dir=" + url_encode(s.work.path.string()) + "%00/x"), 404, "目录不存在"));
  // The NUL is added as a one-character string because a literal "\0/x" would stop at it. Were the
  // path cut there, "new" would be created in the work folder, which the next line rules out.
  EXPECT_TRUE(is_error(create(s.work.path.string() + std::string(1, '\0') + "/x", "new", "dir"), 404, "目录不存在"));
  EXPECT_FALSE(fs::exists(s.work.path / "new"));
}

// ---- /_drives ----------------------------------------------------------------------

TEST_F(Files, DrivesStartWithTheRootAndListMountedFoldersOnce) {
  auto root_only = json_of(s.api("GET", "/_drives"));
  // Both volume folders exist but are empty, so only the root entry is left.
  EXPECT_EQ(root_only, (bj::object{{"entries", bj::array{bj::object{{"name", "文件系统"}, {"path", "/"}, {"is_dir", true}}}}}));

  fs::create_directories(volumes_a.path / "USB");
  fs::create_directories(volumes_b.path / "Backup");
  fs::create_directories(volumes_b.path / "alpha");
  write_text(volumes_a.path / "not-a-volume", "");
  // Resolves to "/", which is already in the list, so it must not add a second entry. "USB-again"
  // below does the same for a volume found in the other folder.
  fs::create_directory_symlink("/", volumes_a.path / "root-link");
  fs::create_directory_symlink(volumes_a.path / "USB", volumes_b.path / "USB-again");
  fs::create_symlink(volumes_a.path / "gone", volumes_b.path / "broken");
  auto v = json_of(s.api("GET", "/_drives"));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : v.at("entries").as_array()) {
    EXPECT_EQ(e.at("is_dir"), true);
    got.emplace_back(std::string(e.at("name").as_string()), std::string(e.at("path").as_string()));
  }
  // After the root, entries from both folders are merged and sorted by name. Case counts here,
  // unlike in `/_files`: "B" (0x42), "U" (0x55), "a" (0x61).
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"文件系统", "/"},
                     {"Backup", canonical(volumes_b.path / "Backup")},
                     {"USB", canonical(volumes_a.path / "USB")},
                     {"alpha", canonical(volumes_b.path / "alpha")}}));
}

TEST(DriveFolders, AreTheUsersMediaFoldersAndMnt) {
  ScopedEnv user("USER", "someone");
  // The order matters to this comparison, and the first two paths follow USER.
  EXPECT_EQ(platform::volume_folders(),
            (std::vector<fs::path>{"/media/someone", "/run/media/someone", "/mnt"}));
}

// ---- /_fscreate ----------------------------------------------------------------------

TEST_F(Files, NameValidation) {
  const std::string dir = s.work.path.string();
  // One name exactly at the limit of 200 bytes and one just past it.
  const std::string b200(200, 'n'), b201(201, 'n');
  struct Case {
    std::string name;
    bool accepted;
  };
  // Names are trimmed before they are checked, so "  .hidden  " is refused and "trailing space "
  // passes. Device names are refused in any case and with any ending, as "con.txt" shows, while
  // "COM0", "COM10" and "LPT" are ordinary names. The limit counts bytes: 66 + 3 + 131 makes 200,
  // though that is only 198 characters.
  const std::vector<Case> cases = {
      {"", false},
      {"   ", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"  .hidden  ", false},
      {"ends.", false},
      {"has:colon", false},
      {"a/b", false},
      {"a\\b", false},
      {"q?", false},
      {"s*", false},
      {"l<", false},
      {"g>", false},
      {"p|", false},
      {"quote\"", false},
      {"tab\there", false},
      {"nl\nx", false},
      {"con.txt", false},
      {"CON", false},
      {"Prn.md", false},
      {"aux", false},
      {"nul.smm", false},
      {"LPT1", false},
      {"com9.md", false},
      {"COM0", true},
      {"COM10", true},
      {"LPT", true},
      {"console", true},
      {"trailing space ", true},
      {"\u3000全角空格\u3000", true},
      {b200, true},
      {b201, false},
      {std::string(66, 'x') + "中" + std::string(131, 'y'), true},   // 200 bytes
      {std::string(66, 'x') + "中" + std::string(132, 'y'), false},  // 201 bytes
  };
  // All cases share one folder, so accepted names must still differ after trimming; a repeated one
  // would get 409 instead of 200.
  for (const auto& c : cases) {
    auto r = create(dir, c.name, "dir");
    if (c.accepted) EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
    else EXPECT_TRUE(is_error(r, 400, "名字不合法")) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(s.work.path / "trailing space"));
  EXPECT_TRUE(fs::is_directory(s.work.path / "全角空格"));
  EXPECT_TRUE(fs::is_directory(s.work.path / b200));
  // The kind is part of the validation, and comes before the folder check.
  EXPECT_TRUE(is_error(create("/no/such/folder", "ok", "folder"), 400, "名字不合法"));
  // The kind is matched with its case, so "File" is not "file".
  EXPECT_TRUE(is_error(create(dir, "ok", "File"), 400, "名字不合法"));
  // A missing field or one of the wrong type is a 422, whereas a well-formed body with a bad value
  // is a 400.
  EXPECT_EQ(s.api("POST", "/_fscreate", R"({"dir":"/tmp","name":"x"})").status, 422);
  EXPECT_EQ(s.api("POST", "/_fscreate", R"({"dir":"/tmp","name":1,"kind":"dir"})").status, 422);
}

TEST(EntryNames, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim_unicode(" \t\u00a0a b\u2003\n"), "a b");
  EXPECT_EQ(text::trim_unicode("\u3000"), "");
  EXPECT_EQ(text::trim_unicode("中"), "中");
}

TEST_F(Files, NewFilesTakeTheirEndingAndTemplate) {
  const std::string dir = s.work.path.string();
  struct Case {
    std::string name;
    std::string file;     // created file name
    std::string content;  // exact bytes
  };
  // Two-space indentation and no newline at the end; the .mm template does end with one.
  const std::string plan_map = "{\n  \"data\": {\n    \"text\": \"plan\"\n  },\n  \"children\": []\n}";
  // A known ending is kept as typed, case included; otherwise ".smm" is added. The text in the map
  // is the typed name without its last ending, taken before ".smm" is added: "a.b" becomes the
  // file "a.b.smm" with the text "a".
  const std::vector<Case> cases = {
      {"plan", "plan.smm", plan_map},
      {"  idea  ", "idea.smm", "{\n  \"data\": {\n    \"text\": \"idea\"\n  },\n  \"children\": []\n}"},
      {"a.b", "a.b.smm", "{\n  \"data\": {\n    \"text\": \"a\"\n  },\n  \"children\": []\n}"},
      {"data.JSON", "data.JSON", "{\n  \"data\": {\n    \"text\": \"data\"\n  },\n  \"children\": []\n}"},
      {"idea.MD", "idea.MD", ""},
      {"list.txt", "list.txt", ""},
      {"a&b.mm", "a&b.mm", "<map version=\"1.0.1\">\n  <node TEXT=\"a&amp;b\"/>\n</map>\n"},
      {"x<y>'z'.mm", "x<y>'z'.mm", ""},  // refused: < and > are not allowed
      {"中文.smm", "中文.smm", "{\n  \"data\": {\n    \"text\": \"中文\"\n  },\n  \"children\": []\n}"},
      {"report.docx", "report.docx.smm", "{\n  \"data\": {\n    \"text\": \"report\"\n  },\n  \"children\": []\n}"},
  };
  for (const auto& c : cases) {
    auto r = create(dir, c.name, "file");
    if (c.name.find('<') != std::string::npos) {
      EXPECT_TRUE(is_error(r, 400, "名字不合法"));
      continue;
    }
    // Stops here on failure, since an error reply has no file to read back.
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    const std::string path = canonical(s.work.path) + "/" + c.file;
    EXPECT_EQ(json_of(r), (bj::object{{"path", path}})) << c.name;
    EXPECT_EQ(read_text(path), c.content) << c.name;
  }
  // Existing .xmind files are listed by `/_files`, but new ones are refused, whatever the case of
  // the ending.
  EXPECT_TRUE(is_error(create(dir, "x.xmind", "file"), 400, "不能新建 .xmind 文件"));
  EXPECT_TRUE(is_error(create(dir, "X.XMIND", "file"), 400, "不能新建 .xmind 文件"));
  // A folder may be called anything valid, endings included.
  EXPECT_EQ(create(dir, "box.xmind", "dir").status, 200);
  EXPECT_TRUE(fs::is_directory(s.work.path / "box.xmind"));
}

TEST(Templates, EscapeTheStem) {
  // Called directly because name validation refuses "<", ">" and quotes, so a request could not
  // bring them this far. "&" must not be escaped after the others, or "&lt;" would turn into
  // "&amp;lt;".
  EXPECT_EQ(service::freemind_template("<\"&>"), "<map version=\"1.0.1\">\n  <node TEXT=\"&lt;&quot;&amp;&gt;\"/>\n</map>\n");
  EXPECT_EQ(service::map_template("a\"b"), "{\n  \"data\": {\n    \"text\": \"a\\\"b\"\n  },\n  \"children\": []\n}");
}

TEST_F(Files, CreationNeverOverwritesNorCreatesParents) {
  const std::string dir = s.work.path.string();
  write_text(s.work.path / "keep.smm", "mine");
  fs::create_directories(s.work.path / "keepdir");
  // A check that follows links would find nothing here, and writing would then create "nowhere"
  // through the link. The link itself has to count as an existing entry.
  fs::create_symlink(s.work.path / "nowhere", s.work.path / "dangling.smm");
  EXPECT_TRUE(is_error(create(dir, "keep.smm", "file"), 409, "同名条目已存在"));
  EXPECT_TRUE(is_error(create(dir, "keep", "file"), 409, "同名条目已存在"));  // becomes keep.smm
  // A file blocks a folder of the same name too.
  EXPECT_TRUE(is_error(create(dir, "keep.smm", "dir"), 409, "同名条目已存在"));
  EXPECT_TRUE(is_error(create(dir, "keepdir", "dir"), 409, "同名条目已存在"));
  EXPECT_TRUE(is_error(create(dir, "dangling.smm", "file"), 409, "同名条目已存在"));
  EXPECT_EQ(read_text(s.work.path / "keep.smm"), "mine");
  EXPECT_FALSE(fs::exists(s.work.path / "nowhere"));

  EXPECT_TRUE(is_error(create(dir + "/missing/deeper", "x", "dir"), 404, "目录不存在"));
  // The parent is a file, which is reported like a missing folder.
  EXPECT_TRUE(is_error(create(dir + "/keep.smm", "x", "file"), 404, "目录不存在"));
  EXPECT_FALSE(fs::exists(s.work.path / "missing"));

  // Created in the resolved folder when it is reached through a link.
  fs::create_directory_symlink(s.work.path / "keepdir", s.work.path / "alias");
  auto r = create(dir + "/alias", "inside", "dir");
  EXPECT_EQ(json_of(r), (bj::object{{"path", canonical(s.work.path / "keepdir") + "/inside"}}));

  if (::geteuid() != 0) {
    // Reading and entering stay allowed, so the folder is still found and only the creation itself
    // fails. That makes it a 500 carrying the system's message, not a 404.
    fs::permissions(s.work.path / "keepdir", fs::perms::owner_read | fs::perms::owner_exec);
    r = create(dir + "/keepdir", "denied", "file");
    EXPECT_TRUE(is_error(r, 500, "创建失败：Permission denied (os error 13)"));
    fs::permissions(s.work.path / "keepdir", fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace orbimind

// Through real HTTP: open, save, save-as, export, the current
// document, snapshots, images and the clipboard's files.
#include "routes_support.hpp"
#include "service/documents.hpp"
#include "service/routes_documents.hpp"
#include "service/routes_prefs.hpp"
#include "store/records.hpp"

#include <orbimind/crypto.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <set>
#include <thread>

namespace orbimind {
namespace {

using namespace testing;
using service::ServiceState;

// Drives the document routes over HTTP and compares each reply with what it leaves behind: the
// file itself, the records in config.json and library.json, and the current path held in memory.
// Documents live under s.work and records under s.data, so a test can demand that either stays
// untouched. Replies repeat a path as it was sent, whereas the records hold its canonical form.
// File dialogs are answered from the DialogScript in the order queued; an empty answer means
// cancel, and left() tells whether a dialog was used at all.
struct Documents : ::testing::Test {
  RouteService s{[](service::Router& r, ServiceState& st) {
    service::add_document_routes(r, st);
    service::add_image_route(r, st);
    service::add_current_route(r, st);
    service::add_snapshot_routes(r, st);
  }};
  DialogScript dialogs;

  fs::path work(const std::string& name) const { return s.work.path / name; }
  // Goes through the store's own loader, so comparing the result with the state checks writing and
  // reading together.
  store::AppConfig config_on_disk() const { return store::load_config(s.data.path); }
  store::LibraryData library_on_disk() const { return store::load_library(s.data.path); }
  // The current document is checked in memory; none of these tests looks for it in a file.
  std::optional<std::string> current() { return s.state().current_path.copy(); }
  // fs::canonical throws for a path that does not exist, so call this once the document is on
  // disk.
  std::string canonical(const fs::path& p) const { return fs::canonical(p).string(); }
};

// An argument not given leaves its key out of the body instead of sending null. Tests that mean
// null write the JSON by hand.
std::string save_body(const std::string& path, std::optional<std::string> content,
                      std::optional<std::string> base64 = std::nullopt) {
  bj::object o{{"path", path}};
  if (content) o["content"] = *content;
  if (base64) o["contentBase64"] = *base64;
  return json::compact(o);
}

// ---- /_save ------------------------------------------------------------------

TEST_F(Documents, SaveRefusesInTheOrderOfItsChecksAndWritesNothing) {
  // The labels with "beats" carry two mistakes in one body, so the message tells which check ran
  // first: absolute path, then ending, then Base64.
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string error;
  };
  const std::string dir = s.work.path.string();
  // Base64 is read strictly. In "YWJ=" the J has the value 9, binary 001001, and its last two bits
  // belong to no byte, so they must be zero; "YWI=" would be accepted. The ending is reported in
  // lower case, and a name that is just ".smm" has none.
  const std::vector<Case> cases = {
      {"relative path", save_body("notes/a.smm", "x"), 400, "保存路径必须是绝对路径"},
      {"empty path", save_body("", "x"), 400, "保存路径必须是绝对路径"},
      {"relative path beats bad ending", save_body("a.pdf", "x"), 400, "保存路径必须是绝对路径"},
      {"ending in capitals", save_body(dir + "/a.PNG", "x"), 400, "不支持保存为该类型：.png"},
      {"no ending", save_body(dir + "/plain", "x"), 400, "不支持保存为该类型：."},
      {"hidden name has no ending", save_body(dir + "/.smm", "x"), 400, "不支持保存为该类型：."},
      {"ending beats bad Base64", save_body(dir + "/a.pdf", std::nullopt, "!!"), 400, "不支持保存为该类型：.pdf"},
      {"bad Base64", save_body(dir + "/a.smm", "x", "abc"), 400, "保存数据解码失败"},
      {"Base64 with a line break", save_body(dir + "/a.smm", std::nullopt, "YWJj\n"), 400, "保存数据解码失败"},
      {"Base64 without padding", save_body(dir + "/a.smm", std::nullopt, "YWI"), 400, "保存数据解码失败"},
      {"Base64 with stray bits", save_body(dir + "/a.smm", std::nullopt, "YWJ="), 400, "保存数据解码失败"},
      {"URL-safe Base64", save_body(dir + "/a.smm", std::nullopt, "_-8="), 400, "保存数据解码失败"},
  };
  for (const auto& c : cases) {
    auto r = s.api("POST", "/_save", c.body);
    EXPECT_TRUE(is_error(r, c.status, c.error)) << c.what;
  }
  // Not one file or folder may remain, which also rules out a temporary file written before the
  // checks were done.
  EXPECT_TRUE(fs::is_empty(s.work.path));
  EXPECT_FALSE(fs::exists(s.data_file("config.json")));
}

TEST_F(Documents, SaveBodiesWithMissingOrMistypedFieldsAreTheFramesRefusals) {
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // Text that is not JSON gives 400; JSON of the wrong shape gives 422.
  const std::vector<Case> cases = {
      {"no path", R"({"content":"x"})", 422},
      {"path a number", R"({"path":1,"content":"x"})", 422},
      {"content a number", R"({"path":"/tmp/a.smm","content":1})", 422},
      {"Base64 an array", R"({"path":"/tmp/a.smm","contentBase64":[]})", 422},
      {"not an object", R"(["/tmp/a.smm"])", 422},
      {"bad JSON", R"({"path":)", 400},
  };
  for (const auto& c : cases) {
    auto r = s.api("POST", "/_save", c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // The handlers refuse with an object that has an "error" key, the frame with plain text, so
    // the missing key shows which of them answered.
    EXPECT_EQ(r.body.find("\"error\""), std::string::npos) << c.what;
  }
  // Built by hand because this request must lack the Content-Type header.
  auto r = call(s.svc.port(), Call{"POST", "/_save", {{"X-Orbimind-Token", s.state().token}}, save_body("/tmp/a.smm", "x")});
  EXPECT_EQ(r.status, 415);
}

TEST_F(Documents, SaveWritesTheContentAndRecordsTheDocument) {
  fs::path doc = work("map.smm");
  auto r = s.api("POST", "/_save", save_body(doc.string(), "{\"中心主题\":1}\n"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r), (bj::object{{"ok", true}, {"path", doc.string()}}));
  EXPECT_EQ(read_text(doc), "{\"中心主题\":1}\n");
  // Content goes to a neighbouring .tmp file that is renamed over the document; a leftover would
  // mean that the last step did not happen.
  EXPECT_FALSE(fs::exists(doc.string() + ".tmp"));

  auto c = config_on_disk();
  // The list holds the canonical path, which can differ from the one sent when the temporary
  // folder lies behind a symbolic link.
  EXPECT_EQ(c.recent_files, std::vector<std::string>{canonical(doc)});
  EXPECT_EQ(c.last_file, canonical(doc));
  auto l = library_on_disk();
  ASSERT_EQ(l.history.size(), 1u);
  EXPECT_EQ(l.history[0].path, canonical(doc));
  EXPECT_EQ(current(), canonical(doc));
}

// A rewrite renames a new file into place; the inode tells whether one happened.
ino_t inode_of(const fs::path& p) {
  struct stat st{};
  // 0 stands for a file that cannot be examined, so an inode comparison with a missing config.json
  // does not pass for an unchanged one after a real value was taken.
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Documents, RepeatedSavesRewriteTheRecordsOnlyWhenTheyChange) {
  const fs::path a = work("a.smm"), b = work("b.smm"), config = s.data_file("config.json");
  auto save = [&](const fs::path& doc, const std::string& content) {
    return s.api("POST", "/_save", save_body(doc.string(), content)).status;
  };
  ASSERT_EQ(save(a, "1"), 200);
  ino_t was = inode_of(config);
  ASSERT_EQ(save(a, "2"), 200);
  EXPECT_EQ(inode_of(config), was) << "nothing of config.json changed";
  EXPECT_EQ(read_text(a), "2") << "the document itself is always written";

  ASSERT_EQ(save(b, "3"), 200);
  EXPECT_NE(inode_of(config), was);
  // Taken afresh after the rewrite. A new file exists beside its direct predecessor until the
  // rename, so those two inodes must differ, whereas an older, freed number may be used again.
  was = inode_of(config);
  ASSERT_EQ(save(a, "4"), 200);
  EXPECT_NE(inode_of(config), was) << "a moved back to the front";
  // The list went from [a] to [b, a] and now to [a, b]: a saved document moves to the front and is
  // not listed twice.
  EXPECT_EQ(config_on_disk().recent_files, (std::vector<std::string>{canonical(a), canonical(b)}));
  EXPECT_EQ(config_on_disk().last_file, canonical(a));

  // Whatever was skipped, the files say what memory says.
  EXPECT_EQ(config_on_disk(), s.state().config.copy());
  EXPECT_EQ(library_on_disk(), s.state().library.copy());
  auto l = library_on_disk();
  ASSERT_EQ(l.history.size(), 2u);
  EXPECT_EQ(l.history[0].path, canonical(a));

  // A record damaged on disk is written again by the next save that would
  // have left it.
  write_text(config, "{");
  // Saving a again changes nothing in memory. A skip judged by memory alone would leave the
  // damaged file, so what is on disk has to count as well.
  ASSERT_EQ(save(a, "5"), 200);
  EXPECT_EQ(config_on_disk(), s.state().config.copy());
}

TEST_F(Documents, SaveTakesTheBase64WhenBothAreSentAndAllItsEndings) {
  // The explicit length keeps the bytes after the NUL in the middle; 14 also takes in the
  // literal's own terminating NUL.
  const std::string bytes("PK\x03\x04\x00\xff binary", 14);
  auto r = s.api("POST", "/_save", save_body(work("m.xmind").string(), "text that loses", crypto::base64_encode(bytes)));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(read_text(work("m.xmind")), bytes);

  // "SMM" and "Md" show that the ending is compared without regard to case, while the file keeps
  // the name as sent.
  for (const char* ending : {"smm", "json", "md", "mm", "txt", "html", "SMM", "Md"}) {
    fs::path p = work(std::string("doc.") + ending);
    EXPECT_EQ(s.api("POST", "/_save", save_body(p.string(), std::string("e=") + ending)).status, 200) << ending;
    EXPECT_EQ(read_text(p), std::string("e=") + ending);
  }
  // No content at all writes an empty file.
  ASSERT_EQ(s.api("POST", "/_save", save_body(work("empty.md").string(), std::nullopt)).status, 200);
  EXPECT_EQ(fs::file_size(work("empty.md")), 0u);
  // An explicit null counts as an absent field, so this is the same empty file as above and not a
  // 422.
  ASSERT_EQ(s.api("POST", "/_save", R"({"path":")" + work("null.md").string() + R"(","content":null,"contentBase64":null})").status, 200);
  EXPECT_EQ(fs::file_size(work("null.md")), 0u);
}

TEST_F(Documents, SaveCreatesMissingFoldersAndReportsWriteFailures) {
  fs::path nested = work("a/b/c.smm");
  ASSERT_EQ(s.api("POST", "/_save", save_body(nested.string(), "x")).status, 200);
  EXPECT_EQ(read_text(nested), "x");

  write_text(work("file"), "not a folder");
  // The parent "file" is a plain file, so the folder cannot be made and the save fails before it
  // writes anything, for root too.
  auto r = s.api("POST", "/_save", save_body(work("file/c.smm").string(), "x"));
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(std::string(json_of(r).at("error").as_string()).starts_with("创建目录失败：")) << r.body;

  // The previous document stays whole when the write fails.
  fs::create_directories(work("ro"));
  write_text(work("ro/keep.smm"), "old");
  // The owner may list and enter the folder but create nothing in it, so no new file can be made
  // beside the old document.
  fs::permissions(work("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not bound by permission bits, so as root the save would succeed and the expectations
  // would not apply.
  if (::geteuid() != 0) {
    r = s.api("POST", "/_save", save_body(work("ro/keep.smm").string(), "new"));
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(std::string(json_of(r).at("error").as_string()).starts_with("写入失败：")) << r.body;
    EXPECT_EQ(read_text(work("ro/keep.smm")), "old");
  }
  // Write permission is given back so that the temporary folder can be emptied and removed.
  fs::permissions(work("ro"), fs::perms::owner_all);
}

TEST_F(Documents, PathsWithANulByteNameNoFile) {
  // The system would stop reading the name at the NUL: "a.txt" would be
  // written, or read, in place of the document.
  write_text(work("secret.txt"), "not a document");
  // The NUL is appended as a string of its own, since a literal converted from a char pointer
  // would end at it. The whole name still ends in ".smm", so it passes the check of the ending and
  // is refused by the write itself, with 500 and not 400.
  const std::string save_to = work("victim.txt").string() + std::string(1, '\0') + ".smm";
  auto r = s.api("POST", "/_save", save_body(save_to, "x"));
  EXPECT_TRUE(is_error(r, 500, "写入失败：file name contained an unexpected NUL byte"));
  EXPECT_FALSE(fs::exists(work("victim.txt")));
  const std::string open = work("secret.txt").string() + std::string(1, '\0') + ".smm";
  r = s.api("POST", "/_open-path", json::compact(bj::object{{"path", open}}));
  // Opening treats such a name as a file that does not exist; the content of secret.txt must not
  // come back.
  EXPECT_TRUE(is_error(r, 404, "文件不存在"));
  dialogs.answer({save_to});
  r = s.api("POST", "/_export", R"({"defaultName":"x","kind":"png","base64":""})");
  // A path chosen in a dialog goes through the same refusal as one sent in a body.
  EXPECT_TRUE(is_error(r, 500, "写入失败：file name contained an unexpected NUL byte"));
  EXPECT_FALSE(fs::exists(work("victim.txt")));
}

TEST_F(Documents, SaveAcceptsBodiesAboveTheSmallLimit) {
  // 3 MiB lies between the 2 MiB allowed to small bodies and the 64 MiB allowed to documents.
  std::string big(3 * 1024 * 1024, 'm');
  auto r = s.api("POST", "/_save", save_body(work("big.md").string(), big));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(fs::file_size(work("big.md")), big.size());
}

// Document bodies are read while they arrive, not parsed whole; the reading
// must be the parse's: last duplicate wins, only top-level keys count,
// escapes and characters decoded, and refusals worded as the frame words them.
TEST_F(Documents, SaveBodiesAreReadAsTheirJsonSays) {
  const std::string doc = work("m.smm").string();
  // The path as a JSON string with its quotes, ready to be spliced into the bodies below.
  const std::string at = json_text(doc);
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string expected;  // 200: the file's bytes; else the reply body
  };
  // Takes the expected wording from Boost.JSON itself, with a depth limit of 128, so the test
  // follows the library's messages and does not copy them.
  auto parse_error = [](const std::string& body) {
    boost::system::error_code ec;
    bj::parse_options opts;
    opts.max_depth = 128;
    (void)bj::parse(body, ec, {}, opts);
    return "Failed to parse the request body as JSON: " + ec.message();
  };
  const std::string refused = "Failed to deserialize the JSON body into the target type: ";
  // The outer object and 127 arrays make 128 levels, exactly the limit. The broken body with 129
  // arrays comes to 130.
  const std::string deep = R"({"path":)" + at + R"(,"content":"x","n":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // The last value of a key decides alone, even over an earlier one of the wrong type. "YWJj"
  // followed by null therefore counts as no Base64 and the text t is written, while null followed
  // by "YWJj" writes abc.
  const std::vector<Case> cases = {
      {"last path wins", R"({"path":"rel.smm","path":)" + at + R"(,"content":"a"})", 200, "a"},
      {"last content wins", R"({"path":)" + at + R"(,"content":"a","content":"b"})", 200, "b"},
      {"a mistyped content replaced", R"({"content":1,"path":)" + at + R"(,"content":"x"})", 200, "x"},
      {"Base64 then null: the text", R"({"path":)" + at + R"(,"contentBase64":"YWJj","content":"t","contentBase64":null})", 200, "t"},
      {"null then Base64: the bytes", R"({"path":)" + at + R"(,"contentBase64":null,"content":"t","contentBase64":"YWJj"})", 200, "abc"},
      {"nested keys are not fields", R"({"meta":{"path":"/etc/x.smm","content":"no"},"path":)" + at + R"(,"list":["content"],"content":"yes"})", 200, "yes"},
      {"escaped key", R"({"pa\u0074h":)" + at + R"(,"con\u0074ent":"k"})", 200, "k"},
      {"escapes and characters", R"({"path":)" + at + R"(,"content":"a\"b\\c\/d\n\t\u00e9\u4e2d\ud83d\ude00 中"})", 200,
       "a\"b\\c/d\n\t\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 \xE4\xB8\xAD"},
      {"escaped Base64", R"({"path":)" + at + R"(,"contentBase64":"AP8A\/w+\/"})", 200, std::string("\x00\xff\x00\xff\x0f\xbf", 6)},
      {"nesting at the limit", deep, 200, "x"},
      {"last path mistyped", R"({"path":)" + at + R"(,"path":1,"content":"a"})", 422, refused + "path: invalid type: a number, expected a string"},
      {"last content an array", R"({"path":)" + at + R"(,"content":"a","content":[1]})", 422, refused + "content: invalid type: a sequence, expected a string"},
      {"Base64 a map", R"({"path":)" + at + R"(,"contentBase64":{}})", 422, refused + "contentBase64: invalid type: a map, expected a string"},
      {"fields before the path's form", R"({"path":"rel.smm","content":true})", 422, refused + "content: invalid type: a boolean, expected a string"},
      {"an array", R"([{"path":"/a.smm"}])", 422, refused + "invalid type: a sequence, expected a map"},
      {"a string", R"("/a.smm")", 422, refused + "invalid type: a string, expected a map"},
      {"null", "null", 422, refused + "invalid type: null, expected a map"},
      {"no path", R"({"content":"x"})", 422, refused + "missing field `path`"},
  };
  // Each of these is refused as JSON, whatever its fields say: with "!!" as Base64 and a syntax
  // error after it, the syntax error is reported. Among them are a raw tab, which JSON wants
  // escaped, and the bytes ED A0 80, a surrogate that UTF-8 does not allow.
  const std::vector<std::string> broken = {
      "",
      R"({"path":)" + at + R"(,"content":"a"} x)",
      R"({"path":)" + at + R"(,"content":"abc)",
      R"({"path":)" + at + R"(,"content":"\q"})",
      R"({"path":)" + at + "," + "\"content\":\"raw\ttab\"}",
      R"({"path":)" + at + "," + "\"content\":\"\xFF\"}",
      R"({"path":)" + at + "," + "\"content\":\"\xED\xA0\x80\"}",
      R"({"path":)" + at + R"(,"content":"\ud800 lone"})",
      R"({"path":)" + at + R"(,"contentBase64":"!!","x":})",
      R"({"path":)" + at + R"(,"content":"x","n":)" + std::string(129, '[') + std::string(129, ']') + "}",
  };
  for (const auto& c : cases) {
    auto r = s.api("POST", "/_save", c.body);
    // Stops at the first wrong status, because after a refusal there would be no file to read in
    // the next line.
    ASSERT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(c.status == 200 ? read_text(doc) : r.body, c.expected) << c.what;
    // Removed after each case, so none can pass on the bytes of the one before, and so the check
    // at the end covers the broken bodies.
    fs::remove(doc);
  }
  for (const auto& body : broken) {
    auto r = call(s.svc.port(), Call{"POST", "/_save",
                                     {{"X-Orbimind-Token", s.state().token}, {"Content-Type", "application/json"}}, body});
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, parse_error(body)) << body;
  }
  EXPECT_FALSE(fs::exists(doc));
}

TEST_F(Documents, SaveAsAndExportReadTheirBodiesTheSameWay) {
  // The third answer is there to be left over: it shows that the mistyped export never reached a
  // dialog.
  dialogs.answer({work("as.smm").string(), work("out.png").string(), work("never.png").string()});
  auto r = s.api("POST", "/_save-as", R"({"content":"old","defaultName":"a","content":"new \u4e2d\n"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(read_text(work("as.smm")), "new \xE4\xB8\xAD\n");
  r = s.api("POST", "/_export", R"({"base64":"!!","defaultName":"x","kind":"png","base64":"iVBO\/w=="})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Without its escape the data reads iVBO/w==, which decodes to 89 50 4E and FF. The earlier "!!"
  // was replaced before anything was decoded.
  EXPECT_EQ(read_text(work("out.png")), std::string("\x89PN\xff", 4));
  // A mistyped last value is the frame's refusal, before any dialog.
  r = s.api("POST", "/_export", R"({"defaultName":"x","kind":"png","base64":"eHk=","base64":7})");
  EXPECT_EQ(r.body, "Failed to deserialize the JSON body into the target type: base64: invalid type: a number, expected a string");
  EXPECT_EQ(dialogs.left(), work("never.png").string() + "\n");
}

// The pieces a body arrives in cut escapes and characters anywhere.
TEST_F(Documents, SaveBodiesInTinyChunksAreReadWhole) {
  const std::string doc = work("chunks.smm").string();
  // Mixes characters of two, three and four UTF-8 bytes with a quote and a backslash that JSON has
  // to escape.
  const std::string content = "中文 \"q\" \\ \u00e9 \U0001F600 end";
  const std::string body = json::compact(bj::object{{"path", doc}, {"content", content}});
  // With size 1 each multi-byte character and escape is split at all its bytes; the other sizes
  // put the cuts in different places.
  for (std::size_t size : {1u, 2u, 3u, 5u}) {
    std::string raw = "POST /_save HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.svc.port()) +
                      "\r\nX-Orbimind-Token: " + s.state().token +
                      "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (std::size_t i = 0; i < body.size(); i += size) {
      std::string piece = body.substr(i, size);
      char hex[16];
      // The size comes from the piece and not from the loop's step, since substr makes the last
      // piece shorter when the body does not divide evenly.
      std::snprintf(hex, sizeof hex, "%zx", piece.size());
      raw += std::string(hex) + "\r\n" + piece + "\r\n";
    }
    // The chunk of size 0 ends the body; without it the server would go on waiting for more.
    raw += "0\r\n\r\n";
    Reply r = send_raw(s.svc.port(), raw);
    ASSERT_EQ(r.status, 200) << size << ": " << r.body;
    EXPECT_EQ(read_text(doc), content) << size;
  }
}

// The body's limit is judged before its JSON, as when bodies were parsed
// whole: a document over 64 MiB is refused as too large even when it goes
// wrong in its first bytes.
TEST_F(Documents, AnOversizeDocumentIsTooLargeBeforeItIsBadJson) {
  std::string raw = "POST /_save HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.svc.port()) +
                    "\r\nX-Orbimind-Token: " + s.state().token +
                    "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Five bytes, matching the chunk size, that open an object which the rest of the body never
  // completes.
  raw += "5\r\n{\"x\":\r\n";
  const std::string mib(0x100000, ' ');
  // 0x100000 bytes are 1 MiB, so 65 chunks exceed the 64 MiB limit.
  for (int i = 0; i < 65; ++i) raw += "100000\r\n" + mib + "\r\n";
  raw += "0\r\n\r\n";
  Reply r = send_raw(s.svc.port(), raw);
  // 413 and not 400: the syntax error must be held back until the size is known.
  EXPECT_EQ(r.status, 413) << r.body;
}

TEST_F(Documents, ParallelSavesOfOnePathEndWithOneCompleteWrite) {
  fs::path doc = work("race.smm");
  constexpr int kWriters = 12;
  std::vector<std::string> contents;
  // Each writer has its own letter and its own length, 512 KiB + i, so a file mixed from two
  // writes, or cut short, equals none of them.
  for (int i = 0; i < kWriters; ++i) contents.push_back(std::string(512 * 1024 + i, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      // The threads only count successes; the expectations are checked by the main thread after
      // the joins.
      if (s.api("POST", "/_save", save_body(doc.string(), contents[i])).status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kWriters);
  std::string final = read_text(doc);
  // Which writer comes last is left open, but the file must be exactly one of the contents.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end()) << "size " << final.size();
  EXPECT_FALSE(fs::exists(doc.string() + ".tmp"));
  // Twelve saves of one path leave a single entry in the list.
  EXPECT_EQ(config_on_disk().recent_files, std::vector<std::string>{canonical(doc)});
}

// ---- /_open-path ---------------------------------------------------------------

TEST_F(Documents, OpenPathAnswersTextOrBinaryByEnding) {
  write_text(work("a.smm"), "{\"x\":\"中\"}");
  write_text(work("b.xmind"), std::string("PK\x03\x04\xff", 5));
  write_text(work("c.MD"), "# t\xff\n");

  auto r = s.api("POST", "/_open-path", json::compact(bj::object{{"path", work("a.smm").string()}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r), (bj::object{{"kind", "text"}, {"name", "a.smm"}, {"path", work("a.smm").string()},
                                    {"content", "{\"x\":\"中\"}"}}));
  // Object equality ignores the order of the keys, so the order is checked on the raw text.
  EXPECT_TRUE(r.body.starts_with(R"({"kind":"text","name":"a.smm","path":)")) << r.body;

  r = s.api("POST", "/_open-path", json::compact(bj::object{{"path", work("b.xmind").string()}}));
  EXPECT_EQ(json_of(r), (bj::object{{"kind", "binary"}, {"name", "b.xmind"}, {"path", work("b.xmind").string()},
                                    {"contentBase64", crypto::base64_encode(std::string("PK\x03\x04\xff", 5))}}));

  r = s.api("POST", "/_open-path", json::compact(bj::object{{"path", work("c.MD").string()}}));
  // The byte FF is not valid UTF-8 and comes back as U+FFFD, written EF BF BD. The ending ".MD"
  // counts as text despite its capitals.
  EXPECT_EQ(json_of(r).at("content"), "# t\xEF\xBF\xBD\n");

  // Each open is recorded, newest first.
  auto c = config_on_disk();
  EXPECT_EQ(c.recent_files, (std::vector<std::string>{canonical(work("c.MD")), canonical(work("b.xmind")),
                                                      canonical(work("a.smm"))}));
  EXPECT_EQ(current(), canonical(work("c.MD")));
}

TEST_F(Documents, TheAnswerTextIsTheAnswerObjectWritten) {
  // The name needs escaping too, since it appears in the answer's name and path: a quote, a
  // backslash, a control character and U+2028.
  const std::string odd_name = "q\"uote\\ \x01 \u2028.md";
  write_text(work(odd_name), "line\n\t\"x\" \\ \x1f \xff\xfe 中");
  write_text(work("b.xmind"), std::string("\0\x01\x02PK", 5));
  write_text(work("empty.txt"), "");
  // Texts that grow as literals by less and by more than the room an answer
  // keeps for that, and one with a bad character far in.
  std::string map;
  while (map.size() < 100000) map += "{\"data\":{\"text\":\"节点 \\\"x\\\"\"},\"children\":[]},\n";
  write_text(work("map.smm"), map);
  // Each of the 70000 quotes turns into two characters, doubling the text to 140000, while in the
  // map just some of the characters need an escape.
  write_text(work("quotes.json"), std::string(70000, '"'));
  write_text(work("late-bad.md"), map + "\xff");
  fs::create_directory(work("folder.smm"));
  // The last group also holds failures: a missing file, an unsupported ending and a folder named
  // like a document. Both readers must refuse them with the same error.
  for (const auto& name : {odd_name, std::string("b.xmind"), std::string("empty.txt"), std::string("none.smm"),
                           std::string("x.pdf"), std::string("map.smm"), std::string("quotes.json"),
                           std::string("late-bad.md"), std::string("folder.smm")}) {
    auto object = service::read_document(work(name));
    auto text = service::read_document_json(work(name));
    // Has to be an ASSERT: the lines below read the value or the error of both results according
    // to the first one alone.
    ASSERT_EQ(object.has_value(), text.has_value()) << name;
    if (object) EXPECT_EQ(*text, json::compact(*object)) << name;
    else EXPECT_EQ(text.error(), object.error()) << name;
  }
}

TEST_F(Documents, OpenPathForgetsMissingAndUnreadableDocuments) {
  fs::path gone = work("gone.smm"), pdf = work("paper.pdf"), plain = work("README"), folder = work("dir.smm");
  write_text(pdf, "%PDF-1.7");
  write_text(plain, "x");
  fs::create_directories(folder);
  // Set in memory and not on disk, so what config_on_disk() returns later was saved by the refused
  // opens. gone is listed twice to show that all its entries go.
  s.state().config.with([&](store::AppConfig& c) {
    c.recent_files = {gone.string(), "/other.smm", pdf.string(), plain.string(), folder.string(), gone.string()};
    c.last_file = gone.string();
  });

  struct Case {
    fs::path path;
    std::string error;
  };
  // The folder has an accepted ending, so it passes the check of the type and fails at the read,
  // with the system's error 21.
  const Case cases[] = {
      {gone, "文件不存在"},
      {pdf, "不支持的文件类型：.pdf"},
      {plain, "不支持的文件类型：."},
      {folder, "读取文件失败：Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto r = s.api("POST", "/_open-path", json::compact(bj::object{{"path", c.path.string()}}));
    EXPECT_TRUE(is_error(r, 404, c.error)) << c.path;
  }
  auto c = config_on_disk();
  // Four refusals have removed their own paths, and the entry that was not asked for stays.
  EXPECT_EQ(c.recent_files, std::vector<std::string>{"/other.smm"});
  // last_file is emptied because it named one of the documents that could not be opened.
  EXPECT_EQ(c.last_file, "");
  EXPECT_TRUE(library_on_disk().history.empty());
  EXPECT_EQ(current(), std::nullopt);
}

TEST_F(Documents, OpenPathLastFileStaysWhenItIsAnotherDocument) {
  s.state().config.with([&](store::AppConfig& c) {
    c.recent_files = {"/kept.smm"};
    c.last_file = "/kept.smm";
  });
  EXPECT_TRUE(is_error(s.api("POST", "/_open-path", R"({"path":"/nowhere/x.smm"})"), 404, "文件不存在"));
  // The value was set in memory only, so reading it from disk shows that the failed open saved the
  // configuration and left last_file alone.
  EXPECT_EQ(config_on_disk().last_file, "/kept.smm");
  EXPECT_EQ(s.api("POST", "/_open-path", R"({"path":7})").status, 422);
}

// ---- dialogs: open, save-as, export --------------------------------------------

TEST_F(Documents, OpenDialogReadsTheChosenDocumentOrReportsCancel) {
  write_text(work("chosen.mm"), "<map/>");
  write_text(work("photo.pdf"), "%PDF");
  // One answer per request below: cancel, a readable document, an unsupported type.
  dialogs.answer({"", work("chosen.mm").string(), work("photo.pdf").string()});

  EXPECT_EQ(json_of(s.api("POST", "/_open-dialog")), (bj::object{{"cancelled", true}}));
  auto r = s.api("POST", "/_open-dialog");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r).at("content"), "<map/>");
  EXPECT_EQ(current(), canonical(work("chosen.mm")));
  // The message is the one "/_open-path" gives, but with 400; there the same refusal is a 404.
  EXPECT_TRUE(is_error(s.api("POST", "/_open-dialog"), 400, "不支持的文件类型：.pdf"));
  EXPECT_EQ(config_on_disk().recent_files, std::vector<std::string>{canonical(work("chosen.mm"))});
}

TEST_F(Documents, SaveAsWritesTheContentUnderTheChosenName) {
  dialogs.answer({"", work("picked.txt").string()});
  // The suggested name ends in ".smm" while the chosen file is a ".txt": the choice decides, and
  // the content is written unchanged.
  const std::string body = R"({"defaultName":"未命名.smm","content":"{\"a\":1}"})";
  EXPECT_EQ(json_of(s.api("POST", "/_save-as", body)), (bj::object{{"cancelled", true}}));
  auto r = s.api("POST", "/_save-as", body);
  EXPECT_EQ(json_of(r), (bj::object{{"saved", true}, {"path", work("picked.txt").string()}}));
  EXPECT_EQ(read_text(work("picked.txt")), "{\"a\":1}");
  EXPECT_EQ(current(), canonical(work("picked.txt")));
  // Fields are checked before any dialog is shown.
  dialogs.answer({work("never.smm").string()});
  EXPECT_EQ(s.api("POST", "/_save-as", R"({"defaultName":"x"})").status, 422);
  // The queued answer is still there, so the missing content was refused without a dialog.
  EXPECT_EQ(dialogs.left(), work("never.smm").string() + "\n");
}

TEST_F(Documents, ExportChecksTheKindFirstAndTheDataOnlyAfterTheChoice) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  auto body = [&](const std::string& kind, const std::string& b64) {
    return json::compact(bj::object{{"defaultName", "导图.png"}, {"kind", kind}, {"base64", b64}});
  };
  // The first answer serves the bad Base64, the second the good export, and the empty one cancels
  // the last request.
  dialogs.answer({work("bad.png").string(), work("out.png").string(), ""});
  // Capitals are not a kind; no dialog is used.
  EXPECT_TRUE(is_error(s.api("POST", "/_export", body("PNG", "!!")), 400, "不支持的导出格式：PNG"));
  EXPECT_TRUE(is_error(s.api("POST", "/_export", body("docx", "")), 400, "不支持的导出格式：docx"));
  // The first answer is still waiting after two refused kinds, so neither of them opened a dialog.
  EXPECT_EQ(dialogs.left().substr(0, work("bad.png").string().size()), work("bad.png").string());
  // Bad Base64 is found after the user chose a file, and nothing is written.
  EXPECT_TRUE(is_error(s.api("POST", "/_export", body("png", "not base64")), 400, "导出数据解码失败"));
  EXPECT_FALSE(fs::exists(work("bad.png")));
  auto r = s.api("POST", "/_export", body("png", crypto::base64_encode(png)));
  EXPECT_EQ(json_of(r), (bj::object{{"saved", true}, {"path", work("out.png").string()}}));
  EXPECT_EQ(read_text(work("out.png")), png);
  // Cancelling is not an error and, as with the other dialogs, answers with cancelled and nothing
  // else.
  EXPECT_EQ(json_of(s.api("POST", "/_export", body("svg", ""))), (bj::object{{"cancelled", true}}));
  // Exports are not documents of the library.
  EXPECT_FALSE(fs::exists(s.data_file("config.json")));
  EXPECT_FALSE(fs::exists(s.data_file("library.json")));
  EXPECT_EQ(current(), std::nullopt);
}

TEST_F(Documents, ExportAcceptsEveryKindOfTheTable) {
  std::vector<std::string> answers;
  const char* kinds[] = {"png", "svg", "pdf", "xmind", "mm", "md", "opml", "txt", "html"};
  for (const char* k : kinds) answers.push_back(work(std::string("e.") + k).string());
  dialogs.answer(answers);
  for (const char* k : kinds) {
    // "eHk=" is Base64 for the two bytes xy. They are no valid file of most of these kinds, so the
    // test also shows that the data is written without being checked against the kind.
    auto r = s.api("POST", "/_export", json::compact(bj::object{{"defaultName", "x"}, {"kind", k}, {"base64", "eHk="}}));
    EXPECT_EQ(r.status, 200) << k << ": " << r.body;
    EXPECT_EQ(read_text(work(std::string("e.") + k)), "xy") << k;
  }
}

// ---- /_current -------------------------------------------------------------------

TEST_F(Documents, CurrentIsStoredCanonicalAndClearedByNothing) {
  write_text(work("real/doc.smm"), "x");
  // The document can be reached through two paths, and the one through the link has to be stored
  // as the real one.
  fs::create_directory_symlink(work("real"), work("link"));
  struct Case {
    std::string body;
    std::optional<std::string> current;
  };
  // A path that exists is stored canonical, one that does not is kept as sent, and null, an empty
  // text or no field clears it. Set and cleared alternate, so each expected nullopt is a real
  // change from the case before.
  const std::vector<Case> cases = {
      {json::compact(bj::object{{"path", work("link/doc.smm").string()}}), canonical(work("real/doc.smm"))},
      {R"({"path":null})", std::nullopt},
      {json::compact(bj::object{{"path", "/not/there.smm"}}), "/not/there.smm"},
      {R"({"path":""})", std::nullopt},
      {json::compact(bj::object{{"path", "relative.smm"}}), "relative.smm"},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = s.api("POST", "/_current", c.body);
    EXPECT_EQ(json_of(r), (bj::object{{"ok", true}})) << c.body;
    EXPECT_EQ(current(), c.current) << c.body;
  }
  EXPECT_EQ(s.api("POST", "/_current", R"({"path":3})").status, 422);
}

// ---- /_autosave ------------------------------------------------------------------

std::uint64_t mtime_ms(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Whole milliseconds, with the rest cut off: 1700000000 s and 987654321 ns give 1700000000987.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// Sends the text unchanged under a content type of the caller's choice, since a snapshot need be
// neither JSON nor labelled as such.
Reply post_snapshot(RouteService& s, const std::string& text, std::string type = "text/plain") {
  return call(s.svc.port(), Call{"POST", "/_autosave", {{"X-Orbimind-Token", s.state().token}, {"Content-Type", type}}, text});
}

TEST_F(Documents, SnapshotIsStoredAsSentAndReturnedWithTheFilesTime) {
  EXPECT_TRUE(is_error(s.api("GET", "/_autosave"), 404, "无快照"));
  write_text(work("doc.smm"), "x");
  // utimensat takes the access time first and the modification time second. They differ here, so a
  // reply built from the wrong one would end in 123 and not in 987.
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 987654321}};
  ::utimensat(AT_FDCWD, work("doc.smm").c_str(), times, 0);

  // The snapshot claims a fileMtime of 1. It is stored that way, byte for byte, and the GET puts
  // the document's actual time in its place.
  const std::string snapshot = R"({"path":")" + work("doc.smm").string() + R"(","data":{"a":[1,2.5,"中"]},"fileMtime":1})";
  auto r = post_snapshot(s, snapshot);
  EXPECT_EQ(json_of(r), (bj::object{{"ok", true}}));
  EXPECT_EQ(read_text(s.data_file("autosave.json")), snapshot);

  auto v = json_of(s.api("GET", "/_autosave"));
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.at("fileMtime"), bj::value(std::int64_t{1700000000987}));
  EXPECT_EQ(mtime_ms(work("doc.smm")), 1700000000987ull);
  EXPECT_EQ(v.at("data"), json::parse(R"({"a":[1,2.5,"中"]})").value());
}

TEST_F(Documents, SnapshotEdgeCases) {
  struct Case {
    const char* what;
    std::string stored;
    int status;
    std::string expected;  // JSON of the reply
  };
  // The time is filled in only for an object whose path names an existing file; other valid JSON
  // comes back as stored. Text that is not JSON is a damaged snapshot, 500, whereas bytes that are
  // not UTF-8 count as no snapshot, 404.
  const std::vector<Case> cases = {
      {"vanished path", R"({"path":"/no/such/file.smm","dirty":true})", 200, R"({"path":"/no/such/file.smm","dirty":true})"},
      {"path not a text", R"({"path":5})", 200, R"({"path":5})"},
      {"not an object", R"([1,{"path":"/"}])", 200, R"([1,{"path":"/"}])"},
      {"a bare text", R"("snap")", 200, R"("snap")"},
      {"damaged", R"({"path":)", 500, R"({"error":"快照内容损坏"})"},
      {"empty file", "", 500, R"({"error":"快照内容损坏"})"},
      {"not UTF-8", "{\"a\":\"\xff\"}", 404, R"({"error":"无快照"})"},
  };
  for (const auto& c : cases) {
    // Written straight to the file, because a POST would refuse the case that is not UTF-8.
    write_text(s.data_file("autosave.json"), c.stored);
    auto r = s.api("GET", "/_autosave");
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(json_of(r), json::parse(c.expected).value()) << c.what << ": " << r.body;
  }
}

TEST_F(Documents, SnapshotAcceptsAnyTypeRefusesBadUtf8AndDeletesQuietly) {
  EXPECT_EQ(post_snapshot(s, "not json at all", "application/octet-stream").status, 200);
  EXPECT_EQ(read_text(s.data_file("autosave.json")), "not json at all");
  auto bad = post_snapshot(s, "bad \xff");
  EXPECT_EQ(bad.status, 400);
  // The text is checked before the file is touched, so the earlier snapshot survives the refused
  // one.
  EXPECT_EQ(read_text(s.data_file("autosave.json")), "not json at all");
  // Larger than the small limit, within the document limit.
  std::string big = "\"" + std::string(3 * 1024 * 1024, 's') + "\"";
  EXPECT_EQ(post_snapshot(s, big).status, 200);

  EXPECT_EQ(json_of(s.api("DELETE", "/_autosave")), (bj::object{{"ok", true}}));
  EXPECT_FALSE(fs::exists(s.data_file("autosave.json")));
  // Deleting a snapshot that is no longer there succeeds as well.
  EXPECT_EQ(json_of(s.api("DELETE", "/_autosave")), (bj::object{{"ok", true}}));
  EXPECT_TRUE(is_error(s.api("GET", "/_autosave"), 404, "无快照"));
}

// Whether a thread waits for a lock on the file with inode `ino` (the
// kernel lists waiters with "->" in /proc/locks).
bool lock_waited_for(ino_t ino) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") == std::string::npos) continue;
    std::istringstream fields(line);
    // The file appears as major:minor:inode, the field with two colons: 08:01:1234 matches the
    // inode 1234.
    for (std::string f; fields >> f;)
      if (std::count(f.begin(), f.end(), ':') == 2 && f.substr(f.rfind(':') + 1) == std::to_string(ino)) return true;
  }
  return false;
}

// The reply to GET `target`, or nullopt when none came.
std::optional<Reply> reply_to(TestService& svc, const std::string& target) {
  // api() throws when no reply comes. As an empty result, that failure lets the caller free the
  // lock or the pipe before it gives up.
  try {
    return svc.api("GET", target);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Tries `ready` until it holds, for 10 s at most.
template <class F>
bool eventually(F ready) {
  // 1000 tries with 10 ms between them, plus the time ready itself takes.
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SnapshotFiles, AHeldUpSnapshotLeavesTheRequestThreadsFree) {
  TempDir home, data;
  // Set before the service starts, so what it may read below HOME comes from an empty folder.
  ScopedEnv home_env("HOME", home.path.string());
  // One request thread: a snapshot held up on it would hold up everything.
  TestService svc(
      [](ServiceState& st) {
        service::Router r;
        service::add_snapshot_routes(r, st);
        // "/_prefs" serves as the probe: if it answers while a snapshot is held up, the single
        // request thread is free.
        service::add_prefs_routes(r, st);
        return r;
      },
      data.path, service::ConnectionLimits{}, 1);
  const fs::path snapshot = data.path / "autosave.json";
  const std::string big = "{\"data\":\"" + std::string(4 * 1024 * 1024, 's') + "\"}";

  // A write, held at the temporary file's lock (which the test holds).
  {
    // The file is created here first, so that there is something to lock before the service opens
    // it.
    write_text(data.path / "autosave.json.tmp", "");
    int held = ::open((data.path / "autosave.json.tmp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, so the service's own descriptor has to wait
    // for it although both are in the same process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat st{};
    ::fstat(held, &st);
    // The request cannot finish while the lock is held, so it runs on a thread of its own.
    auto posting = std::async(std::launch::async, [&] {
      return call(svc.port(), Call{"POST", "/_autosave", {{"X-Orbimind-Token", svc.state.token}}, big});
    });
    // Waits until the kernel lists the write as blocked. Otherwise "/_prefs" might be answered
    // before the write had even begun, which would prove nothing.
    bool waiting = eventually([&] { return lock_waited_for(st.st_ino); });
    // The result is kept and judged after the unlock. A failing ASSERT leaves the test at once,
    // and the future's destructor would then wait for a request that is still held up.
    auto prefs = waiting ? reply_to(svc, "/_prefs") : std::nullopt;
    ::flock(held, LOCK_UN);
    ::close(held);
    ASSERT_TRUE(waiting) << "the snapshot write never reached the lock";
    ASSERT_TRUE(prefs) << "/_prefs was not answered while a snapshot was being written";
    EXPECT_EQ(prefs->status, 200);
    EXPECT_EQ(posting.get().status, 200);
    EXPECT_EQ(read_text(snapshot), big);
  }

  // A read, held until the test writes into the snapshot file (a pipe here).
  {
    fs::remove(snapshot);
    // Opening a pipe for reading blocks until someone opens it for writing, which holds the
    // snapshot read for as long as the test likes.
    ASSERT_EQ(::mkfifo(snapshot.c_str(), 0600), 0);
    auto getting = std::async(std::launch::async, [&] { return svc.api("GET", "/_autosave"); });
    int writer = -1;
    // Opening the pipe's other end succeeds once the read has begun.
    bool reading = eventually([&] { return (writer = ::open(snapshot.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
    auto prefs = reading ? reply_to(svc, "/_prefs") : std::nullopt;
    if (reading) {
      // Seven bytes are the whole snapshot; closing the descriptor afterwards gives the reader its
      // end of file.
      EXPECT_EQ(::write(writer, "{\"a\":1}", 7), 7);
      ::close(writer);
    }
    ASSERT_TRUE(reading) << "the snapshot read never began";
    ASSERT_TRUE(prefs) << "/_prefs was not answered while a snapshot was being read";
    EXPECT_EQ(prefs->status, 200);
    EXPECT_EQ(getting.get().body, "{\"a\":1}");
  }
}

// ---- /_pick-image ------------------------------------------------------------------

TEST_F(Documents, PickImageNamesTypesAndLimits) {
  write_text(work("a.png"), "png!");
  write_text(work("B.JPEG"), "jpg");
  write_text(work("c.svg"), "<svg/>");
  write_text(work("d.tiff"), "tiff");
  write_text(work("noext"), "?");
  // One file of exactly the limit and one a single byte above it, since the limit itself is still
  // allowed.
  write_text(work("exact.gif"), std::string(service::kImageLimit, 'g'));
  write_text(work("over.webp"), std::string(service::kImageLimit + 1, 'w'));
  // Each GET below takes the next answer, so the expectations must stay in this order.
  dialogs.answer({"", work("a.png").string(), work("B.JPEG").string(), work("c.svg").string(),
                  work("d.tiff").string(), work("noext").string(), work("over.webp").string(),
                  work("missing.png").string(), work("exact.gif").string()});

  EXPECT_EQ(json_of(s.api("GET", "/_pick-image")), (bj::object{{"cancelled", true}}));
  EXPECT_EQ(json_of(s.api("GET", "/_pick-image")),
            (bj::object{{"name", "a.png"}, {"mime", "image/png"}, {"base64", crypto::base64_encode("png!")}}));
  EXPECT_EQ(json_of(s.api("GET", "/_pick-image")).at("mime"), "image/jpeg");
  EXPECT_EQ(json_of(s.api("GET", "/_pick-image")).at("mime"), "image/svg+xml");
  // An ending without a type of its own, like ".tiff", is still delivered, under the general
  // binary type.
  EXPECT_EQ(json_of(s.api("GET", "/_pick-image")).at("mime"), "application/octet-stream");
  auto noext = json_of(s.api("GET", "/_pick-image"));
  EXPECT_EQ(noext.at("name"), "noext");
  EXPECT_EQ(noext.at("mime"), "application/octet-stream");
  EXPECT_TRUE(is_error(s.api("GET", "/_pick-image"), 400, "图片过大（上限 30MB）"));
  // A file that vanished after the choice is a 500 with the system's error, unlike the 400 for one
  // that is too large.
  EXPECT_TRUE(is_error(s.api("GET", "/_pick-image"), 500, "读取图片失败：No such file or directory (os error 2)"));
  auto exact = s.api("GET", "/_pick-image");
  ASSERT_EQ(exact.status, 200);
  auto v = json_of(exact);
  EXPECT_EQ(v.at("mime"), "image/gif");
  // Three bytes become four characters. The formula has no room for padding, so it needs a limit
  // divisible by 3.
  EXPECT_EQ(v.at("base64").as_string().size(), service::kImageLimit / 3 * 4);
}

// The function takes the ending without its dot and already in lower case; "B.JPEG" above shows
// that the route lowers it first.
TEST(ImageTypes, ByLowerCaseEnding) {
  EXPECT_EQ(service::image_mime("png"), "image/png");
  EXPECT_EQ(service::image_mime("jpg"), "image/jpeg");
  EXPECT_EQ(service::image_mime("jpeg"), "image/jpeg");
  EXPECT_EQ(service::image_mime("gif"), "image/gif");
  EXPECT_EQ(service::image_mime("webp"), "image/webp");
  EXPECT_EQ(service::image_mime("bmp"), "image/bmp");
  EXPECT_EQ(service::image_mime("svg"), "image/svg+xml");
  EXPECT_EQ(service::image_mime(""), "application/octet-stream");
}

// ---- /_clipboard-files -------------------------------------------------------------

TEST_F(Documents, ClipboardFilesInOrderWithoutRepeats) {
  // The clipboard is set in a job posted to the shell, not directly from the test's thread.
  auto put = [&](std::vector<std::string> paths) {
    std::promise<void> done;
    auto* shell = s.state().shell;
    shell->post([&] {
      shell->copy_files_to_clipboard(paths);
      done.set_value();
    });
    // Waiting keeps paths and done, which the job captures by reference, alive until it has run,
    // and makes sure the clipboard is set before the next request.
    done.get_future().wait();
  };
  EXPECT_EQ(json_of(s.api("GET", "/_clipboard-files")), (bj::object{{"paths", bj::array{}}}));
  put({"/b/2.png", "/a/1.smm", "/b/2.png", "/c d/3.md"});
  // The repeated "/b/2.png" keeps its first place, and a space inside a path survives.
  EXPECT_EQ(json_of(s.api("GET", "/_clipboard-files")),
            (bj::object{{"paths", bj::array{"/b/2.png", "/a/1.smm", "/c d/3.md"}}}));
}

}  // namespace
}  // namespace orbimind

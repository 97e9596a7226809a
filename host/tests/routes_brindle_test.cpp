// The application services' routes in the host's router: their place in the
// table, the frame's body checks in front of them, and the update value of
// the page.
#include "service/routes.hpp"
#include "service/routes_brindle.hpp"
#include "test_support.hpp"

#include <brindle/routes.hpp>
#include <brindle/services.hpp>
#include <brindle/store.hpp>

#include <orbimind/crypto.hpp>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

namespace orbimind {
namespace {

using namespace service;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestService;
namespace bj = boost::json;
namespace fs = std::filesystem;

// Runs the brindle routes inside the host's router, first as entries of the table, then over real
// HTTP. A request passes the frame's checks of token, content type and size before it reaches a
// handler backed by brindle::Services. The configuration has an update address on this machine's
// port 1 and no feedback key, so update checks fail to connect and feedback ends in "offline". The
// services keep their state in brindle-state.json in the temporary folder, which the tests seed or
// read directly.
const EmbeddedFile kPage[] = {{"/index.html", "u='__HAS_UPDATE_JSON__'", "text/html; charset=utf-8"}};
const EmbeddedFile kBrindle[] = {{"/brindle.js", "b", "application/javascript; charset=utf-8"}};

// Both environment overrides end when this function returns, so make_config has to read them while
// it runs; the returned config carries the result.
brindle::BrindleConfig config_for(const fs::path& dir) {
  ScopedEnv update("ORBIMIND_UPDATE_MOCK_BASE", "http://127.0.0.1:1");
  ScopedEnv key("ORBIMIND_FEEDBACK_KEY", std::nullopt);
  auto c = brindle::make_config("orbimind", "Orbimind", "1.0.13", dir);
  // A fixed identity gives the same device on each machine and run.
  c.identity = [] { return brindle::DeviceIdentity{"hw", 1}; };
  return c;
}

// Goes through serialize_store, so the file has the store's own format and the fields not set here
// keep their defaults.
void seed(const fs::path& dir, std::string version, std::string url) {
  brindle::StoreData d;
  d.update_available_version = std::move(version);
  d.update_url = std::move(url);
  testing::write_text(dir / "brindle-state.json", brindle::serialize_store(d));
}

// The services' routes alone, served by services of their own.
struct Rig {
  TempDir home;
  // Has to stay above svc: members are destroyed in reverse order, so the server with its routes
  // goes before the services those routes use.
  std::unique_ptr<brindle::Services> services;
  TestService svc{[this](ServiceState& s) {
                    // The services hand their jobs to the function given here, which queues them
                    // on the state's blocking executor. That needs the state, so the services are
                    // created inside the callback and not in a member initialiser of their own.
                    services = std::make_unique<brindle::Services>(
                        config_for(home.path),
                        [&s](std::function<void()> job) { boost::asio::post(*s.blocking, std::move(job)); });
                    Router r;
                    add_brindle_routes(r, s, brindle::routes(*services));
                    return r;
                  },
                  home.path};
};

TEST(BrindleRoutes, SitInTheTableJustBeforeTheirAssets) {
  TempDir home;
  ServiceState state;
  // The table is only inspected, never served, so the services get an empty executor.
  brindle::Services services(config_for(home.path), {});
  AssetSources sources{kPage, kBrindle, "1.0.13", [] { return std::nullopt; }};
  Router router = build_router(state, sources, services);
  const auto& paths = router.paths();
  const std::vector<std::string> expected = {
      "/_feedback/submit", "/_feedback/list",  "/_feedback/reply", "/_feedback/ack",     "/_feedback/notifications",
      "/_update/check",    "/_update/status",  "/_update/cached",  "/_update/download",  "/_update/notify",
      "/brindle.js",       "/brindle.css"};
  // Comparing from the first expected path to the very end demands both that nothing sits between
  // these routes and that nothing follows the assets.
  auto first = std::find(paths.begin(), paths.end(), expected.front());
  ASSERT_NE(first, paths.end());
  EXPECT_EQ(std::vector<std::string>(first, paths.end()), expected);
}

TEST(BrindleRoutes, AnswerThroughTheFrame) {
  Rig rig;
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    // An operation that fails still answers 200, with ok or success set to false in its body; 422
    // and 405 mean that the request was turned down before the operation ran.
    int status;
    std::string reply;  // whole body, or its beginning when it ends in "…"
  } cases[] = {
      {"GET", "/_update/cached", "", 200, R"({"has_update":false,"version":""})"},
      {"GET", "/_update/check", "", 200, R"({"has_update":false,"error":"请求失败: …)"},
      {"POST", "/_update/download", R"({"url":"https://elsewhere.test/a.exe","version":null})", 200,
       R"({"ok":false,"error":"下载地址不在允许列表内"})"},
      {"POST", "/_update/download", R"({"version":5})", 422,
       "Failed to deserialize the JSON body into the target type: version: invalid type: a number, expected a string"},
      {"POST", "/_update/notify", "{}", 200, R"({"ok":true,"show":false,"version":"","path":""})"},
      {"POST", "/_feedback/submit", R"({"content":"x","contact":""})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `kind`"},
      {"POST", "/_feedback/submit", R"({"kind":"bug","content":"五个字符呀","contact":"","attachments":[{"name":"a.txt"}]})",
       422, "Failed to deserialize the JSON body into the target type: attachments: missing field `mime`"},
      {"POST", "/_feedback/submit", R"({"kind":"bug","content":"五个字符呀","contact":""})", 200,
       R"({"success":false,"error":"offline"})"},
      {"POST", "/_feedback/list", "", 200, R"({"success":false,"error":"offline"})"},
      {"POST", "/_feedback/ack", R"({"reply_ids":["r1"],"shown_ids":null})", 200, R"({"success":true})"},
      {"GET", "/_feedback/notifications", "", 200, R"({"success":true,"threads":[],"announcements":[]})"},
      {"GET", "/_update/download", "", 405, ""},
  };
  // The cases share one Rig and run in order. The acknowledgement of r1 near the end is what the
  // store is checked for after the loop.
  for (const auto& c : cases) {
    auto r = rig.svc.api(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    // The text after the prefix is the system's own wording of the connection error, so it is not
    // compared. The ellipsis takes three bytes in UTF-8, hence size() instead of 1.
    if (c.reply.ends_with("…")) {
      EXPECT_TRUE(r.body.starts_with(c.reply.substr(0, c.reply.size() - std::string("…").size()))) << r.body;
    } else {
      EXPECT_EQ(r.body, c.reply) << c.target;
    }
    if (c.status == 200) {
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
  // Read from the file, so the acknowledgement must have been saved by the time its reply arrived.
  EXPECT_EQ(brindle::read_store(rig.home.path / "brindle-state.json").feedback_seen_reply_ids,
            std::vector<std::string>{"r1"});

  // The frame's own checks come first.
  auto no_type = testing::call(rig.svc.port(), {"POST", "/_update/download", {{"X-Orbimind-Token", rig.svc.state.token}}, "{}"});
  // This request has a valid token but no Content-Type. The next one, sent with plain get(),
  // carries no token and gets 403.
  EXPECT_EQ(no_type.status, 415);
  EXPECT_EQ(rig.svc.get("/_update/status").status, 403);
}

// A body with attachments of these decoded sizes, named by their types.
std::string with_attachments(const char* route, std::vector<std::pair<std::string, std::size_t>> files) {
  bj::object o;
  // Gives each route the fields it requires, so that a refusal can come only from the attachments.
  if (std::string_view(route) == "/_feedback/reply") o["thread_id"] = "t1";
  else o["kind"] = "bug", o["contact"] = "";
  o["content"] = "五个字符呀";
  bj::array list;
  for (const auto& [name, size] : files) {
    // The size counts decoded bytes. As Base64, 5 MiB grow to 6990508 characters, so the body is
    // about a third larger than the files it carries.
    std::string data = crypto::base64_encode(std::string(size, 'a'));
    // The match is case-sensitive: "shot.png" is sent as a data URL with an image type, while
    // "Shot.PNG" goes out as bare Base64 with text/plain.
    if (name.ends_with(".png")) data = "data:image/png;base64," + data;
    list.push_back(bj::object{{"name", name}, {"mime", name.ends_with(".png") ? "image/png" : "text/plain"}, {"data", data}});
  }
  o["attachments"] = std::move(list);
  return bj::serialize(o);
}

TEST(BrindleRoutes, FeedbackBodiesAdmitTheirAttachments) {
  Rig rig;
  constexpr std::size_t MiB = 1024 * 1024;
  // One message serves two checks. 10 MiB + 10 MiB + 1 byte exceeds the total of decoded bytes,
  // while 22 MiB, about 29.3 MiB as Base64, already exceeds the limit of the body.
  const std::string too_large = R"({"success":false,"error":"附件总大小不能超过 20MB"})";
  struct Case {
    const char* what;
    const char* route;
    std::vector<std::pair<std::string, std::size_t>> files;
    std::string reply;
  } cases[] = {
      // Checked and let through: without a signing key the service is offline.
      {"the largest allowed set", "/_feedback/submit", {{"Shot.PNG", 5 * MiB}, {"a.log", 10 * MiB}, {"b.txt", 5 * MiB}},
       R"({"success":false,"error":"offline"})"},
      {"one image byte too many", "/_feedback/submit", {{"shot.png", 5 * MiB + 1}},
       R"({"success":false,"error":"图片附件不能超过 5MB"})"},
      {"one image byte too many in a reply", "/_feedback/reply", {{"shot.png", 5 * MiB + 1}},
       R"({"success":false,"error":"图片附件不能超过 5MB"})"},
      {"a file above 10 MiB", "/_feedback/reply", {{"a.log", 10 * MiB + 1}},
       R"({"success":false,"error":"附件不能超过 10MB"})"},
      {"one byte over the total", "/_feedback/submit", {{"a.log", 10 * MiB}, {"b.log", 10 * MiB}, {"c.md", 1}}, too_large},
      {"a body beyond the route's limit", "/_feedback/submit", {{"a.log", 10 * MiB}, {"b.log", 10 * MiB}, {"c.zip", 2 * MiB}},
       too_large},
  };
  // Failures are labelled with what, because the request bodies run to many megabytes.
  for (const auto& c : cases) {
    auto r = rig.svc.api("POST", c.route, with_attachments(c.route, c.files));
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body, c.reply) << c.what;
  }

  // A body announced too large is answered before any of it is sent, and
  // so is a chunked one once it grows too large; either way the connection ends.
  const std::string head = "POST /_feedback/submit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig.svc.port()) +
                           "\r\nX-Orbimind-Token: " + rig.svc.state.token + "\r\nContent-Type: application/json\r\n";
  {
    testing::RawConnection client(rig.svc.port());
    // Only the header is sent, announcing one byte more than the limit. A server that waited for
    // the body would never answer.
    ASSERT_TRUE(client.write(head + "Content-Length: " + std::to_string(brindle::kFeedbackBodyLimit + 1) + "\r\n\r\n"));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), "application/json");
    EXPECT_EQ(reply->body, too_large);
    // The body was not read, so its bytes would be taken for the next request if the connection
    // stayed open.
    EXPECT_EQ(reply->header("connection"), "close");
  }
  {
    testing::RawConnection client(rig.svc.port());
    ASSERT_TRUE(client.write(head + "Transfer-Encoding: chunked\r\n\r\n"));
    // Spaces are legal ahead of a JSON value, so it is the size and not the syntax that gets this
    // body refused.
    const std::string piece(MiB, ' ');
    std::optional<testing::Reply> reply;
    char size[16];
    // Chunk sizes are hexadecimal: 1 MiB is written as 100000.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    // Because of the <=, a loop that runs to its end has sent more than the limit. The server may
    // answer and close earlier, so a failed write ends the sending and not the test.
    for (std::size_t sent = 0; sent <= brindle::kFeedbackBodyLimit; sent += piece.size())
      if (!client.write(size + piece + "\r\n")) break;
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, too_large);
    EXPECT_TRUE(client.ends());
  }
}

TEST(BrindleRoutes, ThePageLearnsOfANewerCachedRelease) {
  TempDir home;
  brindle::Services services(config_for(home.path), {});
  // The page asks this callback while it is being served, so a store file seeded after start-up
  // shows in the next reply.
  AssetSources sources{kPage, kBrindle, "1.0.13", [&] { return services.cached_release(); }};
  TestService svc([&](ServiceState& s) { return build_router(s, sources, services); }, home.path);

  seed(home.path, "1.0.14", "https://orbimind.example/it's\u2028new");
  // The value sits inside a single-quoted script string, so the apostrophe gets a backslash. The
  // seeded URL holds the character U+2028 itself, which older JavaScript takes as a line end
  // within a string; in this raw literal it is the six-character escape.
  EXPECT_EQ(svc.get("/").body, R"(u='{"version":"1.0.14","url":"https://orbimind.example/it\'s\u2028new"}')");
  seed(home.path, "1.0.13", "https://orbimind.example/");
  // 1.0.13 is the running version, and a cached release that is not newer becomes null.
  EXPECT_EQ(svc.get("/").body, "u='null'");
}

}  // namespace
}  // namespace orbimind

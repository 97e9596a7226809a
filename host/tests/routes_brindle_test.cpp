// The application services' routes in the host's router: their place in the
// table, the frame's body checks in front of them, and the update value of
// the page.
#include "service/routes.hpp"
#include "service/routes_brindle.hpp"
#include "test_support.hpp"

#include <brindle/services.hpp>
#include <brindle/store.hpp>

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

const EmbeddedFile kPage[] = {{"/index.html", "u='__HAS_UPDATE_JSON__'", "text/html; charset=utf-8"}};
const EmbeddedFile kBrindle[] = {{"/brindle.js", "b", "application/javascript; charset=utf-8"}};

brindle::BrindleConfig config_for(const fs::path& dir) {
  ScopedEnv update("ORBIMIND_UPDATE_MOCK_BASE", "http://127.0.0.1:1");
  ScopedEnv key("ORBIMIND_FEEDBACK_KEY", std::nullopt);
  auto c = brindle::make_config("orbimind", "Orbimind", "1.0.13", dir);
  c.identity = [] { return brindle::DeviceIdentity{"hw", 1}; };
  return c;
}

void seed(const fs::path& dir, std::string version, std::string url) {
  brindle::StoreData d;
  d.update_available_version = std::move(version);
  d.update_url = std::move(url);
  testing::write_text(dir / "brindle-state.json", brindle::serialize_store(d));
}

// The services' routes alone, served by services of their own.
struct Rig {
  TempDir home;
  std::unique_ptr<brindle::Services> services;
  TestService svc{[this](ServiceState& s) {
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
  brindle::Services services(config_for(home.path), {});
  AssetSources sources{kPage, kBrindle, "1.0.13", [] { return std::nullopt; }};
  Router router = build_router(state, sources, services);
  const auto& paths = router.paths();
  const std::vector<std::string> expected = {
      "/_feedback/submit", "/_feedback/list",  "/_feedback/reply", "/_feedback/ack",     "/_feedback/notifications",
      "/_update/check",    "/_update/status",  "/_update/cached",  "/_update/download",  "/_update/notify",
      "/brindle.js",       "/brindle.css"};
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
  for (const auto& c : cases) {
    auto r = rig.svc.api(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    if (c.reply.ends_with("…")) {
      EXPECT_TRUE(r.body.starts_with(c.reply.substr(0, c.reply.size() - std::string("…").size()))) << r.body;
    } else {
      EXPECT_EQ(r.body, c.reply) << c.target;
    }
    if (c.status == 200) {
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
  EXPECT_EQ(brindle::read_store(rig.home.path / "brindle-state.json").feedback_seen_reply_ids,
            std::vector<std::string>{"r1"});

  // The frame's own checks come first.
  auto no_type = testing::call(rig.svc.port(), {"POST", "/_update/download", {{"X-Orbimind-Token", rig.svc.state.token}}, "{}"});
  EXPECT_EQ(no_type.status, 415);
  EXPECT_EQ(rig.svc.get("/_update/status").status, 403);
}

TEST(BrindleRoutes, ThePageLearnsOfANewerCachedRelease) {
  TempDir home;
  brindle::Services services(config_for(home.path), {});
  AssetSources sources{kPage, kBrindle, "1.0.13", [&] { return services.cached_release(); }};
  TestService svc([&](ServiceState& s) { return build_router(s, sources, services); }, home.path);

  seed(home.path, "1.0.14", "https://orbimind.example/it's\u2028new");
  EXPECT_EQ(svc.get("/").body, R"(u='{"version":"1.0.14","url":"https://orbimind.example/it\'s\u2028new"}')");
  seed(home.path, "1.0.13", "https://orbimind.example/");
  EXPECT_EQ(svc.get("/").body, "u='null'");
}

}  // namespace
}  // namespace orbimind

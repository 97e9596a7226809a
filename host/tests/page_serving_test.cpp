// The page and its assets: media types, headers and the per-launch values
// filled into the page and its modules.
#include "service/routes.hpp"
#include "service/routes_assets.hpp"
#include "store/records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace orbimind {
namespace {

using namespace service;
using testing::TempDir;
using testing::TestService;

// The token placeholder appears twice, so a fill that stopped after the first match would show.
// The single quotes around the update placeholder belong to the template, which means the value
// put there must be escaped for a single-quoted script string.
constexpr std::string_view kTemplate =
    "t=__API_TOKEN__ v=__APP_VERSION__ d=__DEVICE_ID__ n=__USAGE_COUNT__ p=__IS_PORTABLE__ "
    "u='__HAS_UPDATE_JSON__' again=__API_TOKEN__";

// The page and one module share the same template, so one expected text checks both.
// /lib/themes.js carries a placeholder too, to show that files under /lib/ are sent unfilled.
const EmbeddedFile kFixture[] = {
    {"/index.html", kTemplate, "text/html; charset=utf-8"},
    {"/app/01-core.js", kTemplate, "text/javascript; charset=utf-8"},
    {"/app/boot.js", "boot __APP_VERSION__", "text/javascript; charset=utf-8"},
    {"/app.css", "body{}", "text/css; charset=utf-8"},
    {"/lib/themes.js", "export const t='__API_TOKEN__';", "text/javascript; charset=utf-8"},
    {"/lib/simple-mind-map.js", "engine", "text/javascript; charset=utf-8"},
    {"/icon.png", "\x89PNG", "image/png"},
};
const EmbeddedFile kBrindle[] = {{"/brindle.js", "b", "application/javascript; charset=utf-8"}};

// Member order matters here: services is built from home.path, sources must exist before the
// router is built, and svc comes last because its lambda reaches both through `this`. Destruction
// runs the other way, so svc goes first while the things it was built from still exist.
struct Fixture {
  explicit Fixture(std::optional<KnownRelease> release = std::nullopt)
      : sources{kFixture, kBrindle, "1.0.13", [release] { return release; }},
        svc([this](ServiceState& s) { return build_router(s, sources, *services); }, home.path) {}
  TempDir home;
  std::unique_ptr<brindle::Services> services = testing::idle_services(home.path);
  AssetSources sources;
  TestService svc;
};

TEST(PageServing, AssetsCarryTheirTypesAndCacheHeaders) {
  Fixture f;
  struct Case {
    const char* route;
    int status;
    const char* type;
    const char* cache;
  };
  // The /app/x/y/ row expects the same answer as /app/01-core.js, so extra path segments before a
  // module's name do not hide it. The page, modules and libraries must state a cache policy, while
  // the icon and brindle.js expect an empty value.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "no-store"},
      {"/?platform=linux", 200, "text/html; charset=utf-8", "no-store"},
      {"/app/01-core.js", 200, "text/javascript; charset=utf-8", "no-cache"},
      {"/app/x/y/01-core.js", 200, "text/javascript; charset=utf-8", "no-cache"},
      {"/app.css", 200, "text/css; charset=utf-8", "no-cache"},
      {"/lib/themes.js", 200, "text/javascript; charset=utf-8", "no-cache"},
      {"/lib/simple-mind-map.js", 200, "text/javascript; charset=utf-8", "no-cache"},
      {"/icon.png", 200, "image/png", ""},
      {"/brindle.js", 200, "application/javascript; charset=utf-8", ""},
      {"/lib/s9.js", 404, "", ""},       // listed but not built into this table
      {"/brindle.css", 404, "", ""},
      {"/lib/other.js", 404, "", ""},
  };
  for (const auto& c : cases) {
    auto r = f.svc.get(c.route);
    EXPECT_EQ(r.status, c.status) << c.route;
    EXPECT_EQ(r.header("content-type"), c.type) << c.route;
    EXPECT_EQ(r.header("cache-control"), c.cache) << c.route;
  }
  auto page = f.svc.get("/");
  EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
  EXPECT_TRUE(page.header("content-security-policy").starts_with("default-src 'self'; script-src 'self';"));
  EXPECT_TRUE(page.header("content-security-policy").ends_with("frame-ancestors 'none'"));
}

// The modules are what the table holds under /app/: a module the build did
// not embed is as unknown as one that never existed.
TEST(PageServing, ModulesOutsideTheTableAreRefusedByName) {
  Fixture f;
  // These are near misses of names the table does hold: a trailing slash, a longer extension, a
  // suffix after .js. Checking the body as well as the status tells this refusal from the 404 of
  // another route.
  for (const char* route :
       {"/app/02-theme.js", "/app/03-missing.js", "/app/01-core.js/", "/app/boot.jsx", "/app/../01-core.js.map"}) {
    auto r = f.svc.get(route);
    EXPECT_EQ(r.status, 404) << route;
    EXPECT_EQ(r.body, "unknown app script") << route;
  }
}

TEST(PageServing, FillsEveryPlaceholderFromThisLaunchAndAFreshConfig) {
  Fixture f;
  store::AppConfig c;
  c.hw_device_id = "b80e2a5f-2d6b-43a0-af1e-e5721e2e3c81";
  // The largest unsigned 32-bit value, which would come out as -1 if it were printed as signed.
  c.usage_count = 4294967295u;
  // Saved after the service was built, so the expected text can appear only if the configuration
  // is read later than that.
  ASSERT_FALSE(store::save_config(f.home.path, c));
  const std::string token = f.svc.state.token;
  const std::string expected = "t=" + token + " v=1.0.13 d=b80e2a5f-2d6b-43a0-af1e-e5721e2e3c81 n=4294967295 p=true "
                               "u='null' again=" + token;
  EXPECT_EQ(f.svc.get("/").body, expected);
  EXPECT_EQ(f.svc.get("/app/01-core.js").body, expected);
  EXPECT_EQ(f.svc.get("/app/boot.js").body, "boot 1.0.13");
  // Static assets are sent byte for byte, placeholders and all.
  EXPECT_EQ(f.svc.get("/lib/themes.js").body, "export const t='__API_TOKEN__';");

  // The configuration is read per request; a damaged one gives the defaults.
  testing::write_text(f.home.path / "config.json", "{\"usage_count\": \"x\"}");
  // Device id and count fall back to empty and 0, while token and version stay because they do not
  // come from config.json.
  EXPECT_EQ(f.svc.get("/").body, "t=" + token + " v=1.0.13 d= n=0 p=true u='null' again=" + token);
}

TEST(PageServing, TellsThePageOfANewerCachedRelease) {
  struct Case {
    std::optional<KnownRelease> cached;
    std::string value;
  };
  const Case cases[] = {
      {std::nullopt, "null"},
      {KnownRelease{"1.0.13", "https://dl.example/x"}, "null"},
      {KnownRelease{"1.0.12", "https://dl.example/x"}, "null"},
      {KnownRelease{"1.0.14", "https://dl.example/it's"}, "{\"version\":\"1.0.14\",\"url\":\"https://dl.example/it\\'s\"}"},
      {KnownRelease{"2", "https://dl.example/\xe2\x80\xa8"}, "{\"version\":\"2\",\"url\":\"https://dl.example/\\u2028\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_update_json(c.cached, "1.0.13"), c.value) << c.value;

  // The same rule through the whole route: the release handed to the fixture has to reach the
  // page, escaped and inside the template's quotes.
  Fixture f(KnownRelease{"1.0.14", "https://dl.example/o'k"});
  EXPECT_NE(f.svc.get("/").body.find("u='{\"version\":\"1.0.14\",\"url\":\"https://dl.example/o\\'k\"}'"), std::string::npos);
}

TEST(PageServing, TheBuiltTableServesItsBytesUnchanged) {
  TempDir home;
  auto services = testing::idle_services(home.path);
  AssetSources sources = default_asset_sources("1.0.13", *services);
  // The lambda captures by reference, so services and sources are declared before svc and outlive
  // it.
  TestService svc([&](ServiceState& s) { return build_router(s, sources, *services); }, home.path);
  for (const auto& file : sources.page) {
    // These routes have placeholders filled in, so their bodies may differ from the stored bytes.
    if (file.route == "/index.html" || file.route.starts_with("/app/")) continue;
    auto r = svc.get(std::string(file.route));
    EXPECT_EQ(r.status, 200) << file.route;
    // EXPECT_TRUE on the comparison keeps a mismatch from printing two whole files; the route is
    // enough to find it.
    EXPECT_TRUE(r.body == file.bytes) << file.route;
  }
  auto themes = svc.get("/lib/themes.js");
  ASSERT_EQ(themes.status, 200);
  EXPECT_NE(themes.body.find("pluginThemeList"), std::string::npos);
  auto engine = svc.get("/lib/simple-mind-map.js");
  // The loop above would accept a tiny stub, since it compares the body with its own table entry.
  // The size bound rules that out.
  EXPECT_GT(engine.body.size(), 1000000u);
}

}  // namespace
}  // namespace orbimind

// Through real HTTP: the association status, the platform's
// refusals and the stored automatic-binding choice; and the whole
// route table in its registration order.
#include "platform/linux_facts.hpp"
#include "routes_support.hpp"
#include "service/routes.hpp"
#include "service/routes_assoc.hpp"
#include "store/records.hpp"

namespace orbimind {
namespace {

using namespace testing;
using service::ServiceState;

struct Assoc : ::testing::Test {
  RouteService s{[](service::Router& r, ServiceState& st) { service::add_assoc_routes(r, st); }};
  std::string exe_json() const { return json_text(platform::executable_path()); }
};

TEST_F(Assoc, StatusHasItsKeysInByteOrder) {
  auto r = s.api("GET", "/_assoc/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"auto":false,"bound":false,"exe":)" + exe_json() +
                        R"(,"exts":["smm"],"portable":true,"registeredExe":null,"supported":false})");
  s.state().config.with([](store::AppConfig& c) { c.assoc_auto = true; });
  EXPECT_EQ(json_of(s.api("GET", "/_assoc/status")).at("auto"), true);
}

TEST_F(Assoc, BindAndUnbindAreRefusedAndChangeNothing) {
  EXPECT_TRUE(is_error(s.api("POST", "/_assoc/bind"), 500, "绑定失败：文件关联仅支持 Windows"));
  EXPECT_TRUE(is_error(s.api("POST", "/_assoc/unbind"), 500, "解绑失败：文件关联仅支持 Windows"));
  EXPECT_FALSE(fs::exists(s.data_file("config.json")));
  EXPECT_EQ(s.api("GET", "/_assoc/bind").status, 405);
}

TEST_F(Assoc, AutoStoresTheChoiceAndCarriesTheBackupsThrough) {
  // config.json as an earlier (Windows) run left it, loaded at start-up.
  write_text(s.data_file("config.json"),
             R"({"usage_count":3,"ext_backups":{"smm":{"classes":"Old.smm","user_choice":null},)"
             R"("md":{"classes":"x","user_choice":"Typora.md"}},"assoc_auto":false})");
  s.state().config.with([&](store::AppConfig& c) { c = store::load_config(s.data.path); });
  const auto backups = s.state().config.copy().ext_backups;
  ASSERT_EQ(backups.size(), 2u);

  auto r = s.api("POST", "/_assoc/auto", R"({"enabled":true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"auto":true,"bound":false,"exe":)" + exe_json() +
                        R"(,"exts":["smm"],"portable":true,"registeredExe":null,"supported":false,)"
                        R"("warning":"自动绑定失败：文件关联仅支持 Windows"})");
  auto disk = store::load_config(s.data.path);
  EXPECT_TRUE(disk.assoc_auto);
  EXPECT_EQ(disk.usage_count, 3u);
  EXPECT_EQ(disk.ext_backups, backups);

  r = s.api("POST", "/_assoc/auto", R"({"enabled":false})");
  auto v = json_of(r);
  EXPECT_EQ(v.at("auto"), false);
  EXPECT_FALSE(v.as_object().contains("warning"));
  disk = store::load_config(s.data.path);
  EXPECT_FALSE(disk.assoc_auto);
  EXPECT_EQ(disk.ext_backups, backups);
  EXPECT_EQ(json_of(s.api("GET", "/_assoc/status")).at("auto"), false);
}

TEST_F(Assoc, AutoNeedsABoolean) {
  for (const char* body : {"{}", R"({"enabled":1})", R"({"enabled":"true"})", R"({"enabled":null})", "[]"})
    EXPECT_EQ(s.api("POST", "/_assoc/auto", body).status, 422) << body;
  EXPECT_FALSE(fs::exists(s.data_file("config.json")));
}

TEST_F(Assoc, AutoSaveFailureKeepsTheFlagForThisLaunch) {
  write_text(s.work.path / "blocker", "");
  s.state().data_dir = s.work.path / "blocker";
  auto r = s.api("POST", "/_assoc/auto", R"({"enabled":true})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(std::string(json_of(r).at("error").as_string()).starts_with("自动绑定设置保存失败：")) << r.body;
  EXPECT_EQ(json_of(s.api("GET", "/_assoc/status")).at("auto"), true);
}

TEST(AssocOperations, RefuseOnThisPlatform) {
  store::AppConfig c;
  EXPECT_EQ(service::bind_file_association(c), "文件关联仅支持 Windows");
  EXPECT_EQ(service::unbind_file_association(c), "文件关联仅支持 Windows");
}

// ---- the route table ---------------------------------------------------------------

TEST(RouteTable, IsRegisteredInThePartsOrder) {
  TempDir data;
  service::ServiceState state;
  state.data_dir = data.path;
  auto services = testing::idle_services(data.path);
  auto sources = service::default_asset_sources("1.0.13", *services);
  service::Router router = service::build_router(state, sources, *services);
  const auto& paths = router.paths();
  const std::vector<std::string> expected_order = {
      "/_prefs", "/_config", "/_assoc/status", "/_assoc/bind", "/_assoc/unbind", "/_assoc/auto",
      "/_open-dialog", "/_open-path", "/_save", "/_save-as", "/_export", "/_clipboard-files", "/_zevo-locate",
      "/_pick-image", "/_library", "/_favorite", "/_history/remove", "/_history/clear", "/_files", "/_drives",
      "/_fscreate", "/_current", "/_autosave"};
  // The page routes come first, the application-services assets last; other
  // areas' routes may sit between /_autosave and them.
  std::vector<std::string> api;
  for (const auto& p : paths)
    if (std::find(expected_order.begin(), expected_order.end(), p) != expected_order.end()) api.push_back(p);
  EXPECT_EQ(api, expected_order);
  auto index = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
  EXPECT_LT(index("/icon.png"), index("/_prefs"));
  EXPECT_LT(index("/_autosave"), index("/brindle.js"));
  EXPECT_EQ(paths.back(), "/brindle.css");

  struct Method {
    const char* path;
    service::http::verb verb;
  };
  using V = service::http::verb;
  const Method methods[] = {{"/_prefs", V::get},           {"/_prefs", V::post},         {"/_config", V::get},
                            {"/_assoc/status", V::get},    {"/_assoc/bind", V::post},    {"/_assoc/unbind", V::post},
                            {"/_assoc/auto", V::post},     {"/_open-dialog", V::post},   {"/_open-path", V::post},
                            {"/_save", V::post},           {"/_save-as", V::post},       {"/_export", V::post},
                            {"/_clipboard-files", V::get}, {"/_zevo-locate", V::get},    {"/_pick-image", V::get},
                            {"/_library", V::get},         {"/_favorite", V::post},      {"/_history/remove", V::post},
                            {"/_history/clear", V::post},  {"/_files", V::get},          {"/_drives", V::get},
                            {"/_fscreate", V::post},       {"/_current", V::post},       {"/_autosave", V::get},
                            {"/_autosave", V::post},       {"/_autosave", V::delete_}};
  for (const auto& m : methods) EXPECT_NE(router.find(m.path, m.verb).endpoint, nullptr) << m.path;
  EXPECT_EQ(router.find("/_save", V::get).endpoint, nullptr);
  EXPECT_TRUE(router.find("/_save", V::get).path_known);
  // Document bodies may reach 64 MiB; the rest 2 MiB.
  for (const char* p : {"/_save", "/_save-as", "/_export"})
    EXPECT_EQ(router.find(p, V::post).endpoint->body_limit, service::kDocumentBodyLimit) << p;
  EXPECT_EQ(router.find("/_autosave", V::post).endpoint->body_limit, service::kDocumentBodyLimit);
  for (const char* p : {"/_prefs", "/_open-path", "/_favorite", "/_fscreate", "/_current", "/_assoc/auto"})
    EXPECT_EQ(router.find(p, V::post).endpoint->body_limit, service::kSmallBodyLimit) << p;
}

}  // namespace
}  // namespace orbimind

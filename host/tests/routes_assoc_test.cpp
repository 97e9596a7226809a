// Through real HTTP: the association status, the platform's
// refusals and the stored automatic-binding choice.
#include "platform/linux_facts.hpp"
#include "routes_support.hpp"
#include "service/routes_assoc.hpp"
#include "store/records.hpp"

namespace orbimind {
namespace {

using namespace testing;
using service::ServiceState;

// Serves the association routes alone over HTTP and compares their replies with the configuration
// in s.state() and with config.json in the data folder. Binding is refused on this platform, so
// what can change is the automatic-binding flag, which "/_assoc/auto" sets in memory and on disk.
// A test that starts from stored settings has to write the file and then load it into the state
// itself.
struct Assoc : ::testing::Test {
  RouteService s{[](service::Router& r, ServiceState& st) { service::add_assoc_routes(r, st); }};
  std::string exe_json() const { return json_text(platform::executable_path()); }
};

TEST_F(Assoc, StatusHasItsKeysInByteOrder) {
  auto r = s.api("GET", "/_assoc/status");
  EXPECT_EQ(r.status, 200);
  // Compared as raw text, since a parsed object would not show the order of the keys.
  EXPECT_EQ(r.body, R"({"auto":false,"bound":false,"exe":)" + exe_json() +
                        R"(,"exts":["smm"],"portable":true,"registeredExe":null,"supported":false})");
  s.state().config.with([](store::AppConfig& c) { c.assoc_auto = true; });
  EXPECT_EQ(json_of(s.api("GET", "/_assoc/status")).at("auto"), true);
}

TEST_F(Assoc, BindAndUnbindAreRefusedAndChangeNothing) {
  EXPECT_TRUE(is_error(s.api("POST", "/_assoc/bind"), 500, "绑定失败：文件关联仅支持 Windows"));
  EXPECT_TRUE(is_error(s.api("POST", "/_assoc/unbind"), 500, "解绑失败：文件关联仅支持 Windows"));
  // A refused operation stops before any save, so not even a default config.json appears.
  EXPECT_FALSE(fs::exists(s.data_file("config.json")));
  EXPECT_EQ(s.api("GET", "/_assoc/bind").status, 405);
}

TEST_F(Assoc, AutoStoresTheChoiceAndCarriesTheBackupsThrough) {
  // config.json as an earlier (Windows) run left it, loaded at start-up.
  write_text(s.data_file("config.json"),
             R"({"usage_count":3,"ext_backups":{"smm":{"classes":"Old.smm","user_choice":null},)"
             R"("md":{"classes":"x","user_choice":"Typora.md"}},"assoc_auto":false})");
  // The state already exists when the file is written. Without this load it would keep its
  // defaults, and the next save would drop the backups.
  s.state().config.with([&](store::AppConfig& c) { c = store::load_config(s.data.path); });
  const auto backups = s.state().config.copy().ext_backups;
  ASSERT_EQ(backups.size(), 2u);

  auto r = s.api("POST", "/_assoc/auto", R"({"enabled":true})");
  EXPECT_EQ(r.status, 200);
  // The choice is stored although binding fails: the status stays 200, auto is true, and the
  // failure travels in "warning", the last key in byte order.
  EXPECT_EQ(r.body, R"({"auto":true,"bound":false,"exe":)" + exe_json() +
                        R"(,"exts":["smm"],"portable":true,"registeredExe":null,"supported":false,)"
                        R"("warning":"自动绑定失败：文件关联仅支持 Windows"})");
  auto disk = store::load_config(s.data.path);
  EXPECT_TRUE(disk.assoc_auto);
  // The untouched count shows that the whole record is written back, not just the flag.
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
  // Nothing is coerced: 1, "true" and null are refused like a missing field, before anything is
  // stored.
  for (const char* body : {"{}", R"({"enabled":1})", R"({"enabled":"true"})", R"({"enabled":null})", "[]"})
    EXPECT_EQ(s.api("POST", "/_assoc/auto", body).status, 422) << body;
  EXPECT_FALSE(fs::exists(s.data_file("config.json")));
}

TEST_F(Assoc, AutoSaveFailureKeepsTheFlagForThisLaunch) {
  // A plain file in place of the data folder makes the save fail even for root, whom permission
  // bits would not stop.
  write_text(s.work.path / "blocker", "");
  s.state().data_dir = s.work.path / "blocker";
  auto r = s.api("POST", "/_assoc/auto", R"({"enabled":true})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(std::string(json_of(r).at("error").as_string()).starts_with("自动绑定设置保存失败：")) << r.body;
  // The status reads the flag from memory, where the failed save has not rolled it back.
  EXPECT_EQ(json_of(s.api("GET", "/_assoc/status")).at("auto"), true);
}

TEST(AssocOperations, RefuseOnThisPlatform) {
  store::AppConfig c;
  EXPECT_EQ(service::bind_file_association(c), "文件关联仅支持 Windows");
  EXPECT_EQ(service::unbind_file_association(c), "文件关联仅支持 Windows");
}

}  // namespace
}  // namespace orbimind

// The program's whole route table: every route in its registration order,
// its methods and its body limits.
#include "service/routes.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orbimind {
namespace {

using testing::TempDir;

// Builds the real router over idle services and a temporary data folder, then inspects the
// finished table without sending a request. The path list gives the order of registration, and
// find() is asked with a path and a verb for the endpoint and its body limit. No handler runs
// here, so a failure points to how the routes were added rather than to what they answer.
TEST(RouteTable, HoldsEveryRouteInItsRegistrationOrder) {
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
  // Filtering keeps the order of paths(), so a missing, swapped or twice-listed route makes the
  // two vectors differ. Paths outside the expected list are skipped.
  for (const auto& p : paths)
    if (std::find(expected_order.begin(), expected_order.end(), p) != expected_order.end()) api.push_back(p);
  EXPECT_EQ(api, expected_order);
  // An absent path gets the index paths.size(), so "/icon.png" would fail the comparison below if
  // it were not registered.
  auto index = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
  EXPECT_LT(index("/icon.png"), index("/_prefs"));
  EXPECT_LT(index("/_autosave"), index("/brindle.js"));
  EXPECT_EQ(paths.back(), "/brindle.css");

  struct Method {
    const char* path;
    service::http::verb verb;
  };
  using V = service::http::verb;
  // "/_prefs" and "/_autosave" return once per verb, because find() resolves the pair of path and
  // verb while paths() lists the path once.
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
  // A known path with the wrong verb has no endpoint but still reports path_known, which is what
  // separates a 405 from a 404.
  EXPECT_EQ(router.find("/_save", V::get).endpoint, nullptr);
  EXPECT_TRUE(router.find("/_save", V::get).path_known);
  // Document bodies may reach 64 MiB; the rest 2 MiB.
  for (const char* p : {"/_save", "/_save-as", "/_export"})
    EXPECT_EQ(router.find(p, V::post).endpoint->body_limit, service::kDocumentBodyLimit) << p;
  // The limit belongs to the endpoint, so of the three verbs of "/_autosave" it is POST that is
  // asked.
  EXPECT_EQ(router.find("/_autosave", V::post).endpoint->body_limit, service::kDocumentBodyLimit);
  for (const char* p : {"/_prefs", "/_open-path", "/_favorite", "/_fscreate", "/_current", "/_assoc/auto"})
    EXPECT_EQ(router.find(p, V::post).endpoint->body_limit, service::kSmallBodyLimit) << p;
}

}  // namespace
}  // namespace orbimind

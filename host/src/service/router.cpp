/*
 * Keeps exact paths in a map and prefix families in a list, and finds the endpoint for a path and
 * method. The add functions fill the table before lookups begin. `find` returns pointers into it,
 * so a route added later may invalidate an earlier match.
 */
#include "service/router.hpp"

namespace orbimind::service {

void Router::add(std::string path, http::verb method, BodyKind body, Handler handler, std::size_t body_limit,
                 std::optional<Response> too_large) {
  add_endpoint(std::move(path), Endpoint{method, body, body_limit, std::move(handler), {}, std::move(too_large)});
}

void Router::add_document(std::string path, Handler handler, std::vector<LargeField> large) {
  add_endpoint(std::move(path),
               Endpoint{http::verb::post, BodyKind::json, kDocumentBodyLimit, std::move(handler), std::move(large)});
}

void Router::add_endpoint(std::string path, Endpoint endpoint) {
  auto [it, inserted] = exact_.try_emplace(path);
  // A path is listed once however many methods it takes: /_autosave has three endpoints and one
  // entry here.
  if (inserted) order_.push_back(path);
  it->second.push_back(std::move(endpoint));
}

void Router::add_prefix(std::string prefix, http::verb method, Handler handler) {
  for (auto& [p, endpoints] : prefixes_) {
    if (p == prefix) {
      endpoints.push_back(Endpoint{method, BodyKind::none, kSmallBodyLimit, std::move(handler), {}});
      return;
    }
  }
  order_.push_back(prefix + "*");
  prefixes_.emplace_back(std::move(prefix),
                         std::vector<Endpoint>{Endpoint{method, BodyKind::none, kSmallBodyLimit, std::move(handler), {}}});
}

Router::Match Router::find(std::string_view path, http::verb method) const {
  const std::vector<Endpoint>* endpoints = nullptr;
  // An exact path hides the prefixes even when none of its methods fits.
  if (auto it = exact_.find(path); it != exact_.end()) {
    endpoints = &it->second;
  } else {
    for (const auto& [p, e] : prefixes_) {
      // "/app/x.js" matches the prefix "/app/", but "/app/" alone does not; the first registered
      // match wins.
      if (path.size() > p.size() && path.substr(0, p.size()) == p) {
        endpoints = &e;
        break;
      }
    }
  }
  if (!endpoints) return {};
  // A GET route answers HEAD as well, as HTTP servers do.
  for (const auto& e : *endpoints)
    if (e.method == method || (method == http::verb::head && e.method == http::verb::get)) return {&e, true};
  return {nullptr, true};
}

}  // namespace orbimind::service

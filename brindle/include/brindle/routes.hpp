#pragma once
// The library's local-service routes, free of any HTTP framework: the host
// registers each one in its router. Handlers block (they may wait on the
// network for seconds), so the host runs them off its request threads.
#include "brindle/services.hpp"

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace brindle {

struct RouteReply {
  boost::json::value body;  // the 200 reply
  // When set, the request body did not fit the route's record: the
  // framework's 422 with this detail instead of `body`.
  std::optional<std::string> rejected;
};

struct Route {
  enum class Method { get, post };
  std::string path;
  Method method;
  bool json_body;  // the framework checks the content type and parses it
  std::function<RouteReply(const boost::json::value& body)> handle;
};

// The feedback and update routes in their registration order, served by
// `services`, which must outlive them.
std::vector<Route> routes(Services& services);

}  // namespace brindle

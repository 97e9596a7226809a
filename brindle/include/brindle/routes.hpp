#pragma once
// The library's local-service routes, free of any HTTP framework: the host
// registers each one in its router. Handlers block (they may wait on the
// network for seconds), so the host runs them off its request threads.
#include "brindle/services.hpp"

#include <boost/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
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
  // May take the body's large texts out of it rather than copy them.
  std::function<RouteReply(boost::json::value& body)> handle;
  // The largest body the route reads; unset: the framework's usual limit.
  std::optional<std::size_t> body_limit = {};
  // The 200 reply to a larger body, sent before any of it is read when its
  // length is announced; unset: the framework's 413.
  std::optional<boost::json::value> too_large = {};
};

// Feedback bodies carry up to 20 MiB of attachments as Base64 (at most
// 27 962 032 bytes for three of them) besides their texts.
inline constexpr std::size_t kFeedbackBodyLimit = 29'360'128;

// The feedback and update routes in their registration order, served by
// `services`, which must outlive them.
std::vector<Route> routes(Services& services);

}  // namespace brindle

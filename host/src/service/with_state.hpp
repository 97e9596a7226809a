#pragma once
// A route handler that is a plain coroutine of the shared state and the
// request, bound to the state for the router.
#include "service/router.hpp"
#include "service/state.hpp"

namespace orbimind::service {

using RouteFn = boost::asio::awaitable<Response> (*)(ServiceState&, Request&);

template <RouteFn Route>
Handler with_state(ServiceState& state) {
  return [&state](Request& req) { return Route(state, req); };
}

}  // namespace orbimind::service

#pragma once
// The application services' routes (/_feedback/*, /_update/*) in the router.
#include "service/router.hpp"
#include "service/state.hpp"

#include <brindle/routes.hpp>

#include <vector>

namespace orbimind::service {

// Registers `routes` in their order. Their handlers block on the network,
// so each request runs on the blocking pool.
void add_brindle_routes(Router& router, ServiceState& state, std::vector<brindle::Route> routes);

}  // namespace orbimind::service

/*
 * Adapts the `brindle` routes to the router. Each becomes one endpoint whose handler moves the
 * parsed body into a job, runs it on the blocking pool and turns the outcome into a reply. An
 * outcome is a normal body, a rejected body, or nothing when the route threw.
 */
#include "service/routes_brindle.hpp"

#include "service/async.hpp"
#include "service/body.hpp"

#include <orbimind/log.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace orbimind::service {

namespace {

using Answer = std::optional<brindle::RouteReply>;

// A handler that throws answers 500 instead of ending the process.
Answer run_route(const brindle::Route& route, boost::json::value& body) {
  try {
    return route.handle(body);
  } catch (const std::exception& e) {
    log_line("server", route.path + ": " + e.what());
    return std::nullopt;
  }
}

}  // namespace

void add_brindle_routes(Router& router, ServiceState& state, std::vector<brindle::Route> routes) {
  for (auto& r : routes) {
    // Shared, because the handler and its running jobs all need the route after this loop ends.
    // `r` is moved from here, so the code below reads `route` only.
    auto route = std::make_shared<const brindle::Route>(std::move(r));
    const http::verb verb = route->method == brindle::Route::Method::get ? http::verb::get : http::verb::post;
    std::optional<Response> too_large;
    // Built once at registration; left unset, the router's default answer applies.
    if (route->too_large) too_large = Response::json(*route->too_large);
    router.add(route->path, verb, route->json_body ? BodyKind::json : BodyKind::none,
               [route, &state](Request& req) -> boost::asio::awaitable<Response> {
                 auto body = std::make_shared<boost::json::value>(std::move(req.json));
                 // The parsed body is all a route reads: its text need not
                 // stay (a feedback body may be 28 MB).
                 std::string().swap(req.body);
                 auto job = [route, body] { return run_route(*route, *body); };
                 Answer answer = co_await run_blocking(*state.blocking, std::move(job));
                 // No answer means that `run_route` caught an exception: its text goes to the log,
                 // and the client sees only a general message.
                 if (!answer) co_return Response::error(http::status::internal_server_error, "内部错误");
                 if (answer->rejected) co_return reject_body(*answer->rejected);
                 co_return Response::json(answer->body);
               },
               route->body_limit.value_or(kSmallBodyLimit), std::move(too_large));
  }
}

}  // namespace orbimind::service

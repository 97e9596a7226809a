/*
 * Answers the file association routes from the stored configuration. The bind and unbind functions
 * refuse unconditionally here, so their routes end in a 500 with the refusal text, and the status
 * always reports an unbound, unsupported state. What can change is the automatic choice, which is
 * set in memory and then saved to disk.
 */
#include "service/routes_assoc.hpp"

#include "platform/linux_facts.hpp"
#include "service/body.hpp"
#include "service/with_state.hpp"

namespace orbimind::service {

namespace {

namespace bj = boost::json;
using Reply = boost::asio::awaitable<Response>;

// Keys in ascending byte order: auto, bound, exe, exts, portable,
// registeredExe, supported, then warning when there is one.
bj::object status(bool automatic, const std::optional<std::string>& warning = std::nullopt) {
  std::string exe = platform::executable_path();
  bj::object o;
  o["auto"] = automatic;
  o["bound"] = false;
  // An unknown executable path is reported as null rather than as an empty string.
  o["exe"] = exe.empty() ? bj::value(nullptr) : bj::value(exe);
  o["exts"] = bj::array{"smm"};
  o["portable"] = true;
  o["registeredExe"] = nullptr;
  o["supported"] = false;
  if (warning) o["warning"] = *warning;
  return o;
}

Reply get_status(ServiceState& state, Request&) {
  // The flag is copied out, so the lock is released before the reply is built.
  bool automatic = state.config.with([](store::AppConfig& c) { return c.assoc_auto; });
  co_return Response::json(status(automatic));
}

Reply bind(ServiceState& state, Request&) {
  auto err = state.config.with([](store::AppConfig& c) { return bind_file_association(c); });
  if (!err) co_return Response::json(status(state.config.with([](store::AppConfig& c) { return c.assoc_auto; })));
  co_return Response::error(http::status::internal_server_error, "绑定失败：" + *err);
}

Reply unbind(ServiceState& state, Request&) {
  auto err = state.config.with([](store::AppConfig& c) { return unbind_file_association(c); });
  if (!err) co_return Response::json(status(state.config.with([](store::AppConfig& c) { return c.assoc_auto; })));
  co_return Response::error(http::status::internal_server_error, "解绑失败：" + *err);
}

Reply set_auto(ServiceState& state, Request& req) {
  bool enabled = false;
  BodyFields f(req.json);
  f.boolean("enabled", enabled);
  if (!f.ok()) co_return f.rejection();
  // Change and save happen under one lock, so two requests cannot write their choices in a
  // different order from the one kept in memory. The step must not call `state.config.with` again:
  // the mutex is not recursive.
  co_return state.config.with([&](store::AppConfig& c) -> Response {
    c.assoc_auto = enabled;
    std::optional<std::string> warning;
    if (enabled) {
      // A failed binding is only a warning. Sending enabled = true therefore stores the choice and
      // answers 200 with "auto" true and the refusal in "warning"; false answers without a
      // warning.
      if (auto err = bind_file_association(c)) warning = "自动绑定失败：" + *err;
    }
    // The in-memory choice stands for this launch even when the save fails.
    if (auto err = store::save_config(state.data_dir, c))
      return Response::error(http::status::internal_server_error, "自动绑定设置保存失败：" + *err);
    return Response::json(status(enabled, warning));
  });
}

}  // namespace

std::optional<std::string> bind_file_association(store::AppConfig&) { return std::string(kAssocRefusal); }
std::optional<std::string> unbind_file_association(store::AppConfig&) { return std::string(kAssocRefusal); }

void add_assoc_routes(Router& router, ServiceState& state) {
  using V = http::verb;
  router.add("/_assoc/status", V::get, BodyKind::none, with_state<get_status>(state));
  router.add("/_assoc/bind", V::post, BodyKind::none, with_state<bind>(state));
  router.add("/_assoc/unbind", V::post, BodyKind::none, with_state<unbind>(state));
  router.add("/_assoc/auto", V::post, BodyKind::json, with_state<set_auto>(state));
}

}  // namespace orbimind::service

#pragma once
// From process start to the running main loop.
#include "platform/shell.hpp"
#include "service/router.hpp"
#include "service/routes_assets.hpp"
#include "service/state.hpp"

#include <functional>
#include <memory>

namespace orbimind::app {

using ShellFactory = std::function<std::unique_ptr<platform::Shell>()>;

// What a test build serves in place of the compiled-in page (made from the
// program's own sources), and routes it adds after the program's own.
struct Fixture {
  std::function<service::AssetSources(service::AssetSources program)> sources;
  std::function<void(service::Router&, service::ServiceState&)> extra_routes;
};

// Returns the process exit status.
int run(int argc, char** argv, const ShellFactory& make_shell, const Fixture& fixture = {});

}  // namespace orbimind::app

#pragma once
// From process start to the running main loop.
#include "platform/shell.hpp"

#include <functional>
#include <memory>

namespace orbimind::app {

using ShellFactory = std::function<std::unique_ptr<platform::Shell>()>;

// Returns the process exit status.
int run(int argc, char** argv, const ShellFactory& make_shell);

}  // namespace orbimind::app

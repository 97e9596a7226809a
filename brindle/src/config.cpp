#include "brindle/brindle.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace brindle {

namespace {
// Written once by the host's start-up, before any service thread reads it.
std::optional<BrindleConfig>& slot() {
  static std::optional<BrindleConfig> value;
  return value;
}
std::once_flag init_once;
}  // namespace

void init(BrindleConfig cfg) {
  std::call_once(init_once, [&] { slot() = std::move(cfg); });
}

const BrindleConfig& config() {
  if (!slot()) {
    std::fputs("brindle::init 未调用：宿主必须在启动时注入 Brindle 参数\n", stderr);
    std::abort();
  }
  return *slot();
}

}  // namespace brindle

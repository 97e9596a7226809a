#pragma once
// The request guard every request passes before its route: loopback Host,
// same-origin Origin, and the per-launch token for "/_" routes.
#include "service/http.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbimind::service {

struct GuardKeys {
  std::uint16_t port = 0;
  std::string token;
};

std::optional<Response> check_guard(const http::fields& headers, std::string_view path, const GuardKeys& keys);

}  // namespace orbimind::service

#pragma once
// The per-launch token and the choice of the service port.
#include <cstdint>
#include <string>

namespace orbimind::service {

// 32 lower-case hex digits, new on every launch.
std::string make_token();

// First port from `from` (3461 unless given) upward that 127.0.0.1 lets us
// bind; 3461 when none does.
std::uint16_t choose_port(std::uint16_t from = 3461);

}  // namespace orbimind::service

#pragma once
// File association. Programmatic binding exists only on Windows:
// here the status says so, bind and unbind are refused, and only the
// automatic-binding choice is stored (`ext_backups` is carried unchanged).
#include "service/router.hpp"
#include "service/state.hpp"
#include "store/records.hpp"

#include <optional>
#include <string>

namespace orbimind::service {

inline constexpr std::string_view kAssocRefusal = "文件关联仅支持 Windows";

// The platform's bind and unbind operations: the refusal text on failure.
std::optional<std::string> bind_file_association(store::AppConfig& config);
std::optional<std::string> unbind_file_association(store::AppConfig& config);

// `/_assoc/status`, `/_assoc/bind`, `/_assoc/unbind`, `/_assoc/auto`.
void add_assoc_routes(Router& router, ServiceState& state);

}  // namespace orbimind::service

#pragma once
// Query strings of GET routes, decoded the way HTML forms encode them
// ("%xx" escapes, "+" as a space).
#include "service/http.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orbimind::service {

class QueryParams {
 public:
  // The first value given for `key`; nullopt when the key is absent.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> items;
};

// The decoded parameters, or the framework's 400 for a query that does not
// decode (bad escapes, bytes that are not UTF-8).
std::variant<QueryParams, Response> parse_query_params(std::string_view encoded_query);

}  // namespace orbimind::service

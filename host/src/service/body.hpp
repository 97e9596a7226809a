#pragma once
// Typed reading of JSON request bodies. A missing or mistyped field is the
// framework's 422, never a handler error with an `error` key.
#include "service/http.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbimind::service {

class BodyFields {
 public:
  explicit BodyFields(const boost::json::value& body);

  // Required text field.
  BodyFields& text(std::string_view key, std::string& out);
  // Optional text: missing or null leaves `out` unset.
  BodyFields& optional_text(std::string_view key, std::optional<std::string>& out);
  BodyFields& boolean(std::string_view key, bool& out);
  BodyFields& optional_boolean(std::string_view key, std::optional<bool>& out);
  // The same, as views into the parsed body (which must outlive them): for
  // document bodies that are too large to copy.
  BodyFields& text(std::string_view key, std::string_view& out);
  BodyFields& optional_text(std::string_view key, std::optional<std::string_view>& out);
  // Required signed 64-bit integer (a JSON number without fraction or exponent).
  BodyFields& integer(std::string_view key, std::int64_t& out);

  bool ok() const { return error_.empty(); }
  // The 422 reply describing the first problem found.
  Response rejection() const;

 private:
  const boost::json::value* field(std::string_view key);
  void fail(std::string message);

  const boost::json::object* object_ = nullptr;
  std::string error_;
};

Response reject_body(std::string_view detail);

}  // namespace orbimind::service

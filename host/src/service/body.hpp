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

// The bytes of a Base64 text field; nullopt when it is not standard Base64.
using Decoded = std::optional<std::string>;

class BodyFields {
 public:
  explicit BodyFields(const boost::json::value& body);
  // A document body: its large fields' bytes are moved out of the request.
  explicit BodyFields(Request& request);

  // Required text field.
  BodyFields& text(std::string_view key, std::string& out);
  // Optional text: missing or null leaves `out` unset.
  BodyFields& optional_text(std::string_view key, std::optional<std::string>& out);
  BodyFields& boolean(std::string_view key, bool& out);
  BodyFields& optional_boolean(std::string_view key, std::optional<bool>& out);
  // Text fields holding Base64, as the bytes they stand for. An undecodable
  // text is no rejection of the body: the route words that itself.
  BodyFields& base64(std::string_view key, Decoded& out);
  BodyFields& optional_base64(std::string_view key, std::optional<Decoded>& out);
  // Required signed 64-bit integer (a JSON number without fraction or exponent).
  BodyFields& integer(std::string_view key, std::int64_t& out);

  bool ok() const { return error_.empty(); }
  // The 422 reply describing the first problem found.
  Response rejection() const;

 private:
  const boost::json::value* field(std::string_view key);
  // The value of `key` when it is a text, else null (a 422 noted unless it
  // is missing or null and `optional`).
  const boost::json::string* text_field(std::string_view key, bool optional);
  std::string take_text(std::string_view key, const boost::json::string& value);
  Decoded take_decoded(std::string_view key, const boost::json::string& value);
  void fail(std::string message);

  const boost::json::object* object_ = nullptr;
  decltype(Request::large)* large_ = nullptr;
  std::string error_;
};

Response reject_body(std::string_view detail);

}  // namespace orbimind::service

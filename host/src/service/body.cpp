#include "service/body.hpp"

#include "util/json.hpp"

namespace orbimind::service {

namespace {
std::string kind_of(const boost::json::value& v) { return json::kind_name(v); }
}  // namespace

Response reject_body(std::string_view detail) {
  return Response::plain(http::status::unprocessable_entity,
                         "Failed to deserialize the JSON body into the target type: " + std::string(detail));
}

BodyFields::BodyFields(const boost::json::value& body) {
  object_ = body.if_object();
  if (!object_) fail("invalid type: " + kind_of(body) + ", expected a map");
}

void BodyFields::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

const boost::json::value* BodyFields::field(std::string_view key) {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &it->value();
}

BodyFields& BodyFields::text(std::string_view key, std::string& out) {
  if (!object_) return *this;
  const auto* v = field(key);
  if (!v) fail("missing field `" + std::string(key) + "`");
  else if (!v->is_string()) fail(std::string(key) + ": invalid type: " + kind_of(*v) + ", expected a string");
  else out = std::string(v->get_string());
  return *this;
}

BodyFields& BodyFields::optional_text(std::string_view key, std::optional<std::string>& out) {
  const auto* v = field(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_string()) fail(std::string(key) + ": invalid type: " + kind_of(*v) + ", expected a string");
  else out = std::string(v->get_string());
  return *this;
}

BodyFields& BodyFields::text(std::string_view key, std::string_view& out) {
  if (!object_) return *this;
  const auto* v = field(key);
  if (!v) fail("missing field `" + std::string(key) + "`");
  else if (!v->is_string()) fail(std::string(key) + ": invalid type: " + kind_of(*v) + ", expected a string");
  else out = std::string_view(v->get_string().data(), v->get_string().size());
  return *this;
}

BodyFields& BodyFields::optional_text(std::string_view key, std::optional<std::string_view>& out) {
  const auto* v = field(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_string()) fail(std::string(key) + ": invalid type: " + kind_of(*v) + ", expected a string");
  else out = std::string_view(v->get_string().data(), v->get_string().size());
  return *this;
}

BodyFields& BodyFields::boolean(std::string_view key, bool& out) {
  if (!object_) return *this;
  const auto* v = field(key);
  if (!v) fail("missing field `" + std::string(key) + "`");
  else if (!v->is_bool()) fail(std::string(key) + ": invalid type: " + kind_of(*v) + ", expected a boolean");
  else out = v->get_bool();
  return *this;
}

BodyFields& BodyFields::optional_boolean(std::string_view key, std::optional<bool>& out) {
  const auto* v = field(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_bool()) fail(std::string(key) + ": invalid type: " + kind_of(*v) + ", expected a boolean");
  else out = v->get_bool();
  return *this;
}

BodyFields& BodyFields::integer(std::string_view key, std::int64_t& out) {
  if (!object_) return *this;
  const auto* v = field(key);
  if (!v) fail("missing field `" + std::string(key) + "`");
  else if (v->is_int64()) out = v->get_int64();
  else if (v->is_uint64()) fail(std::string(key) + ": invalid value: integer `" + std::to_string(v->get_uint64()) +
                                "`, expected i64");
  else if (v->is_double()) fail(std::string(key) + ": invalid type: floating point, expected i64");
  else fail(std::string(key) + ": invalid type: " + kind_of(*v) + ", expected i64");
  return *this;
}

Response BodyFields::rejection() const { return reject_body(error_); }

}  // namespace orbimind::service

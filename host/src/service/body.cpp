#include "service/body.hpp"

#include <orbimind/crypto.hpp>
#include <orbimind/json.hpp>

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

BodyFields::BodyFields(Request& request) : BodyFields(request.json) { large_ = &request.large; }

void BodyFields::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

const boost::json::value* BodyFields::field(std::string_view key) {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &it->value();
}

const boost::json::string* BodyFields::text_field(std::string_view key, bool optional) {
  if (!object_) return nullptr;
  const auto* v = field(key);
  if (!v) {
    if (!optional) fail("missing field `" + std::string(key) + "`");
    return nullptr;
  }
  if (optional && v->is_null()) return nullptr;
  if (!v->is_string()) {
    fail(std::string(key) + ": invalid type: " + kind_of(*v) + ", expected a string");
    return nullptr;
  }
  return &v->get_string();
}

// A large field's bytes are in the request, not in the body's value.
std::string BodyFields::take_text(std::string_view key, const boost::json::string& value) {
  if (large_) {
    auto it = large_->find(key);
    if (it != large_->end() && it->second) return std::move(*it->second);
  }
  return std::string(value);
}

Decoded BodyFields::take_decoded(std::string_view key, const boost::json::string& value) {
  if (large_) {
    auto it = large_->find(key);
    if (it != large_->end()) return std::move(it->second);
  }
  return crypto::base64_decode(std::string_view(value.data(), value.size()));
}

BodyFields& BodyFields::text(std::string_view key, std::string& out) {
  if (const auto* v = text_field(key, false)) out = take_text(key, *v);
  return *this;
}

BodyFields& BodyFields::optional_text(std::string_view key, std::optional<std::string>& out) {
  if (const auto* v = text_field(key, true)) out = take_text(key, *v);
  return *this;
}

BodyFields& BodyFields::base64(std::string_view key, Decoded& out) {
  if (const auto* v = text_field(key, false)) out = take_decoded(key, *v);
  return *this;
}

BodyFields& BodyFields::optional_base64(std::string_view key, std::optional<Decoded>& out) {
  if (const auto* v = text_field(key, true)) out = take_decoded(key, *v);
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

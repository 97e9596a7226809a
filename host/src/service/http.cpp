/*
 * Builds the answers that handlers return, each owning its body and leaving static_bytes unset, so
 * bytes() yields that body.
 */
#include "service/http.hpp"

#include <orbimind/json.hpp>

namespace orbimind::service {

Response Response::json(const boost::json::value& v, http::status s) {
  Response r;
  r.status = s;
  r.content_type = "application/json";
  r.body = orbimind::json::compact(v);
  return r;
}

// Goes through json(), so a failure has the same content type as a JSON success.
Response Response::error(http::status s, std::string_view message) {
  boost::json::object o;
  o["error"] = message;
  return json(o, s);
}

Response Response::plain(http::status s, std::string body) {
  Response r;
  r.status = s;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Response Response::empty(http::status s) {
  Response r;
  r.status = s;
  return r;
}

}  // namespace orbimind::service

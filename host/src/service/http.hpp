#pragma once
// What a route handler sees of a request and gives back.
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbimind::service {

namespace http = boost::beast::http;

struct Request {
  http::verb method = http::verb::get;
  std::string path;   // as sent, without the query
  std::string query;  // as sent, without "?"
  http::fields headers;
  std::string body;           // raw bytes (checked UTF-8 for text routes)
  boost::json::value json;    // parsed body of JSON routes
  // Document bodies: the large fields' bytes, by key, for the last string
  // value of each (Base64 fields decoded, nullopt when not standard Base64);
  // in `json` those strings are left empty.
  std::map<std::string, std::optional<std::string>, std::less<>> large;
};

struct Response {
  http::status status = http::status::ok;
  std::string content_type;  // empty: no content-type header
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Compiled-in bytes sent without a copy; used instead of `body` when set.
  std::optional<std::string_view> static_bytes;

  std::string_view bytes() const { return static_bytes ? *static_bytes : std::string_view(body); }

  static Response json(const boost::json::value& v, http::status s = http::status::ok);
  // {"error": message}, the failure form of every "/_" route.
  static Response error(http::status s, std::string_view message);
  static Response plain(http::status s, std::string body);
  static Response empty(http::status s);
  Response& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

}  // namespace orbimind::service

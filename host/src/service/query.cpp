/*
 * Turns an encoded query string into decoded pairs in the order they were sent, or into a ready
 * 400 reply. The result is all or nothing: one bad pair discards those decoded before it.
 */
#include "service/query.hpp"

#include <orbimind/text.hpp>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

namespace orbimind::service {

namespace {

Response query_rejection(std::string_view detail) {
  return Response::plain(http::status::bad_request, "Failed to deserialize query string: " + std::string(detail));
}

}  // namespace

std::optional<std::string> QueryParams::get(std::string_view key) const {
  for (const auto& [k, v] : items)
    if (k == key) return v;
  return std::nullopt;
}

std::variant<QueryParams, Response> parse_query_params(std::string_view encoded_query) {
  using Result = std::variant<QueryParams, Response>;
  QueryParams out;
  if (encoded_query.empty()) return Result(std::in_place_index<0>, std::move(out));
  auto parsed = boost::urls::parse_query(encoded_query);
  if (!parsed) return Result(std::in_place_index<1>, query_rejection(parsed.error().message()));
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  // With this option `a=x+y` yields "x y". The constructor throws on malformed input, which the
  // parse above has already ruled out.
  boost::urls::params_view params(encoded_query, opts);
  for (auto param : params) {
    // Checked after decoding, because a well-formed escape such as %FF can still produce a byte
    // that is not UTF-8.
    if (!text::is_valid_utf8(param.key) || !text::is_valid_utf8(param.value))
      return Result(std::in_place_index<1>, query_rejection("invalid utf-8 sequence"));
    out.items.emplace_back(std::move(param.key), std::move(param.value));
  }
  return Result(std::in_place_index<0>, std::move(out));
}

}  // namespace orbimind::service

/*
 * Holds the steps of serving a request that need no stream, so the templates in the header can
 * share them. serve_connection first rules out ambiguous framing, then lets admit_header turn the
 * header into a reply or a chosen endpoint. For bodies not read by a DocumentReader, admit_body
 * then completes the same Request before the handler runs. to_wire prepares every reply for
 * sending.
 */
#include "service/session.hpp"

#include <orbimind/json.hpp>
#include <orbimind/text.hpp>

#include <boost/url/parse.hpp>

namespace orbimind::service::detail {

namespace {

// "application/json", with parameters, or any "application/…+json".
bool is_json_content_type(std::string_view value) {
  auto semi = value.find(';');
  // Without a semicolon, substr takes the whole value. "Application/JSON; charset=utf-8" is
  // compared as "application/json".
  std::string essence = text::ascii_lower(text::trim(value.substr(0, semi)));
  if (essence == "application/json") return true;
  return essence.starts_with("application/") && essence.ends_with("+json");
}

}  // namespace

bool framing_is_ambiguous(const http::fields& headers) {
  auto lengths = headers.equal_range(http::field::content_length);
  if (std::distance(lengths.first, lengths.second) > 1) return true;
  auto codings = headers.equal_range(http::field::transfer_encoding);
  auto count = std::distance(codings.first, codings.second);
  if (count > 1) return true;
  // The whole value must be the one word, so a single "gzip, chunked" line also counts as
  // ambiguous.
  return count == 1 && !text::iequals_ascii(text::trim(codings.first->value()), "chunked");
}

Response body_too_large(const Endpoint& endpoint) {
  if (endpoint.too_large) return *endpoint.too_large;
  return Response::plain(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
}

Response bad_request() { return Response::plain(http::status::bad_request, "Bad Request"); }

// Parser errors carry Beast's own category and so fall through to be answered; operating system
// errors such as a reset match the system category.
bool connection_lost(const beast::error_code& ec) {
  return ec && (ec == beast::error::timeout || ec == asio::error::operation_aborted ||
                ec.category() == boost::system::system_category());
}

// Checks run in a fixed order and the first failure becomes the reply. When `reply` is unset,
// `endpoint` is set, and the caller dereferences it on that promise.
Admission admit_header(const http::request_parser<http::empty_body>& parser, const ServiceFrame& frame) {
  Admission a;
  const auto& msg = parser.get();
  auto target = boost::urls::parse_origin_form(msg.target());
  if (!target) {
    a.reply = bad_request();
    return a;
  }
  a.request.method = msg.method();
  a.request.path = std::string(target->encoded_path());
  a.request.query = std::string(target->encoded_query());
  // The guard comes before the route lookup, so a refused request does not learn whether its path
  // exists.
  if (auto refused = check_guard(msg.base(), a.request.path, frame.keys)) {
    a.reply = std::move(*refused);
    return a;
  }
  // An unknown path gives 404; a known path without this method gives 405.
  auto match = frame.router->find(a.request.path, msg.method());
  if (!match.path_known) {
    a.reply = Response::empty(http::status::not_found);
    return a;
  }
  if (!match.endpoint) {
    a.reply = Response::empty(http::status::method_not_allowed);
    return a;
  }
  if (match.endpoint->body == BodyKind::json) {
    auto ct = msg.find(http::field::content_type);
    if (ct == msg.end() || !is_json_content_type(ct->value())) {
      a.reply = Response::plain(http::status::unsupported_media_type,
                                "Expected request with `Content-Type: application/json`");
      return a;
    }
  }
  // Refuse an announced oversize body before reading any of it.
  if (auto length = parser.content_length(); length && *length > match.endpoint->body_limit) {
    a.reply = body_too_large(*match.endpoint);
    return a;
  }
  a.endpoint = match.endpoint;
  // Copied, because the caller next moves the parser into the one that reads the body.
  a.request.headers = msg.base();
  return a;
}

std::optional<Response> admit_body(std::string body, const Endpoint& endpoint, Request& request) {
  if (endpoint.body == BodyKind::text) {
    // The length of the valid prefix is also the index of the first bad byte: "ab" followed by
    // 0xFF gives 2 against a size of 3.
    if (const std::size_t valid = text::valid_utf8_prefix(body); valid != body.size())
      return Response::plain(http::status::bad_request,
                             "Request body didn't contain valid UTF-8: invalid utf-8 sequence from index " +
                                 std::to_string(valid));
  }
  if (endpoint.body == BodyKind::json) {
    boost::system::error_code ec;
    boost::json::parse_options opts;
    opts.max_depth = kJsonMaxDepth;
    auto value = boost::json::parse(body, ec, {}, opts);
    if (ec) return json_syntax_rejection(ec);
    request.json = std::move(value);
  }
  // Moved last, since the checks above read it; a JSON request keeps its raw text beside the
  // parsed value.
  request.body = std::move(body);
  return std::nullopt;
}

http::response<http::span_body<const char>> to_wire(const Response& r, bool head, bool keep_alive,
                                                    unsigned version) {
  http::response<http::span_body<const char>> wire{r.status, version};
  if (!r.content_type.empty()) wire.set(http::field::content_type, r.content_type);
  // insert adds a line where set would replace one, so a header name may occur several times in a
  // reply.
  for (const auto& [name, value] : r.headers) wire.insert(name, value);
  wire.keep_alive(keep_alive);
  std::string_view bytes = r.bytes();
  // The length is that of the full reply even for HEAD, whose body is then left empty.
  wire.content_length(bytes.size());
  if (!head) wire.body() = boost::span<const char>(bytes.data(), bytes.size());
  return wire;
}

}  // namespace orbimind::service::detail

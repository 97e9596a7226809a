#pragma once
// One HTTP/1.1 connection: header first, then the guard and the route, then
// the body under that route's limit (a document body read into its fields
// as it arrives), then the handler. Templated over the
// stream so the request path can also be driven from memory (fuzzing).
#include "service/document_body.hpp"
#include "service/guard.hpp"
#include "service/http.hpp"
#include "service/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <optional>
#include <string>

namespace orbimind::service {

struct ServiceFrame {
  const Router* router = nullptr;
  GuardKeys keys;
};

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Bodies above this size are read through a buffer of this much free room.
inline constexpr std::size_t kLargeBodyRead = 1024 * 1024;

// What the framework decides before any handler runs: either a reply, or a
// request ready for its endpoint.
struct Admission {
  std::optional<Response> reply;
  const Endpoint* endpoint = nullptr;
  Request request;
};

Admission admit_header(const http::request_parser<http::empty_body>& parser, const ServiceFrame& frame);
// Checks the read body against its route's kind; fills `request.body`/`json`.
std::optional<Response> admit_body(std::string body, const Endpoint& endpoint, Request& request);
// Two Content-Length headers (even equal ones), or a transfer coding other
// than plain chunked: framing that another parser could read differently.
bool framing_is_ambiguous(const http::fields& headers);
Response body_too_large();
Response bad_request();
// The wire message refers to the reply's bytes, which must outlive it.
http::response<http::span_body<const char>> to_wire(const Response& r, bool head, bool keep_alive, unsigned version);

template <class Stream>
asio::awaitable<bool> send(Stream& stream, Response r, bool head, bool keep_alive, unsigned version) {
  auto wire = to_wire(r, head, keep_alive, version);
  beast::error_code ec;
  co_await http::async_write(stream, wire, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && keep_alive;
}

}  // namespace detail

template <class Stream>
boost::asio::awaitable<void> serve_connection(Stream stream, const ServiceFrame& frame) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> header;
    header.header_limit(64 * 1024);
    // The route's own limit applies once the route is known.
    header.body_limit(boost::none);
    beast::error_code ec;
    co_await http::async_read_header(stream, buffer, header, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::end_of_stream || ec == asio::error::eof) co_return;
    if (ec || detail::framing_is_ambiguous(header.get().base())) {
      // Malformed or ambiguous framing (for example two Content-Length
      // headers, or Content-Length with Transfer-Encoding): answer and hang
      // up, since where the next request starts is unknowable.
      co_await detail::send(stream, detail::bad_request(), false, false, 11);
      co_return;
    }
    const auto& head_msg = header.get();
    const bool head = head_msg.method() == http::verb::head;
    const unsigned version = head_msg.version();
    const bool keep_alive = head_msg.keep_alive();

    auto admission = detail::admit_header(header, frame);
    if (admission.reply) {
      // The body was not read; the connection cannot carry another request
      // unless there was none.
      bool bodyless = !header.chunked() && (!header.content_length() || *header.content_length() == 0);
      bool go_on = co_await detail::send(stream, std::move(*admission.reply), head, keep_alive && bodyless, version);
      if (!go_on) co_return;
      continue;
    }

    // Beast reads no more than the buffer's free capacity at a time; a buffer
    // left at its first small size makes a 50 MB document thousands of tiny
    // reads (about four times slower). Large bodies get room to read in.
    if (auto length = header.content_length(); length && *length > detail::kLargeBodyRead)
      buffer.reserve(buffer.size() + detail::kLargeBodyRead);
    const Endpoint& endpoint = *admission.endpoint;
    Request& request = admission.request;
    std::optional<Response> rejected;
    if (!endpoint.large.empty()) {
      // A document body is read into its fields while it arrives.
      http::request_parser<DocumentBody> full(std::move(header), std::make_unique<DocumentReader>(endpoint.large));
      full.body_limit(endpoint.body_limit);
      co_await http::async_read(stream, buffer, full, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) rejected = full.get().body()->finish(request);
    } else {
      http::request_parser<http::string_body> full(std::move(header));
      full.body_limit(endpoint.body_limit);
      co_await http::async_read(stream, buffer, full, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) rejected = detail::admit_body(std::move(full.get().body()), endpoint, request);
    }
    if (ec) {
      Response r = ec == http::error::body_limit ? detail::body_too_large() : detail::bad_request();
      co_await detail::send(stream, std::move(r), head, false, version);
      co_return;
    }
    if (rejected) {
      if (!co_await detail::send(stream, std::move(*rejected), head, keep_alive, version)) co_return;
      continue;
    }
    Response reply = co_await endpoint.handler(request);
    if (!co_await detail::send(stream, std::move(reply), head, keep_alive, version)) co_return;
  }
}

}  // namespace orbimind::service

#pragma once
// One HTTP/1.1 connection: header first, then the guard and the route, then
// the body under that route's limit (a document body read into its fields
// as it arrives), then the handler. Every read and write has a deadline.
// Templated over the stream so the request path can also be driven from
// memory (fuzzing).
#include "service/document_body.hpp"
#include "service/guard.hpp"
#include "service/http.hpp"
#include "service/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orbimind::service {

// How long a connection may take over each step, and how many may be open.
struct ConnectionLimits {
  // For the header of a request, counted from the end of the one before (so
  // also how long an idle connection stays open); and the head start a body
  // or a reply gets before `min_rate` counts.
  std::chrono::milliseconds header{30'000};
  // Bytes a second a body or a reply must average after its head start: a
  // slow but moving 64 MiB save goes through, a stalled one is dropped.
  std::size_t min_rate = 64 * 1024;
  // After an early reply the client may still be sending its body: that is
  // read and dropped for this long, up to `linger_bytes`, so that the client
  // gets to read the reply instead of a reset.
  std::chrono::milliseconds linger{5'000};
  std::size_t linger_bytes = 2 * kDocumentBodyLimit;
  // Open connections at most; at the limit a new one takes the place of the
  // one that has waited longest for a request.
  std::size_t max_connections = 128;
};

struct ServiceFrame {
  const Router* router = nullptr;
  GuardKeys keys;
  ConnectionLimits limits;
};

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

// The most a body is read by at once.
inline constexpr std::size_t kBodyRead = 1024 * 1024;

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
// A body beyond `endpoint`'s limit: its own answer, else 413.
Response body_too_large(const Endpoint& endpoint);
Response bad_request();
// The wire message refers to the reply's bytes, which must outlive it.
http::response<http::span_body<const char>> to_wire(const Response& r, bool head, bool keep_alive, unsigned version);
// A read or write that ended with the connection itself (a deadline, the
// listener closing it, a reset), not with bytes that could be answered.
bool connection_lost(const beast::error_code& ec);

// Deadlines and the half close exist on a socket only; the memory stream
// the fuzzer drives has neither.
template <class Stream>
void set_deadline(Stream&, Clock::time_point) {}
inline void set_deadline(beast::tcp_stream& stream, Clock::time_point at) { stream.expires_at(at); }
template <class Stream>
void stop_sending(Stream&) {}
inline void stop_sending(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(asio::socket_base::shutdown_send, ec);
}

// The deadline of a transfer's next step: after the head start, every
// `min_rate` bytes done buy a second more, so progress keeps it going and a
// stall ends it.
class Pace {
 public:
  explicit Pace(const ConnectionLimits& limits) : start_(Clock::now()), limits_(limits) {}
  Clock::time_point due(std::uint64_t done) const {
    double seconds = static_cast<double>(done) / static_cast<double>(std::max<std::size_t>(1, limits_.min_rate));
    return start_ + limits_.header +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

 private:
  Clock::time_point start_;
  const ConnectionLimits& limits_;
};

// Reads the rest of a request into `parser`. Beast's own reads take 64 KiB
// at most, and with a deadline armed for each read a 50 MB document then
// took twice as long; so the parser is fed here from reads of up to `kBodyRead`.
template <class Stream, class Parser>
asio::awaitable<beast::error_code> read_body(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                             const ConnectionLimits& limits) {
  parser.eager(true);
  const std::size_t room = std::clamp<std::uint64_t>(parser.content_length().value_or(kBodyRead), 4096, kBodyRead);
  Pace pace(limits);
  std::uint64_t done = 0;
  beast::error_code ec;
  for (;;) {
    // What came with the header, or with the last read, is parsed first.
    while (buffer.size() > 0 && !parser.is_done()) {
      std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      done += used;
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) co_return ec;
    }
    if (parser.is_done()) co_return ec;
    set_deadline(stream, pace.due(done));
    std::size_t n = co_await stream.async_read_some(buffer.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    if (ec == asio::error::eof) {
      // The client ended before its body did: the parser words it.
      parser.put_eof(ec);
      co_return ec;
    }
    if (ec) co_return ec;
  }
}

// True when the reply went out whole.
template <class Stream>
asio::awaitable<bool> send(Stream& stream, Response r, bool head, bool keep_alive, unsigned version,
                           const ConnectionLimits& limits) {
  auto wire = to_wire(r, head, keep_alive, version);
  http::response_serializer<http::span_body<const char>> out(wire);
  Pace pace(limits);
  std::uint64_t done = 0;
  beast::error_code ec;
  while (!ec && !out.is_done()) {
    set_deadline(stream, pace.due(done));
    done += co_await http::async_write_some(stream, out, asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return !ec;
}

// After an early reply the client may still be writing the body it began,
// and closing now would reset the connection under it before it reads the
// reply. So: no more sending, then what it sends is read and dropped until
// it closes, for `linger` at most and `linger_bytes` at most.
template <class Stream>
asio::awaitable<void> linger(Stream& stream, beast::flat_buffer& buffer, const ConnectionLimits& limits) {
  stop_sending(stream);
  set_deadline(stream, Clock::now() + limits.linger);
  buffer.clear();
  std::size_t left = limits.linger_bytes;
  beast::error_code ec;
  while (!ec && left > 0) {
    auto room = buffer.prepare(std::min<std::size_t>(left, 64 * 1024));
    left -= std::min(left, co_await stream.async_read_some(room, asio::redirect_error(asio::use_awaitable, ec)));
  }
}

}  // namespace detail

// Serves requests on `stream` until either side ends the connection.
// `waiting`, when set, hears whether the connection is waiting for a
// request (idle, with a header on its way, or lingering after an early
// reply): the listener may close such a connection to make room.
template <class Stream>
boost::asio::awaitable<void> serve_connection(Stream& stream, const ServiceFrame& frame,
                                              std::function<void(bool)> waiting = {}) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  const ConnectionLimits& limits = frame.limits;
  auto note_waiting = [&waiting](bool w) {
    if (waiting) waiting(w);
  };
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> header;
    header.header_limit(64 * 1024);
    // The route's own limit applies once the route is known.
    header.body_limit(boost::none);
    beast::error_code ec;
    note_waiting(true);
    detail::set_deadline(stream, detail::Clock::now() + limits.header);
    co_await http::async_read_header(stream, buffer, header, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::end_of_stream || ec == asio::error::eof || detail::connection_lost(ec)) co_return;
    note_waiting(false);
    if (ec || detail::framing_is_ambiguous(header.get().base())) {
      // Malformed or ambiguous framing (for example two Content-Length
      // headers, or Content-Length with Transfer-Encoding): answer and hang
      // up, since where the next request starts is unknowable.
      if (co_await detail::send(stream, detail::bad_request(), false, false, 11, limits)) {
        note_waiting(true);
        co_await detail::linger(stream, buffer, limits);
      }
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
      bool sent = co_await detail::send(stream, std::move(*admission.reply), head, keep_alive && bodyless, version, limits);
      if (sent && keep_alive && bodyless) continue;
      if (sent && !bodyless) {
        note_waiting(true);
        co_await detail::linger(stream, buffer, limits);
      }
      co_return;
    }

    const Endpoint& endpoint = *admission.endpoint;
    Request& request = admission.request;
    std::optional<Response> rejected;
    if (!endpoint.large.empty()) {
      // A document body is read into its fields while it arrives.
      http::request_parser<DocumentBody> full(std::move(header), std::make_unique<DocumentReader>(endpoint.large));
      full.body_limit(endpoint.body_limit);
      ec = co_await detail::read_body(stream, buffer, full, limits);
      if (!ec) rejected = full.get().body()->finish(request);
    } else {
      http::request_parser<http::string_body> full(std::move(header));
      full.body_limit(endpoint.body_limit);
      ec = co_await detail::read_body(stream, buffer, full, limits);
      if (!ec) rejected = detail::admit_body(std::move(full.get().body()), endpoint, request);
    }
    if (ec) {
      // A stalled or vanished client gets no reply.
      if (detail::connection_lost(ec)) co_return;
      Response r = ec == http::error::body_limit ? detail::body_too_large(endpoint) : detail::bad_request();
      if (co_await detail::send(stream, std::move(r), head, false, version, limits)) {
        note_waiting(true);
        co_await detail::linger(stream, buffer, limits);
      }
      co_return;
    }
    if (rejected) {
      if (!co_await detail::send(stream, std::move(*rejected), head, keep_alive, version, limits) || !keep_alive)
        co_return;
      continue;
    }
    Response reply = co_await endpoint.handler(request);
    if (!co_await detail::send(stream, std::move(reply), head, keep_alive, version, limits) || !keep_alive) co_return;
  }
}

}  // namespace orbimind::service

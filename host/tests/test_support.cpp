/*
 * Runs the service inside the test process and talks to it over blocking loopback sockets.
 * Requests go out as literal text, so a test controls the exact bytes, and replies come back
 * through an HTTP parser into a plain struct. The one-shot helpers open a connection per call,
 * while the raw connection keeps its socket and read buffer together across steps. Socket waits go
 * through a poll with a time limit. The service side runs on its own threads, which is why a test
 * thread can block on a reply without stalling the server.
 */
#include "test_support.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orbimind::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The lookup is exact and read_reply stores names in lower case, so ask for "content-type", not
// "Content-Type". A missing header and an empty one both give an empty string.
std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

tcp::socket connect_to(asio::io_context& io, std::uint16_t port, int receive_buffer = 0) {
  tcp::socket s(io);
  s.open(tcp::v4());
  // Set before connecting, because TCP settles its window scaling in the handshake.
  if (receive_buffer > 0) s.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  return s;
}

// A socket whose blocking reads and writes give up after `patience`, so
// that a test fails rather than hangs when the server never answers. (A
// socket's own timeouts do not hold here: Asio waits again after them.)
struct Patient {
  tcp::socket& s;
  std::chrono::milliseconds patience{10'000};

  // Waits for one event, so the limit applies to each read or write step and not to a whole
  // message: a peer that keeps sending a few bytes can hold a caller far longer than `patience`. A
  // signal restarts the wait with the full limit.
  bool ready(short events, boost::system::error_code& ec) {
    pollfd p{s.native_handle(), events, 0};
    int n;
    while ((n = ::poll(&p, 1, static_cast<int>(patience.count()))) < 0 && errno == EINTR) {
    }
    if (n == 0) ec = asio::error::timed_out;
    return n > 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    return ready(POLLIN, ec) ? s.read_some(b, ec) : 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b, boost::system::error_code& ec) {
    return ready(POLLOUT, ec) ? s.write_some(b, ec) : 0;
  }
  // The throwing forms, which Asio's and Beast's algorithms also ask for.
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    return or_throw([&](boost::system::error_code& ec) { return read_some(b, ec); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    return or_throw([&](boost::system::error_code& ec) { return write_some(b, ec); });
  }
  // Turns the error-code form into the throwing one, so both share the same waiting logic.
  template <class Step>
  static std::size_t or_throw(Step step) {
    boost::system::error_code ec;
    std::size_t n = step(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

// Reads one reply from `buffer`+socket; nullopt when the peer closed first.
std::optional<Reply> read_reply(tcp::socket& s, boost::beast::flat_buffer& buffer) {
  http::response_parser<http::string_body> parser;
  // Beast's default limit for a response body is 8 MB; this raises it to 268,435,456 bytes so that
  // large downloads parse.
  parser.body_limit(256 * 1024 * 1024);
  boost::system::error_code ec;
  Patient patient{s};
  // The parser may pull in bytes beyond this reply. They stay in `buffer`, so the next read on the
  // same connection must be given the same buffer.
  http::read(patient, buffer, parser, ec);
  // A timeout or a malformed reply ends up here too, not just a closed connection.
  if (ec) return std::nullopt;
  Reply r;
  auto& msg = parser.get();
  r.status = static_cast<int>(msg.result_int());
  for (const auto& f : msg) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace(name, std::string(f.value()));
  }
  r.body = std::move(msg.body());
  return r;
}

bool peer_closed(tcp::socket& s, boost::beast::flat_buffer& buffer,
                 std::chrono::milliseconds patience = std::chrono::seconds(2)) {
  // Bytes left over from the last reply mean the server sent more than expected, which counts as
  // not closed.
  if (buffer.size() > 0) return false;
  char byte;
  boost::system::error_code ec;
  // A timeout gives false: the connection is still open. A byte that does arrive is consumed and
  // lost, so don't parse replies from this socket afterwards.
  std::size_t n = Patient{s, patience}.read_some(asio::buffer(&byte, 1), ec);
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

}  // namespace

// Blocking client sockets need an io_context but never run it; one serves all.
asio::io_context& client_io() {
  static asio::io_context io;
  return io;
}

struct RawConnection::Socket {
  tcp::socket socket;
  boost::beast::flat_buffer buffer;
};

RawConnection::RawConnection(std::uint16_t port, int receive_buffer)
    : s_(new Socket{connect_to(client_io(), port, receive_buffer), {}}) {}
// Defined here because unique_ptr needs the complete Socket type to delete it.
RawConnection::~RawConnection() = default;

bool RawConnection::write(std::string_view bytes) {
  boost::system::error_code ec;
  Patient patient{s_->socket};
  asio::write(patient, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

std::optional<Reply> RawConnection::read_reply() { return testing::read_reply(s_->socket, s_->buffer); }

bool RawConnection::ends() { return peer_closed(s_->socket, s_->buffer, std::chrono::seconds(10)); }

std::string RawConnection::read_slowly(std::size_t piece, std::chrono::milliseconds pause) {
  // Starts with what an earlier read_reply already took off the socket; those bytes would
  // otherwise be missing from the front of the reply.
  std::string raw(static_cast<const char*>(s_->buffer.data().data()), s_->buffer.size());
  s_->buffer.consume(s_->buffer.size());
  std::optional<std::size_t> body_at, length;
  std::string chunk(piece, '\0');
  for (;;) {
    if (!body_at) {
      if (auto end = raw.find("\r\n\r\n"); end != std::string::npos) {
        body_at = end + 4;
        std::string head = raw.substr(0, end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The 17 skips the line break (2) and "content-length:" (15), so "\r\ncontent-length: 42"
        // leaves " 42", and stoul ignores the space and stops at the next line break.
        if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
          length = std::stoul(head.substr(at + 17));
      }
    }
    // Without a Content-Length this never holds, and the loop runs until the connection ends or a
    // read times out. Bytes after the body are dropped.
    if (body_at && length && raw.size() >= *body_at + *length) return raw.substr(*body_at, *length);
    std::this_thread::sleep_for(pause);
    boost::system::error_code ec;
    std::size_t n = Patient{s_->socket}.read_some(asio::buffer(chunk), ec);
    if (ec) return body_at ? raw.substr(*body_at) : std::string();
    raw.append(chunk, 0, n);
  }
}

Reply send_raw(std::uint16_t port, const std::string& raw) {
  asio::io_context io;
  auto s = connect_to(io, port);
  boost::system::error_code ec;
  Patient patient{s};
  // The error is not checked, since a server may answer and hang up before taking the whole
  // request; the reply decides the outcome.
  asio::write(patient, asio::buffer(raw), ec);
  boost::beast::flat_buffer buffer;
  auto r = read_reply(s, buffer);
  if (!r) throw std::runtime_error("no reply from the service");
  r->closed = peer_closed(s, buffer);
  return *r;
}

std::vector<Reply> send_raw_all(std::uint16_t port, const std::string& raw) {
  asio::io_context io;
  auto s = connect_to(io, port);
  boost::system::error_code ec;
  Patient patient{s};
  asio::write(patient, asio::buffer(raw), ec);
  boost::beast::flat_buffer buffer;
  // Collects until read_reply gives nothing, so a server that keeps the connection open costs one
  // full timeout before the list returns.
  std::vector<Reply> replies;
  while (auto r = read_reply(s, buffer)) replies.push_back(*r);
  return replies;
}

Reply call(std::uint16_t port, const Call& c) {
  std::string raw = c.method + " " + c.target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : c.headers) has_host = has_host || k == "Host" || k == "host";
  if (!has_host) raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Asks the server to hang up after the reply, which spares send_raw's closing check its
  // two-second wait.
  raw += "Connection: close\r\n";
  for (const auto& [k, v] : c.headers) raw += k + ": " + v + "\r\n";
  // A POST with no body still states "Content-Length: 0", while a GET with no body sends no
  // length. Callers should not pass their own length along with a body.
  if (!c.body.empty() || c.method == "POST") raw += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
  raw += "\r\n" + c.body;
  return send_raw(port, raw);
}

std::unique_ptr<brindle::Services> idle_services(const fs::path& data_dir) {
  return std::make_unique<brindle::Services>(brindle::make_config("orbimind", "Orbimind", "1.0.13", data_dir),
                                             brindle::Background{});
}

TestService::TestService(RouterFactory make_router, fs::path data_dir)
    : TestService(std::move(make_router), std::move(data_dir), service::ConnectionLimits{}) {}

TestService::TestService(RouterFactory make_router, fs::path data_dir, const service::ConnectionLimits& limits,
                         int workers)
    : workers_(workers), io_(workers), shell_(platform::make_headless_shell()) {
  // Port 0 lets the system pick a free port, which is read back below before the router and the
  // guard keys need it.
  auto bound = service::bind_listener(io_, 0);
  if (bound.index() != 0) throw std::runtime_error(std::get<1>(bound));
  auto& acceptor = std::get<0>(bound);
  state.port = acceptor.local_endpoint().port();
  state.token = "0123456789abcdef0123456789abcdef";
  state.data_dir = data_dir;
  state.shell = shell_.get();
  state.blocking = &blocking_;
  // The factory gets a reference to `state`, so the fields above are filled in first. The frame
  // then points at `router_`, which has to stay in place while serving.
  router_ = make_router(state);
  frame_ = service::ServiceFrame{&router_, service::GuardKeys{state.port, state.token}, limits};
  // Comes before the worker threads start, because io_context::run returns at once when it has no
  // work.
  service::start_serving(std::move(acceptor), frame_, [](const std::string&) {});
  shell_thread_ = std::thread([this] { shell_->run(); });
  for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { io_.run(); });
}

TestService::~TestService() {
  // Stopping makes each run() return, so the workers can be joined before the shell and the
  // blocking pool that `state` points to are shut down. Every thread must be joined here, as
  // destroying a joinable std::thread terminates the process.
  io_.stop();
  for (auto& t : threads_) t.join();
  shell_->quit(0);
  shell_thread_.join();
  blocking_.join();
}

Reply TestService::get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
  return call(state.port, Call{"GET", target, std::move(headers), ""});
}

Reply TestService::api(const std::string& method, const std::string& target, const std::string& json_body) {
  Call c{method, target, {{"X-Orbimind-Token", state.token}}, json_body};
  // An empty `json_body` means no body at all, so no content type is claimed for it.
  if (!json_body.empty()) c.headers.emplace_back("Content-Type", "application/json");
  return call(state.port, c);
}

}  // namespace orbimind::testing

#include "test_support.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orbimind::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

tcp::socket connect_to(asio::io_context& io, std::uint16_t port) {
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  // A test must fail, not hang, when the server never answers.
  timeval tv{10, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

// Reads one reply from `buffer`+socket; nullopt when the peer closed first.
std::optional<Reply> read_reply(tcp::socket& s, boost::beast::flat_buffer& buffer) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(256 * 1024 * 1024);
  boost::system::error_code ec;
  http::read(s, buffer, parser, ec);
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

bool peer_closed(tcp::socket& s, boost::beast::flat_buffer& buffer) {
  if (buffer.size() > 0) return false;
  char byte;
  boost::system::error_code ec;
  timeval tv{2, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t n = s.read_some(asio::buffer(&byte, 1), ec);
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

}  // namespace

Reply send_raw(std::uint16_t port, const std::string& raw) {
  asio::io_context io;
  auto s = connect_to(io, port);
  boost::system::error_code ec;
  asio::write(s, asio::buffer(raw), ec);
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
  asio::write(s, asio::buffer(raw), ec);
  boost::beast::flat_buffer buffer;
  std::vector<Reply> replies;
  while (auto r = read_reply(s, buffer)) replies.push_back(*r);
  return replies;
}

Reply call(std::uint16_t port, const Call& c) {
  std::string raw = c.method + " " + c.target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : c.headers) has_host = has_host || k == "Host" || k == "host";
  if (!has_host) raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  raw += "Connection: close\r\n";
  for (const auto& [k, v] : c.headers) raw += k + ": " + v + "\r\n";
  if (!c.body.empty() || c.method == "POST") raw += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
  raw += "\r\n" + c.body;
  return send_raw(port, raw);
}

std::unique_ptr<brindle::Services> idle_services(const fs::path& data_dir) {
  return std::make_unique<brindle::Services>(brindle::make_config("orbimind", "Orbimind", "1.0.13", data_dir),
                                             brindle::Background{});
}

TestService::TestService(RouterFactory make_router, fs::path data_dir)
    : io_(2), shell_(platform::make_headless_shell()) {
  auto bound = service::bind_listener(io_, 0);
  if (bound.index() != 0) throw std::runtime_error(std::get<1>(bound));
  auto& acceptor = std::get<0>(bound);
  state.port = acceptor.local_endpoint().port();
  state.token = "0123456789abcdef0123456789abcdef";
  state.data_dir = data_dir;
  state.shell = shell_.get();
  state.blocking = &blocking_;
  router_ = make_router(state);
  frame_ = service::ServiceFrame{&router_, service::GuardKeys{state.port, state.token}};
  service::start_serving(std::move(acceptor), frame_, [](const std::string&) {});
  shell_thread_ = std::thread([this] { shell_->run(); });
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

TestService::~TestService() {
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
  if (!json_body.empty()) c.headers.emplace_back("Content-Type", "application/json");
  return call(state.port, c);
}

}  // namespace orbimind::testing

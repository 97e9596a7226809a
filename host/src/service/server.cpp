#include "service/server.hpp"

#include "service/connections.hpp"
#include "service/token.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>

namespace orbimind::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::variant<tcp::acceptor, std::string> bind_listener(asio::io_context& io, std::uint16_t port) {
  boost::system::error_code ec;
  tcp::acceptor acceptor(io);
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec.message();
  return acceptor;
}

std::variant<tcp::acceptor, std::string> bind_service_listener(asio::io_context& io, std::uint16_t& port) {
  auto bound = bind_listener(io, port);
  // A few more tries: each one probes afresh, so only a port taken again in
  // the moment between probe and bind costs one.
  for (int retry = 0; bound.index() == 1 && retry < 16 && port < 65535; ++retry) {
    std::uint16_t next = choose_port(static_cast<std::uint16_t>(port + 1));
    if (next <= port) break;  // nothing free above: the first error stands
    port = next;
    bound = bind_listener(io, port);
  }
  return bound;
}

namespace {

asio::awaitable<void> serve_counted(std::shared_ptr<beast::tcp_stream> stream, const ServiceFrame& frame,
                                    std::unique_ptr<Connections::Slot> slot) {
  Connections::Slot& place = *slot;
  std::function<void(bool)> waiting = [&place](bool w) { place.waiting(w); };
  co_await serve_connection(*stream, frame, std::move(waiting));
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, const ServiceFrame& frame,
                                  std::function<void(const std::string&)> on_error) {
  auto connections = std::make_shared<Connections>(frame.limits.max_connections);
  for (;;) {
    boost::system::error_code ec;
    // Each connection gets its own strand so its coroutine never runs on two
    // worker threads at once, while connections run in parallel.
    tcp::socket socket(asio::make_strand(acceptor.get_executor()));
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Running out of descriptors is passing; anything else ends serving.
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) continue;
      on_error(ec.message());
      co_return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    // Closing a connection to make room cancels what it waits for; it then ends.
    auto slot = connections->admit(executor, [held = std::weak_ptr<beast::tcp_stream>(stream)] {
      if (auto s = held.lock()) s->cancel();
    });
    if (!slot) continue;  // every connection is busy: this one is turned away
    asio::co_spawn(executor, serve_counted(std::move(stream), frame, std::move(slot)), asio::detached);
  }
}

}  // namespace

void start_serving(tcp::acceptor acceptor, const ServiceFrame& frame,
                   std::function<void(const std::string&)> on_error) {
  auto executor = acceptor.get_executor();
  asio::co_spawn(executor, accept_loop(std::move(acceptor), frame, std::move(on_error)), asio::detached);
}

}  // namespace orbimind::service

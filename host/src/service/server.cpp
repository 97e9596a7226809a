#include "service/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

namespace orbimind::service {

namespace asio = boost::asio;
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

namespace {

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, const ServiceFrame& frame,
                                  std::function<void(const std::string&)> on_error) {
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
    asio::co_spawn(executor, serve_connection(std::move(socket), frame), asio::detached);
  }
}

}  // namespace

void start_serving(tcp::acceptor acceptor, const ServiceFrame& frame,
                   std::function<void(const std::string&)> on_error) {
  auto executor = acceptor.get_executor();
  asio::co_spawn(executor, accept_loop(std::move(acceptor), frame, std::move(on_error)), asio::detached);
}

}  // namespace orbimind::service

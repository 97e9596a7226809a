#pragma once
// The listener on 127.0.0.1 and the loop that hands each connection to a
// session on the worker threads.
#include "service/session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace orbimind::service {

// A bound, listening acceptor, or the bind error's text.
std::variant<boost::asio::ip::tcp::acceptor, std::string> bind_listener(boost::asio::io_context& io,
                                                                        std::uint16_t port);

// The service's listener on `port`, chosen earlier by probing. Should another
// program have taken that port since, the search for a free port goes on
// above it; `port` is left as the port bound (or last tried).
std::variant<boost::asio::ip::tcp::acceptor, std::string> bind_service_listener(boost::asio::io_context& io,
                                                                                std::uint16_t& port);

// Accepts until the acceptor fails; then reports the error text once.
// `frame` must outlive the io_context's work.
void start_serving(boost::asio::ip::tcp::acceptor acceptor, const ServiceFrame& frame,
                   std::function<void(const std::string&)> on_error);

}  // namespace orbimind::service

#include "service/token.hpp"

#include <orbimind/crypto.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>

namespace orbimind::service {

namespace {

// Lowest byte first: 0x1234 over 2 bytes appends 0x34, then 0x12.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool port_binds(boost::asio::io_context& io, std::uint16_t port) {
  namespace ip = boost::asio::ip;
  boost::system::error_code ec;
  ip::tcp::acceptor probe(io);
  ip::tcp::endpoint at(ip::make_address_v4("127.0.0.1"), port);
  probe.open(at.protocol(), ec);
  if (!ec) probe.bind(at, ec);
  probe.close();
  return !ec;
}

}  // namespace

std::string make_token() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::uint64_t t = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  std::uint32_t pid = static_cast<std::uint32_t>(::getpid());

  std::string token;
  // Each round hashes time, process id and round number under a fresh random key; two groups of 16
  // hex digits make 32 characters.
  for (std::uint64_t i = 0; i < 2; ++i) {
    std::array<unsigned char, 16> key{};
    crypto::random_bytes(key.data(), key.size());
    std::string fed;
    put_le(fed, t, 8);
    put_le(fed, pid, 4);
    put_le(fed, i, 8);
    char group[17];
    std::snprintf(group, sizeof group, "%016llx", static_cast<unsigned long long>(crypto::siphash13(key, fed)));
    token += group;
  }
  return token;
}

std::uint16_t choose_port(std::uint16_t from) {
  boost::asio::io_context io;
  // The counter is wider than a port: a 16-bit one would wrap from 65535 to 0 and never end the
  // loop.
  for (std::uint32_t port = from; port <= 65535; ++port)
    if (port_binds(io, static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  // Returned untested when nothing from `from` upwards binds.
  return 3461;
}

}  // namespace orbimind::service

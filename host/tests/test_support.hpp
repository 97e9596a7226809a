#pragma once
// Shared pieces of the host tests: temporary directories and environment,
// the real service on a loopback port, and a raw HTTP client.
#include "service/router.hpp"
#include "service/server.hpp"
#include "service/state.hpp"
#include "temp_env.hpp"

#include <brindle/services.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orbimind::testing {

namespace fs = std::filesystem;

struct Reply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool closed = false;  // the server hung up after this reply
  std::string header(const std::string& name) const;
};

// Sends raw bytes, reads one reply; `closed` tells whether the connection ended.
Reply send_raw(std::uint16_t port, const std::string& raw);
// All replies on one connection until the server closes it.
std::vector<Reply> send_raw_all(std::uint16_t port, const std::string& raw);

// One client connection driven step by step: the test writes what it wants
// when it wants, then reads. Every wait fails after 10 s rather than hang.
class RawConnection {
 public:
  // A `receive_buffer` other than 0 sets the socket's receive buffer size.
  explicit RawConnection(std::uint16_t port, int receive_buffer = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  // False once the server no longer takes bytes (it reset the connection).
  bool write(std::string_view bytes);
  // The next reply; nullopt when the connection ended first.
  std::optional<Reply> read_reply();
  // Whether the server ends the connection with no further bytes.
  bool ends();
  // The body of the next reply (with a Content-Length), read `piece` bytes
  // at a time with `pause` before each read; what came when the connection ends early.
  std::string read_slowly(std::size_t piece, std::chrono::milliseconds pause);

 private:
  struct Socket;
  std::unique_ptr<Socket> s_;
};

struct Call {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // Host is added unless given
  std::string body;
};
Reply call(std::uint16_t port, const Call& c);

// Application services for route tables whose tests never call them: the
// build's own servers, nothing run in the background.
std::unique_ptr<brindle::Services> idle_services(const fs::path& data_dir);

// The service in-process on a free port, with the state's data directory
// in `home`. The router is built by `make_router` once the state exists.
class TestService {
 public:
  using RouterFactory = std::function<service::Router(service::ServiceState&)>;
  explicit TestService(RouterFactory make_router, fs::path data_dir = {});
  // With other connection limits and `workers` request threads.
  TestService(RouterFactory make_router, fs::path data_dir, const service::ConnectionLimits& limits,
              int workers = 2);
  ~TestService();
  std::uint16_t port() const { return state.port; }
  Reply get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {});
  // A "/_" call with the token and, when given, a JSON body.
  Reply api(const std::string& method, const std::string& target, const std::string& json_body = "");

  service::ServiceState state;

 private:
  int workers_;
  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_{2};
  std::unique_ptr<platform::Shell> shell_;
  std::thread shell_thread_;
  service::Router router_;
  service::ServiceFrame frame_;
  std::vector<std::thread> threads_;
};

}  // namespace orbimind::testing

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
  ~TestService();
  std::uint16_t port() const { return state.port; }
  Reply get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {});
  // A "/_" call with the token and, when given, a JSON body.
  Reply api(const std::string& method, const std::string& target, const std::string& json_body = "");

  service::ServiceState state;

 private:
  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_{2};
  std::unique_ptr<platform::Shell> shell_;
  std::thread shell_thread_;
  service::Router router_;
  service::ServiceFrame frame_;
  std::vector<std::thread> threads_;
};

}  // namespace orbimind::testing

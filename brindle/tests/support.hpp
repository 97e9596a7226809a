#pragma once
// Test pieces: temporary directories and environment, background jobs that
// a test can wait for, and a loopback HTTP server that plays the update
// server or the feedback service.
#include "temp_env.hpp"

#include <brindle/brindle.hpp>

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindle::testing {

namespace fs = std::filesystem;

using orbimind::testing::ScopedEnv;
using orbimind::testing::TempDir;
inline void write_file(const fs::path& path, std::string_view bytes) { orbimind::testing::write_text(path, bytes); }
inline std::string read_file(const fs::path& path) { return orbimind::testing::read_text(path); }
std::string sha256_hex(std::string_view data);
std::string hmac_hex(std::string_view key, std::string_view data);
std::string base64(std::string_view data);

// Each job on its own thread; `wait` joins them all, including jobs that
// jobs started.
class Jobs {
 public:
  ~Jobs() { wait(); }
  Background runner();
  void wait();

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

struct Seen {
  std::string method, target, body;
  boost::json::value json() const;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::optional<std::size_t> declared_length;  // Content-Length; the body's size by default
  std::optional<std::size_t> hold_after;       // bytes sent before waiting for `release`
  std::vector<std::pair<std::string, std::string>> headers;
};

class MockServer {
 public:
  using Handler = std::function<Answer(const Seen&)>;
  explicit MockServer(Handler handler = {});
  ~MockServer();
  void set_handler(Handler handler);
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  std::vector<Seen> seen() const;
  std::size_t count(std::string_view target) const;
  // Waits until `n` requests for `target` have arrived.
  bool wait_for(std::string_view target, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Lets answers that were held go on.
  void release();

 private:
  void serve(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Handler handler_;
  std::vector<Seen> seen_;
  std::vector<std::thread> connections_;
  bool released_ = false;
};

// A port on which nothing listens.
std::uint16_t closed_port();

// The program's configuration for `data_dir`, built the way the host builds
// it, with the update server and feedback service at the given bases.
BrindleConfig test_config(const fs::path& data_dir, const std::string& update_base, const std::string& feedback_base,
                          const std::string& key = std::string(64, 'k'));

}  // namespace brindle::testing

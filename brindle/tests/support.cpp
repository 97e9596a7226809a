/*
 * Implements the digest helpers, the job threads, the loopback HTTP server and the test
 * configuration. The server has one accept thread, which starts a thread for each connection; that
 * thread reads one request, records it, asks the current handler for an answer and sends it. One
 * mutex guards the handler, the recorded requests, the connection threads and the release flag,
 * and one condition variable announces both new requests and the release. The destructor depends
 * on its order: free held answers, stop accepting, then join the connections.
 */
#include "support.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace brindle::testing {

namespace http = boost::beast::http;

namespace {
// Writes two lower-case digits a byte, high half first: 0x2f becomes "2f".
std::string hex(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 15]);
  }
  return out;
}
}  // namespace

std::string sha256_hex(std::string_view data) {
  // Large enough for any digest OpenSSL offers; `n` receives the length in use, 32 for SHA-256, so
  // the result has 64 digits.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  return hex(out, n);
}

std::string hmac_hex(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return hex(out, n);
}

std::string base64(std::string_view data) {
  // Four characters for every three bytes begun: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The returned function keeps a pointer to this object, so it must not be called after the Jobs is
// gone. It may be called from several threads, jobs included.
Background Jobs::runner() {
  return [this](std::function<void()> job) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(job));
  };
}

// Joins in rounds. A job adds its own jobs before it ends, so after the joins the next swap finds
// them; an empty swap means that none are left.
void Jobs::wait() {
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but joined without it, because a running job needs the lock to
      // start another.
      batch.swap(threads_);
    }
    if (batch.empty()) return;
    for (auto& t : batch) t.join();
  }
}

boost::json::value Seen::json() const {
  boost::system::error_code ec;
  // With the error code, a body that is not JSON yields a null value instead of an exception.
  auto v = boost::json::parse(body, ec);
  return ec ? boost::json::value() : v;
}

MockServer::MockServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the system pick a free one; getsockname reads it back below.
  // Several servers can thus run side by side.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("mock server cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket listens and all members that the thread uses are built.
  accept_thread_ = std::thread([this] {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;  // shut down
      // Held until the new thread is stored, so its first use of the mutex in `serve` waits for
      // that.
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

MockServer::~MockServer() {
  // Comes first, since a connection waiting in a held answer could never be joined. The shutdown
  // then makes accept4 fail, which ends the accept thread.
  release();
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before the close, so that accept4 never runs on a closed descriptor, and before the
  // swap, so that no connection is added after it.
  accept_thread_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Joined outside the lock, which `serve` takes itself. A client that keeps its connection open
    // keeps this waiting.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

void MockServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  // Applies to requests recorded from now on; a connection that has already copied the old handler
  // still answers with it.
  handler_ = std::move(handler);
}

std::vector<Seen> MockServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t MockServer::count(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Compares the whole request target, query string included.
  for (const auto& s : seen_) n += s.target == target;
  return n;
}

bool MockServer::wait_for(std::string_view target, std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Counts requests that came before the call too, and returns false if the limit passes first.
  return changed_.wait_for(lock, limit, [&] {
    std::size_t k = 0;
    for (const auto& s : seen_) k += s.target == target;
    return k >= n;
  });
}

void MockServer::release() {
  std::lock_guard lock(mutex_);
  // Never reset, so later answers with hold_after are not held either.
  released_ = true;
  changed_.notify_all();
}

void MockServer::serve(int fd) {
  auto send_all = [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      // May send only part, hence the loop. MSG_NOSIGNAL turns a client that has left into an
      // error instead of a SIGPIPE that would end the test program.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  boost::asio::io_context io;
  // Takes over `fd` and closes it on every way out of this function.
  boost::asio::ip::tcp::socket socket(io, boost::asio::ip::tcp::v4(), fd);
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  // Beast's default limit for request bodies would reject large uploads.
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  http::read(socket, buffer, parser, ec);
  // A connection that closes early or sends a malformed request is neither recorded nor answered.
  if (ec) return;
  auto& req = parser.get();
  Seen s{std::string(req.method_string()), std::string(req.target()), req.body()};
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(s);
    // Copied so that the handler runs without the lock and may block or call the server's own
    // methods.
    handler = handler_;
    // Announced before the answer goes out, so wait_for can return while that answer is still
    // held.
    changed_.notify_all();
  }
  Answer a = handler ? handler(s) : Answer{404, "", "text/plain"};
  // The declared length may differ from the body: 20 declared for 10 bytes sent looks to the
  // client like a transfer cut short.
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Mock\r\nContent-Type: " + a.content_type +
                     "\r\nContent-Length: " + std::to_string(a.declared_length.value_or(a.body.size())) +
                     "\r\nConnection: close\r\n";
  for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  send_all(head);
  std::string_view body = a.body;
  if (a.hold_after) {
    // Capped at the body's size; 0 sends the head alone before the wait.
    std::size_t first = std::min(*a.hold_after, body.size());
    send_all(body.substr(0, first));
    body.remove_prefix(first);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
  }
  send_all(body);
  // Ends only the sending side. Closing at once with unread input could reset the connection and
  // cost the client the end of the answer.
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  // Let the client read everything before the socket goes.
  char sink[256];
  // Ends when the client closes its side or the connection fails.
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

std::uint16_t closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  // The port was bound but never listened on, so connections to it are refused. Use it soon, as
  // the system may give it out again.
  return ntohs(addr.sin_port);
}

BrindleConfig test_config(const fs::path& data_dir, const std::string& update_base, const std::string& feedback_base,
                          const std::string& key) {
  // The addresses and the key must be in the environment before make_config runs, because it reads
  // them there.
  ScopedEnv update("ORBIMIND_UPDATE_MOCK_BASE", update_base);
  ScopedEnv feedback("ORBIMIND_FEEDBACK_MOCK_BASE", feedback_base);
  ScopedEnv signing("ORBIMIND_FEEDBACK_KEY", key);
  BrindleConfig c = make_config("orbimind", "Orbimind", "1.0.13", data_dir);
  // A fixed identity keeps requests the same on every machine, and the short timeouts below keep a
  // stalled answer from hanging a test.
  c.identity = [] { return DeviceIdentity{"hw-test-1", 7}; };
  c.timings.check_timeout = std::chrono::seconds(3);
  c.timings.feedback_timeout = std::chrono::seconds(3);
  c.timings.download_connect_timeout = std::chrono::seconds(3);
  c.timings.download_read_timeout = std::chrono::seconds(3);
  return c;
}

}  // namespace brindle::testing

// Connections on a real loopback port: early replies reach clients that
// send their whole body first, stalled clients are dropped while slow but
// moving ones finish, and idle connections never lock the page out.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace orbimind {
namespace {

using namespace service;
using namespace std::chrono_literals;
using testing::RawConnection;
using testing::Reply;
using testing::TestService;
namespace asio = boost::asio;

constexpr std::size_t kBigReply = 16 * 1024 * 1024;

Router fixture_routes(ServiceState&) {
  Router r;
  r.add("/", http::verb::get, BodyKind::none,
        [](Request&) -> asio::awaitable<Response> { co_return Response::plain(http::status::ok, "page"); });
  r.add("/big", http::verb::get, BodyKind::none, [](Request&) -> asio::awaitable<Response> {
    co_return Response::plain(http::status::ok, std::string(kBigReply, 'r'));
  });
  r.add("/_prefs", http::verb::post, BodyKind::json,
        [](Request&) -> asio::awaitable<Response> { co_return Response::json(boost::json::object{{"ok", true}}); });
  r.add("/_autosave", http::verb::post, BodyKind::text, [](Request& req) -> asio::awaitable<Response> {
    co_return Response::json(boost::json::object{{"size", req.body.size()}});
  }, kDocumentBodyLimit);
  return r;
}

std::string head_of(const TestService& svc, const std::string& request_line, const std::string& more = "") {
  return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(svc.port()) +
         "\r\nX-Orbimind-Token: " + svc.state.token + "\r\n" + more;
}

TEST(Connections, EarlyRepliesReachClientsThatSendTheWholeBodyFirst) {
  // The linger is long here so that a busy machine cannot cut it short; a
  // client that has read its reply and closes ends it at once.
  ConnectionLimits limits;
  limits.linger = 60s;
  TestService svc(fixture_routes, {}, limits);
  const std::string body(70'000'000, 'x');
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += 1'000'000) chunked += "f4240\r\n" + body.substr(at, 1'000'000) + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Bodies well beyond what the socket buffers hold, so that the server
  // must go on reading for the client's write to finish.
  const std::string some(8'000'000, 'y');
  const std::string some_length = "Content-Length: " + std::to_string(some.size()) + "\r\n\r\n";
  const Case cases[] = {
      {"announced length over the limit", head_of(svc, "POST /_autosave HTTP/1.1", length) + body, 413},
      {"chunked body over the limit", head_of(svc, "POST /_autosave HTTP/1.1", "Transfer-Encoding: chunked\r\n\r\n") + chunked,
       413},
      {"over a small route's limit",
       head_of(svc, "POST /_prefs HTTP/1.1", "Content-Type: application/json\r\n" + some_length) + some, 413},
      {"refused by the guard",
       "POST /_autosave HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port()) + "\r\n" + some_length + some, 403},
  };
  for (const auto& c : cases) {
    RawConnection client(svc.port());
    EXPECT_TRUE(client.write(c.request)) << c.what;
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->header("connection"), "close") << c.what;
    EXPECT_TRUE(client.ends()) << c.what;
  }
}

TEST(Connections, StalledClientsAreDropped) {
  ConnectionLimits limits;
  limits.header = 200ms;
  limits.min_rate = 1024 * 1024;
  TestService svc(fixture_routes, {}, limits);
  struct Case {
    const char* what;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing sent", ""},
      {"half a header", "POST /_autosave HTTP/1.1\r\nHost: 127.0.0.1:"},
      {"header and half the body", head_of(svc, "POST /_autosave HTTP/1.1", "Content-Length: 1000\r\n\r\n") +
                                       std::string(500, 'x')},
      {"idle after a request", head_of(svc, "GET / HTTP/1.1", "\r\n")},
  };
  for (const auto& c : cases) {
    RawConnection client(svc.port());
    ASSERT_TRUE(client.write(c.sent)) << c.what;
    if (c.sent.starts_with("GET")) {
      ASSERT_TRUE(client.read_reply()) << c.what;
    }
    EXPECT_TRUE(client.ends()) << c.what;
  }

  // After an early reply the server still reads, but not for ever: a client
  // that goes on writing is eventually refused. (The header has its usual
  // time here, so that a busy machine cannot drop it before the reply.)
  ConnectionLimits lingering;
  lingering.linger = 200ms;
  TestService early(fixture_routes, {}, lingering);
  RawConnection client(early.port());
  ASSERT_TRUE(client.write(head_of(early, "POST /_autosave HTTP/1.1", "Content-Length: 99999999\r\n\r\n")));
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    refused = !client.write(std::string(1024, 'x'));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(refused);
}

TEST(Connections, SlowButMovingTransfersFinish) {
  // Each transfer below takes longer than the head start but moves ten
  // times faster than the least rate or more, so only a deadline that
  // counts progress lets it through.
  ConnectionLimits limits;
  limits.header = 1s;
  limits.min_rate = 256 * 1024;
  TestService svc(fixture_routes, {}, limits);

  constexpr std::size_t kPiece = 256 * 1024, kPieces = 16;
  RawConnection upload(svc.port());
  ASSERT_TRUE(upload.write(head_of(svc, "POST /_autosave HTTP/1.1",
                                   "Content-Length: " + std::to_string(kPiece * kPieces) + "\r\n\r\n")));
  for (std::size_t i = 0; i < kPieces; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(upload.write(std::string(kPiece, 'u'))) << "piece " << i;
  }
  auto saved = upload.read_reply();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->body, "{\"size\":" + std::to_string(kPiece * kPieces) + "}");

  // A reply read slowly: the socket's buffers hold only a part of it.
  RawConnection download(svc.port(), 64 * 1024);
  ASSERT_TRUE(download.write(head_of(svc, "GET /big HTTP/1.1", "\r\n")));
  std::string got = download.read_slowly(64 * 1024, 10ms);
  EXPECT_EQ(got.size(), kBigReply);
}

TEST(Connections, IdleConnectionsNeverLockThePageOut) {
  ConnectionLimits limits;
  limits.max_connections = 64;
  TestService svc(fixture_routes, {}, limits);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawConnection>(svc.port()));
    // The page's requests, each on a connection of its own and on one kept open.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(svc.get("/").status, 200) << "round " << round;
    RawConnection page(svc.port());
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(page.write(head_of(svc, "POST /_prefs HTTP/1.1", "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")));
      auto r = page.read_reply();
      ASSERT_TRUE(r) << "round " << round;
      EXPECT_EQ(r->status, 200);
    }
  }
  // The oldest idle connections made room for the newer ones.
  std::size_t kept = limits.max_connections;
  for (std::size_t i = 0; i + kept < idle.size(); ++i) ASSERT_TRUE(idle[i]->ends()) << "idle connection " << i;
}

}  // namespace
}  // namespace orbimind

// The service frame on a real loopback port: guard, routing, framework
// rejections, body limits and request smuggling forms.
#include "service/body.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace orbimind {
namespace {

using namespace service;
using testing::Call;
using testing::Reply;
using testing::TestService;
namespace asio = boost::asio;

// Handler set shared by the tests in the form TestService takes; the state parameter is unused
// because no handler needs it. The paths matter: "/" is reached without a token, the "/_" ones
// need it, and the two POST routes differ in body kind and size limit.
Router fixture_routes(ServiceState&) {
  Router r;
  r.add("/", http::verb::get, BodyKind::none,
        [](Request&) -> asio::awaitable<Response> { co_return Response::plain(http::status::ok, "page"); });
  r.add("/_library", http::verb::get, BodyKind::none,
        [](Request&) -> asio::awaitable<Response> { co_return Response::json(boost::json::object{{"ok", true}}); });
  // BodyFields gathers problems while reading, so ok() has to be asked before path and content are
  // used. A missing or mistyped path ends in rejection(), the 422 of the tests below. A null
  // content stays unset and is echoed as "-".
  r.add("/_prefs", http::verb::post, BodyKind::json, [](Request& req) -> asio::awaitable<Response> {
    std::string path;
    std::optional<std::string> content;
    BodyFields f(req.json);
    f.text("path", path).optional_text("content", content);
    if (!f.ok()) co_return f.rejection();
    co_return Response::json(boost::json::object{{"path", path}, {"content", content ? *content : "-"}});
  });
  // Echoes only the size, enough to show that the whole body arrived without sending megabytes
  // back. The explicit kDocumentBodyLimit lets it take bodies that /_prefs, registered without a
  // limit, refuses.
  r.add("/_autosave", http::verb::post, BodyKind::text, [](Request& req) -> asio::awaitable<Response> {
    co_return Response::json(boost::json::object{{"size", req.body.size()}});
  }, kDocumentBodyLimit);
  // Same path as the POST route under another method. Its 404 carries an error text, unlike the
  // empty 404 of an unknown path.
  r.add("/_autosave", http::verb::get, BodyKind::none,
        [](Request&) -> asio::awaitable<Response> { co_return Response::error(http::status::not_found, "无快照"); });
  return r;
}

struct GuardCase {
  const char* what;
  std::string target;
  // A list of pairs and not a map, so that a case can send the same header twice, as "two Host
  // headers" does.
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  const char* error;  // expected `error`, or "" for a passing request
};

// Cases with two faults pin the order: a bad Host with a null Origin must report the Host, and a
// null Origin without a token must report the Origin.
TEST(RequestGuard, ChecksHostOriginAndTokenInThatOrder) {
  TestService svc(fixture_routes);
  const std::string port = std::to_string(svc.port());
  const std::string token = svc.state.token;
  // Same length as the real token but always different: a final '0' becomes '1', anything else
  // becomes '0'.
  std::string off_by_one = token;
  off_by_one.back() = off_by_one.back() == '0' ? '1' : '0';
  // This differs from the token only if the token holds a lowercase letter. The cast to unsigned
  // char is needed because toupper is undefined for negative char values.
  std::string upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The three texts are compared whole with the reply's error, so a change of wording in the
  // service has to be repeated here.
  const char* kHost = "非法 Host（只接受本机回环地址）";
  const char* kOrigin = "跨源请求被拒绝";
  const char* kToken = "本地接口令牌无效：请在本应用窗口内操作（外部页面无法调用这些接口）";

  // Built at run time because an accepted Host must name the port this service listens on. The two
  // "/_nothing" cases show the token being checked before routing: 403 without it, 404 with it.
  const std::vector<GuardCase> cases = {
      {"127.0.0.1 with port", "/", {{"Host", "127.0.0.1:" + port}}, 200, ""},
      {"localhost with port", "/", {{"Host", "localhost:" + port}}, 200, ""},
      {"[::1] with port", "/", {{"Host", "[::1]:" + port}}, 200, ""},
      {"no port", "/", {{"Host", "127.0.0.1"}}, 403, kHost},
      {"capitals", "/", {{"Host", "LOCALHOST:" + port}}, 403, kHost},
      {"other host", "/", {{"Host", "example.com:" + port}}, 403, kHost},
      {"other port", "/", {{"Host", "127.0.0.1:1"}}, 403, kHost},
      {"two Host headers", "/", {{"Host", "127.0.0.1:" + port}, {"Host", "127.0.0.1:" + port}}, 403, kHost},
      {"non-ASCII host", "/", {{"Host", "127.0.0.1:" + port + "\xc3\xa9"}}, 403, kHost},
      {"origin null", "/", {{"Host", "127.0.0.1:" + port}, {"Origin", "null"}}, 403, kOrigin},
      {"foreign origin", "/", {{"Host", "127.0.0.1:" + port}, {"Origin", "http://evil.example"}}, 403, kOrigin},
      {"https origin", "/", {{"Host", "127.0.0.1:" + port}, {"Origin", "https://127.0.0.1:" + port}}, 403, kOrigin},
      {"allowed origin", "/", {{"Host", "127.0.0.1:" + port}, {"Origin", "http://localhost:" + port}}, 200, ""},
      {"non-ASCII origin passes", "/", {{"Host", "127.0.0.1:" + port}, {"Origin", "http://\xe4\xb8\xad"}}, 200, ""},
      {"bad host beats bad origin", "/", {{"Host", "evil:" + port}, {"Origin", "null"}}, 403, kHost},
      {"token missing", "/_library", {}, 403, kToken},
      {"token one character off", "/_library", {{"X-Orbimind-Token", off_by_one}}, 403, kToken},
      {"token upper-cased", "/_library", {{"X-Orbimind-Token", upper}}, 403, kToken},
      {"token header name in any case", "/_library", {{"x-orbimind-TOKEN", token}}, 200, ""},
      {"bad origin beats missing token", "/_library", {{"Origin", "null"}}, 403, kOrigin},
      {"unknown /_ path without token", "/_nothing", {}, 403, kToken},
      {"unknown /_ path with token", "/_nothing", {{"X-Orbimind-Token", token}}, 404, ""},
      {"unknown page path", "/nothing", {}, 404, ""},
      {"page needs no token", "/?platform=linux", {}, 200, ""},
  };
  for (const auto& c : cases) {
    Reply r = testing::call(svc.port(), Call{"GET", c.target, c.headers, ""});
    EXPECT_EQ(r.status, c.status) << c.what;
    if (*c.error) {
      // A mutable copy, since operator[] inserts null for an absent key; as_string then throws if
      // the reply has no error text.
      auto body = boost::json::parse(r.body).as_object();
      EXPECT_EQ(body["error"].as_string(), c.error) << c.what;
      // Wrapped in std::string to compare the text; two const char* would compare addresses.
      bool token_case = std::string(c.error) == kToken;
      // Checked in both directions: a token refusal must carry the unauthorized member and
      // no-store, while Host and Origin refusals must have neither.
      EXPECT_EQ(body.contains("unauthorized"), token_case) << c.what;
      EXPECT_EQ(r.header("cache-control") == "no-store", token_case) << c.what;
    } else if (r.status == 404) {
      EXPECT_EQ(r.body, "") << c.what;
    }
  }
}

TEST(ServiceFrame, RejectsBeforeTheHandlerWithTheFrameworkStatuses) {
  TestService svc(fixture_routes);
  const std::string token = svc.state.token;
  // Sends the token each time so that the guard lets the request through. An empty type leaves the
  // Content-Type header out altogether.
  auto post = [&](const std::string& target, std::string body, std::string type) {
    Call c{"POST", target, {{"X-Orbimind-Token", token}}, std::move(body)};
    if (!type.empty()) c.headers.emplace_back("Content-Type", type);
    return testing::call(svc.port(), c);
  };
  struct Case {
    const char* what;
    Reply reply;
    int status;
    // Only the start is compared, as the detail after the colon depends on the parser. An empty
    // prefix matches any body, so the 405 case checks the status alone.
    const char* body_prefix;
  };
  // The requests run while this array is initialised, from top to bottom. The last entry is the
  // accepted counterpart: a charset parameter and an unknown field do no harm.
  const Case cases[] = {
      {"no content type", post("/_prefs", "{\"path\":\"/a\"}", ""), 415,
       "Expected request with `Content-Type: application/json`"},
      {"text content type", post("/_prefs", "{\"path\":\"/a\"}", "text/plain"), 415, "Expected request"},
      {"bad JSON", post("/_prefs", "{\"path\":", "application/json"), 400, "Failed to parse the request body as JSON: "},
      {"trailing text", post("/_prefs", "{\"path\":\"/a\"} x", "application/json"), 400,
       "Failed to parse the request body as JSON: "},
      {"missing field", post("/_prefs", "{}", "application/json"), 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"mistyped field", post("/_prefs", "{\"path\":1}", "application/json"), 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"not an object", post("/_prefs", "[]", "application/json"), 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"text body not UTF-8", post("/_autosave", "{\"a\":\"\xff\"}", ""), 400,
       "Request body didn't contain valid UTF-8: "},
      {"known path, other method", testing::call(svc.port(), Call{"DELETE", "/_prefs", {{"X-Orbimind-Token", token}}, ""}),
       405, ""},
      {"accepted with parameters", post("/_prefs", "{\"path\":\"/a\",\"content\":null,\"extra\":1}",
                                        "application/json; charset=utf-8"), 200, "{\"path\":\"/a\",\"content\":\"-\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
    EXPECT_TRUE(c.reply.body.starts_with(c.body_prefix)) << c.what << ": " << c.reply.body;
    // Rejections are plain text, so they must not look like the JSON errors the guard sends.
    if (c.status != 200) {
      EXPECT_EQ(c.reply.body.find("\"error\""), std::string::npos) << c.what;
    }
  }
}

TEST(ServiceFrame, BodyLimitsDependOnTheRoute) {
  TestService svc(fixture_routes);
  const std::string three_mib(3 * 1024 * 1024, 'x');
  const std::string token = svc.state.token;

  // The body is not JSON either, so a 413 instead of a 400 shows that the limit is applied before
  // parsing.
  Reply small = testing::call(svc.port(), Call{"POST", "/_prefs", {{"X-Orbimind-Token", token},
                                                                   {"Content-Type", "application/json"}}, three_mib});
  EXPECT_EQ(small.status, 413);
  EXPECT_EQ(small.body, "Failed to buffer the request body: length limit exceeded");

  // The same bytes pass on the document route: 3 * 1024 * 1024 = 3145728, the size echoed back.
  Reply document = testing::call(svc.port(), Call{"POST", "/_autosave", {{"X-Orbimind-Token", token}}, three_mib});
  EXPECT_EQ(document.status, 200);
  EXPECT_EQ(document.body, "{\"size\":3145728}");

  // A chunked body announces no length: the limit applies while reading.
  std::string chunked = "POST /_prefs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port()) +
                        "\r\nX-Orbimind-Token: " + token +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are written in hexadecimal: 100000 is 0x100000 = 1048576 bytes, so three chunks
  // again make 3 MiB.
  for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  Reply r = testing::send_raw(svc.port(), chunked);
  EXPECT_EQ(r.status, 413);
  // Body bytes may still be unread at this point; on a kept connection they would be taken for the
  // next request.
  EXPECT_TRUE(r.closed);
}

TEST(ServiceFrame, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  TestService svc(fixture_routes);
  const std::string head = "POST /_autosave HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port()) +
                           "\r\nX-Orbimind-Token: " + svc.state.token + "\r\n";
  // Complete and with a valid token, so if it were run it would show up as a second reply.
  const std::string smuggled = "GET /_autosave HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port()) +
                               "\r\nX-Orbimind-Token: " + svc.state.token + "\r\n\r\n";
  // With lengths 4 and 5 the body is either "abcd" or "abcdG", which moves the start of the next
  // request. Two equal lengths, a signed length and a coding before chunked are refused as well.
  const std::string forms[] = {
      head + "Content-Length: 4\r\nContent-Length: 5\r\n\r\nabcd" + smuggled,
      head + "Content-Length: 4\r\nContent-Length: 4\r\n\r\nabcd" + smuggled,
      head + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
      head + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n" + smuggled,
      head + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + smuggled,
      head + "Content-Length: +4\r\n\r\nabcd" + smuggled,
  };
  for (const auto& raw : forms) {
    auto replies = testing::send_raw_all(svc.port(), raw);
    ASSERT_EQ(replies.size(), 1u) << raw;  // the smuggled request never runs
    EXPECT_EQ(replies[0].status, 400) << raw;
  }
}

// The counterpart to the refused forms: with exact framing, three requests written at once get
// three replies in order. Content-Length 2 covers "hi", so the next byte read is the G of the last
// GET.
TEST(ServiceFrame, KeepsServingPipelinedRequests) {
  TestService svc(fixture_routes);
  // Each header line brings its own line end, so one further "\r\n" closes the header block.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(svc.port()) + "\r\n";
  const std::string token = "X-Orbimind-Token: " + svc.state.token + "\r\n";
  auto replies = testing::send_raw_all(svc.port(), "GET / HTTP/1.1\r\n" + host + "\r\n" +
                                                       "POST /_autosave HTTP/1.1\r\n" + host + token +
                                                       "Content-Length: 2\r\n\r\nhi" +
                                                       "GET /x HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  // Must stop the test on a mismatch, because the lines below index the replies.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].body, "page");
  EXPECT_EQ(replies[1].body, "{\"size\":2}");
  EXPECT_EQ(replies[2].status, 404);
}

}  // namespace
}  // namespace orbimind

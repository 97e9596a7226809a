// Raw bytes through the whole request path: the HTTP parser, the guard, the
// router, the body limits and checks (document bodies read as they arrive
// included), and fixture handlers. Any crash,
// sanitizer report or hang is a finding.
#include "service/body.hpp"
#include "service/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <cstddef>
#include <cstdint>

namespace {

using namespace orbimind::service;
namespace asio = boost::asio;

Router fixture_router() {
  Router r;
  r.add("/", http::verb::get, BodyKind::none,
        [](Request&) -> asio::awaitable<Response> { co_return Response::plain(http::status::ok, "page"); });
  r.add_prefix("/app/", http::verb::get, [](Request& req) -> asio::awaitable<Response> {
    co_return Response::plain(http::status::ok, req.path);
  });
  r.add("/_json", http::verb::post, BodyKind::json, [](Request& req) -> asio::awaitable<Response> {
    std::string path;
    std::optional<std::string> content;
    BodyFields fields(req.json);
    fields.text("path", path).optional_text("content", content);
    if (!fields.ok()) co_return fields.rejection();
    co_return Response::json(boost::json::object{{"ok", true}, {"path", path}});
  });
  // A document body, read as it arrives, with a text and a Base64 field.
  r.add_document("/_doc", [](Request& req) -> asio::awaitable<Response> {
    std::string path;
    std::optional<std::string> content;
    std::optional<Decoded> decoded;
    BodyFields fields(req);
    fields.text("path", path).optional_text("content", content).optional_base64("contentBase64", decoded);
    if (!fields.ok()) co_return fields.rejection();
    std::size_t size = decoded ? (*decoded ? (*decoded)->size() : 0) : content ? content->size() : 0;
    co_return Response::json(boost::json::object{{"path", path}, {"size", size}});
  }, {{"content", LargeField::Form::text}, {"contentBase64", LargeField::Form::base64}});
  r.add("/_text", http::verb::post, BodyKind::text, [](Request& req) -> asio::awaitable<Response> {
    co_return Response::json(boost::json::object{{"size", req.body.size()}});
  }, kDocumentBodyLimit);
  r.add("/_text", http::verb::get, BodyKind::none,
        [](Request&) -> asio::awaitable<Response> { co_return Response::error(http::status::not_found, "无快照"); });
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Router router = fixture_router();
  static const ServiceFrame frame{&router, GuardKeys{3461, "0123456789abcdef0123456789abcdef"}, {}};
  asio::io_context io;
  boost::beast::test::stream server(io), client(io);
  server.connect(client);
  // The bytes are what the server reads; closing the client ends its input.
  server.append({reinterpret_cast<const char*>(data), size});
  client.close();
  asio::co_spawn(io, serve_connection(server, frame), asio::detached);
  io.run();
  return 0;
}

/*
 * Judges a request in three steps: Host, then Origin, then, for paths that begin with "/_", the
 * token. The first step that fails gives a 403 answer, and nullopt means that none objected. Host
 * and Origin are held against the same loopback spellings, built anew from the port on each call.
 */
#include "service/guard.hpp"

#include <orbimind/text.hpp>

#include <openssl/crypto.h>

#include <array>

namespace orbimind::service {

namespace {

constexpr std::string_view kHostMessage = "非法 Host（只接受本机回环地址）";
constexpr std::string_view kOriginMessage = "跨源请求被拒绝";
constexpr std::string_view kTokenMessage = "本地接口令牌无效：请在本应用窗口内操作（外部页面无法调用这些接口）";

// The port is part of each spelling: for 8080, "localhost:8080" matches but a bare "localhost"
// does not.
std::array<std::string, 3> allowed_hosts(std::uint16_t port) {
  std::string p = std::to_string(port);
  return {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
}

// The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both sides.
bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<Response> check_guard(const http::fields& headers, std::string_view path, const GuardKeys& keys) {
  const auto hosts = allowed_hosts(keys.port);

  // A second Host header could make two parsers disagree about the target.
  auto host_range = headers.equal_range(http::field::host);
  std::size_t host_count = static_cast<std::size_t>(std::distance(host_range.first, host_range.second));
  bool host_ok = false;
  if (host_count == 1) {
    std::string_view host = host_range.first->value();
    if (text::is_printable_ascii(host))
      for (const auto& h : hosts) host_ok = host_ok || host == h;
  }
  if (!host_ok) return Response::error(http::status::forbidden, kHostMessage);

  if (auto it = headers.find(http::field::origin); it != headers.end()) {
    std::string_view origin = it->value();
    if (text::is_printable_ascii(origin)) {
      bool origin_ok = false;
      for (const auto& h : hosts) origin_ok = origin_ok || origin == "http://" + h;
      if (!origin_ok) return Response::error(http::status::forbidden, kOriginMessage);
    }
  }

  if (path.starts_with("/_")) {
    auto it = headers.find("x-orbimind-token");
    bool token_ok = it != headers.end() && text::is_printable_ascii(it->value()) &&
                    constant_time_equal(it->value(), keys.token);
    if (!token_ok) {
      boost::json::object body;
      body["error"] = kTokenMessage;
      // Tells this 403 apart from the Host and Origin ones, whose bodies hold only "error".
      body["unauthorized"] = true;
      return Response::json(body, http::status::forbidden).with_header("cache-control", "no-store");
    }
  }
  return std::nullopt;
}

}  // namespace orbimind::service

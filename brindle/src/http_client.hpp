#pragma once
// The library's HTTP client: libcurl over OpenSSL with the system's CA
// store, http and https only, redirects followed. Calls block; they run on
// the host's blocking pool or a background job.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::detail {

struct HttpResult {
  enum class End { answered, no_client, failed } end = End::failed;
  long status = 0;
  std::string body;
  std::string error;  // the error chain when not answered
};

HttpResult http_get(const std::string& url, std::chrono::milliseconds timeout);
HttpResult http_post_json(const std::string& url, const std::string& body, std::chrono::milliseconds timeout);

struct StreamLimits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::seconds read{30};  // longest wait for the next bytes
};

struct StreamResult {
  enum class End {
    complete,     // the whole body arrived
    no_client,    // the client could not be built
    not_sent,     // no response (connection, TLS, time-out before headers)
    bad_status,   // a response other than success; `status` says which
    stopped,      // a callback asked to stop
    interrupted,  // the body broke off
    cut_short,    // the connection closed before the announced length
  } end = End::not_sent;
  long status = 0;
  std::string error;
};

// Streams a GET. `on_start` is called once the success response's headers
// are in, with the announced length when there is one; `on_chunk` with each
// piece of the body. Either returns false to stop the transfer.
StreamResult http_stream(const std::string& url, StreamLimits limits,
                         const std::function<bool(std::optional<std::uint64_t>)>& on_start,
                         const std::function<bool(std::string_view)>& on_chunk);

}  // namespace brindle::detail

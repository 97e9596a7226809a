#pragma once
// The route table: exact paths (and one prefix family, /app/…) with the
// methods each accepts, the kind of body it reads and that body's limit.
#include "service/http.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbimind::service {

enum class BodyKind { none, json, text };

inline constexpr std::size_t kSmallBodyLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kDocumentBodyLimit = 64 * 1024 * 1024;

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

// A text field of a document body that is read as it arrives, straight
// into `Request::large`: as its UTF-8 bytes, or as the bytes its Base64 stands for.
struct LargeField {
  enum class Form { text, base64 };
  std::string key;
  Form form;
};

struct Endpoint {
  http::verb method;
  BodyKind body;
  std::size_t body_limit;
  Handler handler;
  std::vector<LargeField> large;  // set: a JSON document body, read as a stream
  // The answer to a body beyond `body_limit`; unset: 413. Either way the
  // connection closes after it.
  std::optional<Response> too_large = {};
};

class Router {
 public:
  void add(std::string path, http::verb method, BodyKind body, Handler handler,
           std::size_t body_limit = kSmallBodyLimit, std::optional<Response> too_large = {});
  // A POST route taking a JSON document body of up to 64 MiB whose `large`
  // fields are read as they arrive rather than parsed in memory.
  void add_document(std::string path, Handler handler, std::vector<LargeField> large);
  // Every path that starts with `prefix` (such as "/app/").
  void add_prefix(std::string prefix, http::verb method, Handler handler);

  struct Match {
    const Endpoint* endpoint = nullptr;  // null: no endpoint for this method
    bool path_known = false;             // false: 404, true without endpoint: 405
  };
  Match find(std::string_view path, http::verb method) const;
  // Registered paths in registration order (prefix families end in "*").
  const std::vector<std::string>& paths() const { return order_; }

 private:
  void add_endpoint(std::string path, Endpoint endpoint);

  std::map<std::string, std::vector<Endpoint>, std::less<>> exact_;
  std::vector<std::pair<std::string, std::vector<Endpoint>>> prefixes_;
  std::vector<std::string> order_;
};

}  // namespace orbimind::service

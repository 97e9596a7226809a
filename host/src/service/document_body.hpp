#pragma once
// Document bodies (a save's or an export's JSON, up to 64 MiB) read while
// they arrive: each large field goes straight into the bytes it stands for,
// so the body is never held whole and the document is not copied again.
#include "service/http.hpp"
#include "service/router.hpp"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orbimind::service {

// Deepest nesting a JSON body may have, streamed or parsed.
inline constexpr std::size_t kJsonMaxDepth = 128;

// The framework's 400 for a JSON body that does not parse.
Response json_syntax_rejection(const boost::system::error_code& ec);

class DocumentReader {
 public:
  explicit DocumentReader(const std::vector<LargeField>& fields);
  ~DocumentReader();
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;

  // The announced body length, if any: room for the fields is made once.
  void expect(std::optional<std::uint64_t> length);
  void put(std::string_view bytes);
  // After the whole body: the 400 for bad JSON, or nothing, with
  // `request.json` and `request.large` filled.
  std::optional<Response> finish(Request& request);

 private:
  struct Fields;
  std::unique_ptr<Fields> fields_;
};

// A Beast body that hands each piece of the body to a DocumentReader.
struct DocumentBody {
  using value_type = std::unique_ptr<DocumentReader>;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(*body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      body_.expect(length ? std::optional<std::uint64_t>(*length) : std::nullopt);
      ec = {};
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        body_.put(std::string_view(static_cast<const char*>(b.data()), b.size()));
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    DocumentReader& body_;
  };
};

}  // namespace orbimind::service

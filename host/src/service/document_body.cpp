#include "service/document_body.hpp"

#include "service/json_stream.hpp"

#include <orbimind/crypto.hpp>

#include <sys/mman.h>

#include <cstdint>

namespace orbimind::service {

namespace {

// Asks for huge pages behind a large buffer's reserved room: a 50 MB
// document otherwise takes some 12 000 page faults as it is written, which
// cost about as much as reading it.
void advise_huge_pages(std::string& s) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = 2u << 20;
  std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(s.data()), end = begin + s.capacity();
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// One large field's bytes, written by the stream as its text arrives.
class FieldBytes final : public json::TextSink {
 public:
  explicit FieldBytes(LargeField::Form form) : form_(form), decoder_(bytes_) {}

  void restart() override {
    if (form_ == LargeField::Form::base64) decoder_.restart();
    else bytes_.clear();
  }
  char* room(std::size_t n) override {
    if (form_ == LargeField::Form::base64) {
      text_.resize(n);
      return text_.data();
    }
    at_ = bytes_.size();
    bytes_.resize(at_ + n);
    return bytes_.data() + at_;
  }
  void commit(std::size_t used) override {
    if (form_ == LargeField::Form::base64) decoder_.put(std::string_view(text_.data(), used));
    else bytes_.resize(at_ + used);
  }

  // Address space only: pages are used as the bytes arrive.
  void expect(std::uint64_t body_length) {
    bytes_.reserve(form_ == LargeField::Form::base64 ? body_length / 4 * 3 : body_length);
    advise_huge_pages(bytes_);
  }
  std::optional<std::string> take() {
    if (form_ == LargeField::Form::base64 && !decoder_.finish()) return std::nullopt;
    return std::move(bytes_);
  }

 private:
  LargeField::Form form_;
  std::string bytes_;
  std::string text_;  // Base64 text of the piece being decoded
  std::size_t at_ = 0;
  crypto::Base64Decoder decoder_;
};

std::vector<json::LargeMember> members(const std::vector<LargeField>& fields,
                                       std::vector<std::unique_ptr<FieldBytes>>& bytes) {
  std::vector<json::LargeMember> out;
  for (const auto& f : fields) {
    bytes.push_back(std::make_unique<FieldBytes>(f.form));
    out.push_back(json::LargeMember{f.key, bytes.back().get()});
  }
  return out;
}

}  // namespace

Response json_syntax_rejection(const boost::system::error_code& ec) {
  return Response::plain(http::status::bad_request, "Failed to parse the request body as JSON: " + ec.message());
}

struct DocumentReader::Fields {
  explicit Fields(const std::vector<LargeField>& fields) : large(fields), stream(members(fields, bytes), kJsonMaxDepth) {}

  const std::vector<LargeField> large;
  std::vector<std::unique_ptr<FieldBytes>> bytes;  // one per large field, in order
  json::MemberStream stream;
};

DocumentReader::DocumentReader(const std::vector<LargeField>& fields) : fields_(std::make_unique<Fields>(fields)) {}

DocumentReader::~DocumentReader() = default;

void DocumentReader::expect(std::optional<std::uint64_t> length) {
  if (!length) return;
  for (auto& b : fields_->bytes) b->expect(*length);
}

void DocumentReader::put(std::string_view bytes) { fields_->stream.put(bytes); }

std::optional<Response> DocumentReader::finish(Request& request) {
  auto result = fields_->stream.finish();
  if (result.index() == 1) return json_syntax_rejection(std::get<1>(result));
  request.json = std::get<0>(std::move(result));
  for (std::size_t i = 0; i < fields_->large.size(); ++i)
    request.large.insert_or_assign(fields_->large[i].key, fields_->bytes[i]->take());
  return std::nullopt;
}

}  // namespace orbimind::service

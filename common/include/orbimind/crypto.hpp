#pragma once
// Hashing, message authentication, Base64 and random bytes, all from OpenSSL.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbimind::crypto {

std::array<unsigned char, 32> sha256(std::string_view data);
std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data);
// SipHash-1-3 with a 128-bit key, as a 64-bit number.
std::uint64_t siphash13(const std::array<unsigned char, 16>& key, std::string_view data);
// Fills `out` from the system's random source; false when it could not.
bool random_bytes(unsigned char* out, std::size_t n);

std::string hex(const unsigned char* data, std::size_t n);

std::string base64_encode(std::string_view data);
// Standard alphabet, padded, nothing else allowed (no blanks, no line breaks).
std::optional<std::string> base64_decode(std::string_view text);

// The same decoding for a text that arrives in pieces: each piece is decoded
// into `out` as it comes, so the text itself is never held.
class Base64Decoder {
 public:
  explicit Base64Decoder(std::string& out) : out_(&out) {}
  void put(std::string_view piece);
  // Whether the whole text was standard Base64; `out` holds its bytes if so.
  bool finish() const { return !bad_ && held_ == 0; }
  // For a new text: `out` emptied, the state forgotten.
  void restart();

 private:
  void put_quad(const unsigned char* q);

  std::string* out_;
  unsigned char quad_[4] = {};
  std::size_t held_ = 0;  // symbols of an unfinished quad in `quad_`
  bool padded_ = false;   // a quad with "=" was read: it must have been the last
  bool bad_ = false;
};

}  // namespace orbimind::crypto

/*
 * Computes digests, keyed hashes and random bytes through OpenSSL, and turns bytes into hex or
 * Base64 text and back. The functions share no state and can be called in any order. base64_decode
 * is the strict counterpart of base64_encode: it checks the form before OpenSSL decodes and the
 * leftover bits afterwards.
 */
#include "util/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace orbimind::crypto {

std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// OpenSSL takes the key length as an int, so the key must be shorter than 2 GiB; the data length
// has no such limit.
std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

// SipHash with one compression and three finalization rounds. OpenSSL's default is two and four,
// so both counts must be passed or the hash differs. Throws when the algorithm is missing or
// cannot be set up.
std::uint64_t siphash13(const std::array<unsigned char, 16>& key, std::string_view data) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr),
                                                         &EVP_MAC_free);
  if (!mac) throw std::runtime_error("SIPHASH unavailable");
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()),
                                                                 &EVP_MAC_CTX_free);
  // `params` stores pointers to these variables, so they must live until EVP_MAC_init has read
  // them. Size 8 asks for the 64-bit result instead of the 16-byte default.
  unsigned int c_rounds = 1, d_rounds = 3, size = 8;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1)
    throw std::runtime_error("SIPHASH init failed");
  EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  unsigned char out[8];
  std::size_t len = 0;
  EVP_MAC_final(ctx.get(), out, &len, sizeof out);
  // SipHash's output is a little-endian 64-bit number.
  std::uint64_t v = 0;
  // Starts at the most significant byte, out[7]: bytes 01 02 00 … 00 give 0x0201 on a host of
  // either byte order.
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

// On false, `out` must not be used as random data. `n` has to fit an int.
bool random_bytes(unsigned char* out, std::size_t n) {
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

std::string hex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: 0xA5 becomes "a5".
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

std::string base64_encode(std::string_view data) {
  // Four symbols for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // EVP_DecodeBlock forgives blanks and miscounts padding; check the form first.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                 c == '/';
    if (c == '=') {
      // '=' may stand only in the last two places: "QQ==" passes, "Q===" stops at index 1.
      if (i + 2 < text.size()) return std::nullopt;
      ++pad;
    } else if (!alpha || pad > 0) {
      // Also reached by a symbol after padding, as in "QQ=A".
      return std::nullopt;
    }
  }
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" returns 3, and taking off 2 leaves the
  // single byte "A".
  out.resize(static_cast<std::size_t>(n) - pad);
  // Standard Base64 leaves no stray bits in the last symbol before padding.
  auto value = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    return c == '+' ? 62u : 63u;
  };
  // With one '=' the last symbol has two spare bits, with two it has four. "QQ==" passes since Q
  // is 16; "QR==" is refused since R is 17 and 17 & 0x0F is 1. Each byte string thus has exactly
  // one accepted spelling.
  if (pad == 1 && (value(text[text.size() - 2]) & 0x03) != 0) return std::nullopt;
  if (pad == 2 && (value(text[text.size() - 3]) & 0x0F) != 0) return std::nullopt;
  return out;
}

}  // namespace orbimind::crypto

/*
 * Wraps OpenSSL's digests, MACs, random source and Base64 encoder in standard types, and decodes
 * Base64 with a strict decoder of its own. base64_decode feeds its whole text through the same
 * Base64Decoder that takes a text in pieces. There put() decodes whole quads in bulk and hands
 * padded, foreign or split ones to put_quad(), which decides what is valid. The result counts only
 * once finish() agrees, because bytes decoded before an error stay in the output.
 */
#include "orbimind/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace orbimind::crypto {

std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

std::uint64_t siphash13(const std::array<unsigned char, 16>& key, std::string_view data) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr),
                                                         &EVP_MAC_free);
  if (!mac) throw std::runtime_error("SIPHASH unavailable");
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()),
                                                                 &EVP_MAC_CTX_free);
  // Set explicitly because OpenSSL's own defaults are SipHash-2-4 and a 16-byte result. The
  // parameters point at these variables, so they must outlive the init call.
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
  // Starts at the last byte so that out[0] ends up lowest: bytes 01 02 followed by zeros give
  // 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

bool random_bytes(unsigned char* out, std::size_t n) {
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

std::string hex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

std::string base64_encode(std::string_view data) {
  // Four symbols for every started group of three bytes: 4 bytes need 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

// Both lie above the largest symbol value, 63, so one comparison with kPad catches either.
constexpr unsigned char kPad = 64, kBad = 255;

// Each byte's value as a Base64 symbol: 0..63, kPad for "=", kBad otherwise.
constexpr std::array<unsigned char, 256> kSymbols = [] {
  std::array<unsigned char, 256> t{};
  t.fill(kBad);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  t['='] = kPad;
  return t;
}();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  Base64Decoder decoder(out);
  decoder.put(text);
  if (!decoder.finish()) return std::nullopt;
  return out;
}

void Base64Decoder::restart() {
  out_->clear();
  held_ = 0;
  padded_ = false;
  bad_ = false;
}

// One quad of symbols. Padding ("xx==" or "xxx=") ends the text, and
// standard Base64 leaves no stray bits in the symbol before it.
void Base64Decoder::put_quad(const unsigned char* q) {
  const unsigned a = kSymbols[q[0]], b = kSymbols[q[1]], c = kSymbols[q[2]], d = kSymbols[q[3]];
  // Padding may stand only in the last two places, and "xx=x" is refused. Any quad after a padded
  // one is an error too.
  if (padded_ || a >= kPad || b >= kPad || c == kBad || d == kBad || (c == kPad && d != kPad)) {
    bad_ = true;
    return;
  }
  const char bytes[3] = {static_cast<char>(a << 2 | b >> 4), static_cast<char>((b & 15) << 4 | (c & 63) >> 2),
                         static_cast<char>((c & 3) << 6 | (d & 63))};
  if (c == kPad) {
    padded_ = true;
    // "QQ==" gives 16 and 16, whose low four bits are clear, so it decodes to "A"; "QR==" gives 17
    // and is refused.
    if (b & 15) bad_ = true;
    else out_->append(bytes, 1);
  } else if (d == kPad) {
    padded_ = true;
    if (c & 3) bad_ = true;
    else out_->append(bytes, 2);
  } else {
    out_->append(bytes, 3);
  }
}

void Base64Decoder::put(std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t n = piece.size();
  while (n > 0 && !bad_) {
    // A quad split between pieces is gathered here: "QUJ" then "D" yields "ABC" only when the "D"
    // arrives.
    if (held_ > 0 || n < 4) {
      quad_[held_++] = *p++;
      --n;
      if (held_ == 4) {
        held_ = 0;
        put_quad(quad_);
      }
      continue;
    }
    // Whole quads straight from the piece, into room made once.
    const std::size_t quads = n / 4;
    const std::size_t at = out_->size();
    out_->resize(at + quads * 3);
    char* d = out_->data() + at;
    std::size_t done = 0;
    for (; done < quads; ++done, p += 4, d += 3) {
      const unsigned a = kSymbols[p[0]], b = kSymbols[p[1]], c = kSymbols[p[2]], e = kSymbols[p[3]];
      // Symbol values fit in six bits, so the OR reaches 64 only if one of the four is padding or
      // foreign.
      if ((a | b | c | e) >= kPad || padded_) break;
      d[0] = static_cast<char>(a << 2 | b >> 4);
      d[1] = static_cast<char>((b & 15) << 4 | c >> 2);
      d[2] = static_cast<char>((c & 3) << 6 | e);
    }
    // Drops the unused room before put_quad() appends, or its bytes would land after a gap.
    out_->resize(at + done * 3);
    n -= done * 4;
    if (done < quads) {
      // Padding or a foreign symbol: the careful way.
      put_quad(p);
      p += 4;
      n -= 4;
    }
  }
}

}  // namespace orbimind::crypto

/*
 * Validates, repairs and decodes UTF-8, and trims, compares and replaces within strings.
 * Validation runs through valid_utf8_prefix, which tries a vector pass over 32-byte blocks on
 * longer input and leaves the exact end of the valid part to a scalar loop. to_utf8_lossy copies
 * input that passes and otherwise rebuilds it sequence by sequence. The decoder behind
 * trim_unicode checks no continuation bytes, so its results are meaningful only for text already
 * known to be valid.
 */
#include "orbimind/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace orbimind::text {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid;
// `bad` receives how many bytes form the maximal invalid subpart.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // Bounds for the second byte, narrowed for four lead bytes: E0 and F0 raise the lower bound to
  // exclude overlong forms, ED lowers the upper one to exclude surrogates, and F4 does so to stay
  // within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    // Counts the lead and the continuations accepted so far: E2 82 41 fails at 41 with bad = 2, so
    // the caller skips two bytes and resumes at 41.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

namespace {

// The same rules as sequence_length, written for speed: documents of tens
// of megabytes are checked whole on every open and save.
std::size_t scalar_valid_prefix(const unsigned char* p, std::size_t n) {
  auto continuation = [&](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < n) {
    // Skips ASCII sixteen bytes at a time; memcpy makes the loads valid at any alignment. A high
    // bit anywhere ends the skipping with i unchanged, and the code below then advances by one
    // character.
    while (i + 16 <= n) {
      std::uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if ((a | b) & 0x8080808080808080ull) break;
      i += 16;
    }
    if (i == n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c < 0xE0) {
      // Lead bytes below C2 are stray continuations or overlong forms. Each failure returns the
      // offset of the lead byte, so a cut-off character is never counted in the prefix.
      if (c < 0xC2 || i + 1 >= n || !continuation(i + 1)) return i;
      i += 2;
    } else if (c < 0xF0) {
      if (i + 2 >= n || !continuation(i + 2)) return i;
      const unsigned char c1 = p[i + 1];
      const bool ok = c == 0xE0 ? c1 >= 0xA0 && c1 <= 0xBF : c == 0xED ? c1 >= 0x80 && c1 <= 0x9F : continuation(i + 1);
      if (!ok) return i;
      i += 3;
    } else {
      if (c > 0xF4 || i + 3 >= n || !continuation(i + 2) || !continuation(i + 3)) return i;
      const unsigned char c1 = p[i + 1];
      const bool ok = c == 0xF0 ? c1 >= 0x90 && c1 <= 0xBF : c == 0xF4 ? c1 >= 0x80 && c1 <= 0x8F : continuation(i + 1);
      if (!ok) return i;
      i += 4;
    }
  }
  return n;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ORBIMIND_UTF8_AVX2 1

// Whether the 32-byte blocks at `p` (n a multiple of 32) hold no invalid
// UTF-8, leaving aside a character that the last block leaves unfinished.
// Each byte is judged with the three before it by nibble tables (the
// method of Keiser and Lemire, "Validating UTF-8 in less than one
// instruction per byte", 2021).
__attribute__((target("avx2"))) bool blocks_valid_avx2(const unsigned char* p, std::size_t n) {
  // Each bit stands for a kind of error, and survives only if all three table lookups set it. For
  // C0 80, the entries for high nibble C, low nibble 0 and next high nibble 8 share kOverlong2, so
  // the pair is rejected.
  constexpr char kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
                 kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6,
                 kTwoConts = static_cast<char>(1 << 7);
  // These errors do not depend on the low nibble of the first byte, so every entry of byte1_low
  // must carry them or the AND would lose them.
  constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
  // The sixteen entries appear twice because the AVX2 byte shuffle looks up each 128-bit lane
  // separately.
  const __m256i byte1_high = _mm256_setr_epi8(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts, kTwoConts,
      kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
      kTooLong, kTooLong, kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
      kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  const __m256i byte1_low = _mm256_setr_epi8(
      kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry,
      kCarry, kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000);
  constexpr char k8 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
  constexpr char k9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
  constexpr char kAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
  const __m256i byte2_high = _mm256_setr_epi8(
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, k8, k9, kAB, kAB,
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      kTooShort, kTooShort, k8, k9, kAB, kAB, kTooShort, kTooShort, kTooShort, kTooShort);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // A block ends unfinished when one of its last three bytes begins a
  // character longer than what is left of the block.
  const __m256i unfinished_max = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                  static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                                  static_cast<char>(0xC0 - 1));
  __m256i error = _mm256_setzero_si256(), prev = _mm256_setzero_si256(), prev_unfinished = _mm256_setzero_si256();
  for (std::size_t i = 0; i < n; i += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (_mm256_movemask_epi8(input) == 0) {
      // An all-ASCII block cannot complete a character left open by the block before, so a pending
      // one becomes an error here.
      error = _mm256_or_si256(error, prev_unfinished);
      prev_unfinished = _mm256_setzero_si256();
      prev = input;
      continue;
    }
    // The input shifted by 1, 2 and 3 bytes, the previous block's last bytes
    // shifted in.
    const __m256i joined = _mm256_permute2x128_si256(prev, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, joined, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, joined, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, joined, 13);
    const __m256i b1h = _mm256_shuffle_epi8(byte1_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i b1l = _mm256_shuffle_epi8(byte1_low, _mm256_and_si256(prev1, nibble));
    const __m256i b2h = _mm256_shuffle_epi8(byte2_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(b1h, b1l), b2h);
    // Third and fourth bytes of a character must be continuation bytes.
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    // kTwoConts is the same bit as 0x80 in must_continue. In E2 82 AC, both are set at AC and
    // cancel; a missing continuation or an extra one leaves a bit standing.
    error = _mm256_or_si256(error, _mm256_xor_si256(must_continue, special));
    // Saturating subtraction leaves a nonzero byte only where a character is still open: E2 as the
    // last byte gives E2 - BF = 23.
    prev_unfinished = _mm256_subs_epu8(input, unfinished_max);
    prev = input;
  }
  return _mm256_testz_si256(error, error);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

std::size_t valid_utf8_prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
#ifdef ORBIMIND_UTF8_AVX2
  const std::size_t blocks = n / 32 * 32;
  // The vector pass tells only whether an error exists, not where, so on failure the scalar scan
  // below starts again from the first byte to find the offset.
  if (blocks >= 64 && has_avx2() && blocks_valid_avx2(p, blocks)) {
    // All whole up to the last character the blocks leave open, which
    // begins at most three bytes before their end.
    std::size_t b = blocks - 1;
    while (b > blocks - 4 && (p[b] & 0xC0) == 0x80) --b;
    // With 70 bytes, blocks is 64; if E2 82 AC occupies bytes 62 to 64, b steps back from 63 to 62
    // and the scalar scan checks the last 8 bytes, including the split character.
    return b + scalar_valid_prefix(p + b, n - b);
  }
#endif
  return scalar_valid_prefix(p, n);
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

std::string to_utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t bad;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_length(s, i, bad);
    if (n == 0) {
      // One U+FFFD replaces each invalid subpart, not each byte. A single bad byte becomes three,
      // so the result can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Needs i < s.size() and i at the start of a character. E2 82 AC accumulates 2, 0x82, then 0x20AC,
// and moves i by three. A sequence cut off by the end returns its lead byte and moves i by one, so
// loops still progress.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    i += 1;
    return c;
  }
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (i + n > s.size()) {
    i += 1;
    return c;
  }
  char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, put_utf8(cp, bytes));
}

// Counts bytes that are not continuations, which for valid text is the number of code points, not
// of visible characters.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Zero-width characters such as U+200B and U+FEFF are not matched, so trim_unicode keeps them.
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string trim_unicode(std::string_view s) {
  // begin == s.size() means no other character than space has been seen yet. For " a b ", begin
  // becomes 1 and end finishes at 4, so the inner space stays.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (!is_unicode_space(next_code_point(s, i))) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  return begin == s.size() ? std::string() : std::string(s.substr(begin, end - begin));
}

// Expects JSON, where these two characters can occur only inside strings, so the escapes leave the
// parsed value unchanged. JavaScript before ES2019 rejects them raw in string literals.
std::string escape_line_separators(std::string_view json) {
  std::string out(json);
  replace_all(out, "\xE2\x80\xA8", "\\u2028");
  replace_all(out, "\xE2\x80\xA9", "\\u2029");
  return out;
}

bool is_printable_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only A to Z are folded; bytes of non-ASCII characters must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// Strips ASCII whitespace only, unlike trim_unicode, and returns an empty string when nothing else
// is present.
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(ws);
  return std::string(s.substr(first, last - first + 1));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop would never end.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps past the inserted text so it is not matched again: replacing "a" with "aa" in "aa"
    // ends at "aaaa".
    pos += to.size();
  }
}

}  // namespace orbimind::text

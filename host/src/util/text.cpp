/*
 * Validates and repairs UTF-8 and offers small ASCII string helpers that do not depend on the
 * locale. Both UTF-8 functions step through the text with sequence_length, so they agree on what
 * is valid; the check skips plain ASCII quickly, and the repair runs only once the check has
 * failed.
 */
#include "util/text.hpp"

#include <cstdint>
#include <cstring>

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
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, and bytes above 0xF4 would exceed
  // U+10FFFF, so they fall to the last branch.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // The narrowed second byte bars overlong forms after E0 and F0, surrogates after ED, and
    // values past U+10FFFF after F4.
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
    // Counts the bytes that fitted so far: E2 82 41 fails at the third, leaving `bad` at 2.
    bad = k + 1;
  }
  return need + 1;
}

// Length of the run of ASCII bytes starting at s[i], eight at a time.
std::size_t ascii_run(std::string_view s, std::size_t i) {
  std::size_t start = i;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // The mask tests the top bit of all eight bytes, so byte order does not matter. The loop below
    // then finds the exact end.
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t bad;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t ascii = ascii_run(s, i)) {
      i += ascii;
      continue;
    }
    std::size_t n = sequence_length(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t bad;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_length(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // `bad` is at least 1, so the loop advances. E2 82 41 becomes one U+FFFD followed by "A".
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// In valid JSON these two characters can stand only inside strings, where the escape means the
// same. Older JavaScript treats them raw as line ends, which breaks a string literal.
std::string escape_line_separators(std::string_view json) {
  std::string out(json);
  replace_all(out, "\xE2\x80\xA8", "\\u2028");
  replace_all(out, "\xE2\x80\xA9", "\\u2029");
  return out;
}

// Tab, line breaks and DEL count as unprintable; an empty string passes.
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

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(ws);
  return std::string(s.substr(first, last - first + 1));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop would not end.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skipping the inserted text keeps it from being searched again: "a" to "aa" turns "aa" into
    // "aaaa" and stops.
    pos += to.size();
  }
}

}  // namespace orbimind::text

#pragma once
// Small text helpers: UTF-8 checks, code points and blanks, and the escapes
// that JSON placed inside a page script needs.
#include <cstddef>
#include <string>
#include <string_view>

namespace orbimind::text {

bool is_valid_utf8(std::string_view s);
// Length of the longest prefix of `s` that is whole, valid UTF-8: where the
// first invalid or cut-off sequence begins, or the size of `s`.
std::size_t valid_utf8_prefix(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string to_utf8_lossy(std::string_view s);
// The code point of the UTF-8 sequence at s[i], moving `i` past it; a lead
// byte whose sequence is cut off by the end is taken as it is.
char32_t next_code_point(std::string_view s, std::size_t& i);
// Writes `cp` as 1 to 4 bytes of UTF-8 at `out`; how many.
inline std::size_t put_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | cp >> 18);
  out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}
void append_utf8(std::string& out, char32_t cp);
// Unicode scalar values in valid UTF-8.
std::size_t char_count(std::string_view utf8);
// Unicode white space (U+00A0 and U+3000 included), as users type it.
bool is_unicode_space(char32_t cp);
// `s` without the Unicode white space around it.
std::string trim_unicode(std::string_view s);
// U+2028 and U+2029 end a line inside a script literal; write them escaped.
std::string escape_line_separators(std::string_view json);
// Printable ASCII (0x20..0x7e) only, as the request guard wants its headers.
bool is_printable_ascii(std::string_view s);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);
// `s` without the ASCII blanks (space, tab, line breaks) around it.
std::string trim(std::string_view s);
void replace_all(std::string& s, std::string_view from, std::string_view to);

}  // namespace orbimind::text

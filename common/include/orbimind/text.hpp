#pragma once
// Small text helpers: UTF-8 checks and the escapes that
// JSON placed inside a page script needs.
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
// U+2028 and U+2029 end a line inside a script literal; write them escaped.
std::string escape_line_separators(std::string_view json);
// Printable ASCII (0x20..0x7e) only, as the request guard wants its headers.
bool is_printable_ascii(std::string_view s);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
std::string trim(std::string_view s);
void replace_all(std::string& s, std::string_view from, std::string_view to);

}  // namespace orbimind::text

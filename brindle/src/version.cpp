/*
 * Reads dotted version texts leniently into three numbers and compares them, and separately checks
 * strictly which characters a version may hold. Parsing does not fail: a part it cannot read
 * counts as 0. Accepting a text therefore needs is_plain_version, not a successful parse.
 */
#include "brindle/brindle.hpp"

#include <charconv>
#include <string>

namespace brindle {

namespace {

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// An unsigned decimal with an optional leading "+"; anything else is 0.
unsigned long long part_value(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  // from_chars stops at the first non-digit, so "14rc" leaves end short of the part and yields 0;
  // overflow sets ec and does too.
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return v;
}

}  // namespace

Version parse_version(std::string_view text) {
  text = trim(text);
  unsigned long long parts[3] = {0, 0, 0};
  // Missing parts stay 0 and a fourth is ignored: "1.2" becomes 1, 2, 0.
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    parts[i] = part_value(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

bool is_newer(std::string_view candidate, std::string_view current) {
  return parse_version(candidate) > parse_version(current);
}

}  // namespace brindle

namespace brindle {

bool is_plain_version(std::string_view text) {
  if (text.empty() || text.find("..") != std::string_view::npos) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+';
    if (!ok) return false;
  }
  return true;
}

}  // namespace brindle

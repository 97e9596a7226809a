// JSON string escaping: the block-wise escaper, into a buffer of its own or
// over the text itself, against a plain one-byte-at-a-time escaper, on
// texts built to cross its 32-byte blocks and 64-byte tail in every way,
// and on random texts.
#include <orbimind/json.hpp>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orbimind {
namespace {

// '"', '\\' and \n \r \t \b \f in their short forms, other controls as
// "\u00XX" in lower-case hex, every other byte (0x7F, non-ASCII, even
// invalid UTF-8) as it is.
std::string reference_literal(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string literal(std::string_view s, std::string before = "") {
  json::append_string(before, s);
  return before;
}

std::string every_byte() {
  std::string s;
  for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
  return s;
}

TEST(JsonEscape, MatchesTheReferenceOnTextsCrossingEveryBlockEdge) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"clean ASCII", std::string(100, 'a')},
      {"every byte value", every_byte()},
      {"every byte value, twice, offset", "x" + every_byte() + every_byte()},
      {"all quotes", std::string(200, '"')},
      {"all backslashes", std::string(97, '\\')},
      {"all controls", std::string(70, '\x01')},
      {"escaped map text", R"({"data":{"text":"中心\"主题\""},"children":[]})"},
      {"Chinese and line separators", "思维导图\xE2\x80\xA8节点\xE2\x80\xA9\n"},
      {"invalid UTF-8 kept", "\xff\xfe\xc3(\x80\xed\xa0\x80"},
      {"DEL is not escaped", std::string(40, '\x7f')},
  };
  // One escape at each position of three blocks and the tail, of each length.
  for (char e : {'"', '\n', '\x1f'})
    for (std::size_t at = 0; at < 130; ++at) {
      std::string s(130, 'k');
      s[at] = e;
      cases.emplace_back("one escape " + std::to_string(static_cast<int>(e)) + " at " + std::to_string(at), s);
    }
  // Every length around the block sizes, escapes at both ends.
  for (std::size_t n = 0; n < 200; ++n) {
    std::string s(n, 'z');
    if (n) s.front() = s.back() = '"';
    cases.emplace_back("length " + std::to_string(n), s);
  }
  for (const auto& [what, text] : cases) {
    EXPECT_EQ(literal(text), reference_literal(text)) << what;
    EXPECT_EQ(literal(text, "prefix:"), "prefix:" + reference_literal(text)) << what;
    EXPECT_EQ(json::compact(boost::json::value(text)), reference_literal(text)) << what;
    for (std::size_t room : {0, 1, 64, 65, 66, 100, 1000}) {
      std::string out = "head:" + std::string(room, '#') + text;
      json::string_in_place(out, 5, 5 + room);
      EXPECT_EQ(out, "head:" + reference_literal(text)) << what << ", room " << room;
    }
  }
}

TEST(JsonEscape, MatchesTheReferenceOnRandomTexts) {
  std::mt19937 rng(20261231);
  // Alphabets from clean to dense with escapes, and all bytes.
  const std::vector<std::string> alphabets = {"abcdefgh 节点", "ab\"\\c", "\"\x01\x1f\t\n\\x", every_byte()};
  for (int round = 0; round < 400; ++round) {
    const std::string& alphabet = alphabets[static_cast<std::size_t>(round) % alphabets.size()];
    std::string s(rng() % 3000, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(literal(s), reference_literal(s)) << "round " << round << ", " << s.size() << " bytes";
    // Written over itself, with room for a quarter more as the answer of
    // an opened document has, or with none.
    const std::size_t room = round % 2 ? s.size() / 4 + 128 : 0;
    std::string out = "{" + std::string(room, '\0') + s;
    json::string_in_place(out, 1, 1 + room);
    ASSERT_EQ(out, "{" + reference_literal(s)) << "in place, round " << round;
  }
}

TEST(JsonEscape, EscapesAWholeDocumentAsTheReferenceDoes) {
  std::string doc;
  std::mt19937 rng(7);
  const char* words[] = {"节点", "topic", "\\\"quoted\\\"", "{\"text\":\"a\"}", "\t", "思维导图", "\x0b"};
  while (doc.size() < 3'000'000) doc += words[rng() % 7];
  EXPECT_TRUE(literal(doc) == reference_literal(doc));
  std::string out = "x" + std::string(doc.size() / 4, ' ') + doc;
  json::string_in_place(out, 1, 1 + doc.size() / 4);
  EXPECT_TRUE(out == "x" + reference_literal(doc));
}

}  // namespace
}  // namespace orbimind

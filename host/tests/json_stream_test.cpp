// The streamed reading of document bodies against the whole-body parse it
// stands in for: the same verdict and error, the same member values and the
// same large-member text, wherever the body happens to be cut into pieces.
#include "service/json_stream.hpp"

#include <orbimind/crypto.hpp>
#include <orbimind/text.hpp>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orbimind {
namespace {

namespace bj = boost::json;

struct StringSink : json::TextSink {
  std::string bytes;
  std::size_t at = 0;
  void restart() override { bytes.clear(); }
  char* room(std::size_t n) override {
    at = bytes.size();
    bytes.resize(at + n);
    return bytes.data() + at;
  }
  void commit(std::size_t used) override { bytes.resize(at + used); }
};

const std::vector<std::string> kLargeKeys = {"content", "contentBase64"};

// What the whole-body parse says, in the form the stream gives it.
struct Verdict {
  std::string error;  // empty: valid
  bj::value value;
  std::vector<std::optional<std::string>> large;  // text of each large key whose last value is a string

  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) {
  os << (v.error.empty() ? "valid " + bj::serialize(v.value) : "error " + v.error);
  for (const auto& l : v.large) os << " | " << (l ? "\"" + *l + "\"" : "-");
  return os;
}

bj::value reduced(const bj::value& v) {
  if (v.is_array()) return bj::array();
  if (v.is_object()) return bj::object();
  if (v.is_string()) return bj::string();
  return v;
}

Verdict whole_parse(const std::string& body) {
  boost::system::error_code ec;
  bj::parse_options opts;
  opts.max_depth = 128;
  bj::value v = bj::parse(body, ec, {}, opts);
  Verdict out;
  if (ec) {
    out.error = ec.message();
    return out;
  }
  out.large.resize(kLargeKeys.size());
  if (!v.is_object()) {
    out.value = reduced(v);
    return out;
  }
  bj::object o;
  for (const auto& kv : v.get_object()) {
    auto large = std::find(kLargeKeys.begin(), kLargeKeys.end(), kv.key());
    if (large != kLargeKeys.end() && kv.value().is_string()) {
      o[kv.key()] = "";
      out.large[static_cast<std::size_t>(large - kLargeKeys.begin())] = std::string(kv.value().get_string());
    } else {
      o[kv.key()] = kv.value().is_structured() ? reduced(kv.value()) : kv.value();
    }
  }
  out.value = std::move(o);
  return out;
}

// The body in the pieces given by `cuts` (ascending offsets).
Verdict streamed(const std::string& body, const std::vector<std::size_t>& cuts) {
  StringSink sinks[2];
  json::MemberStream stream({{kLargeKeys[0], &sinks[0]}, {kLargeKeys[1], &sinks[1]}}, 128);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    stream.put(std::string_view(body).substr(from, cut - from));
    from = cut;
  }
  stream.put(std::string_view(body).substr(from));
  auto result = stream.finish();
  Verdict out;
  if (result.index() == 1) {
    out.error = std::get<1>(result).message();
    return out;
  }
  out.value = std::get<0>(std::move(result));
  out.large.resize(kLargeKeys.size());
  if (const auto* o = out.value.if_object()) {
    for (std::size_t i = 0; i < kLargeKeys.size(); ++i) {
      const bj::value* v = o->if_contains(kLargeKeys[i]);
      if (v && v->is_string()) out.large[i] = sinks[i].bytes;
    }
  }
  return out;
}

// Whether the wording of an error inside a "\u" escape may depend on where
// the parser met the escape's end; Boost.JSON reads such an escape one way
// when all twelve bytes of a pair are at hand and another way when not.
bool has_unicode_escape(const std::string& body) { return body.find("\\u") != std::string::npos; }

// Every way of cutting the body in two, and into single bytes.
void expect_same_in_every_cut(const std::string& body) {
  const Verdict expected = whole_parse(body);
  ASSERT_EQ(streamed(body, {}), expected) << body;
  std::vector<std::size_t> bytes;
  for (std::size_t k = 1; k < body.size(); ++k) bytes.push_back(k);
  Verdict got = streamed(body, bytes);
  if (!has_unicode_escape(body) || got.error.empty() || expected.error.empty()) {
    ASSERT_EQ(got, expected) << "byte by byte: " << body;
  }
  for (std::size_t k = 0; k <= body.size(); ++k) {
    Verdict got = streamed(body, {k});
    if (has_unicode_escape(body) && !got.error.empty() && !expected.error.empty()) continue;
    ASSERT_EQ(got, expected) << "cut at " << k << ": " << body;
  }
}

const std::vector<std::string> kBodies = {
    // Valid bodies: members, duplicates, nesting, escapes, characters.
    R"({"path":"/a.smm","content":"x"})",
    R"({"content":"a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\u4e2d\ud83d\ude00e\u0000z"})",
    "{\"content\":\"中文内容 emoji \xF0\x9F\x98\x80 ascii \xC3\xA9 \xEF\xBF\xBD\"}",
    R"({"content":""})",
    R"({})",
    R"({"content":null})",
    R"({"content":1,"content":"last"})",
    R"({"content":"first","content":[1,{"a":"b"}]})",
    R"({"content":"a","content":"b","contentBase64":"YWJj","contentBase64":null})",
    R"({"meta":{"content":"no","path":"/x"},"content":"yes","list":["content","x"],"path":"/p"})",
    R"({"con\u0074ent":"escaped key","pa\th":"tab key"})",
    "  {\"content\" :\t \"spaced\"  ,\n\"path\"\r:\"/p\"}  \n",
    R"(["content","x"])",
    R"("content")",
    R"(12)",
    R"(-1.5e3)",
    R"(true)",
    R"(null)",
    R"({"n":18446744073709551615,"m":-9223372036854775808,"d":1.5e300,"f":false})",
    R"({"n":18446744073709551616})",
    R"({"content":"\\\\\"\\"})",
    R"({"content":"ends in escapes\\","path":"/\u00e9"})",
    // Invalid bodies: syntax, strings, characters, surrogates, nesting.
    "",
    "   ",
    "{",
    R"({"content":)",
    R"({"content":"abc)",
    R"({"content":"abc\)",
    R"({"content":"abc\u12)",
    R"({"content":"a"} x)",
    R"({"content":"a"}})",
    R"({"content":"a"}{"x":1})",
    R"({"content":"\q"})",
    "{\"content\":\"raw\ttab\"}",
    "{\"content\":\"raw\nline\"}",
    "{\"content\":\"\xFF\"}",
    "{\"content\":\"cut \xE4\xB8\"}",
    "{\"content\":\"overlong \xC0\x80\"}",
    "{\"content\":\"surrogate \xED\xA0\x80\"}",
    "{\"content\":\"too large \xF4\x90\x80\x80\"}",
    "{\"content\":\"stray \x80 continuation\"}",
    R"({"content":"\ud800"})",
    R"({"content":"\udc00 lone low"})",
    R"({"content":"\ud800\u0041 bad pair"})",
    R"({"content":"\ud800x high alone"})",
    R"({"content":"\uZZZZ"})",
    R"({"content":"\u00"})",
    R"({"content" "x"})",
    R"({"content":"x",})",
    R"({"content":'x'})",
    R"({"a":1:"x"})",
    R"([1,2)",
    R"({"content":tru})",
    R"({"content":"a","path":})",
};

TEST(MemberStream, GivesTheWholeParsesVerdictHoweverTheBodyIsCut) {
  for (const auto& body : kBodies) expect_same_in_every_cut(body);
}

TEST(MemberStream, NestingAtTheLimitAndOverIt) {
  auto nested = [](int depth) {
    return R"({"content":"x","deep":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  expect_same_in_every_cut(nested(128));
  expect_same_in_every_cut(nested(129));
  EXPECT_FALSE(whole_parse(nested(129)).error.empty());
}

// Long strings cross the parser's and the lane's own buffer sizes; cuts are
// spread so each kind of unit meets the end of a piece somewhere.
TEST(MemberStream, LongTextsWithEveryKindOfUnitSurviveCuts) {
  std::string text;
  const char* units[] = {"plain ", "\\\"", "\\\\", "\\n", "\\u4e2d", "\\ud83d\\ude00", "中", "\xF0\x9F\x98\x80", "é"};
  std::mt19937 rng(11);
  while (text.size() < 20000) text += units[rng() % 9];
  const std::string body = "{\"path\":\"/p.smm\",\"content\":\"" + text + "\",\"tail\":[1,\"x\"]}";
  const Verdict expected = whole_parse(body);
  ASSERT_TRUE(expected.error.empty());
  EXPECT_EQ(streamed(body, {}), expected);
  for (std::size_t step : {1u, 7u, 13u, 4093u, 4096u, 65536u}) {
    std::vector<std::size_t> cuts;
    for (std::size_t k = step; k < body.size(); k += step) cuts.push_back(k);
    EXPECT_EQ(streamed(body, cuts), expected) << "pieces of " << step;
  }
}

// The lane takes escape-dense text a block at a time; whatever stops it,
// wherever in a block or across a block's edge, the verdict is the parse's.
TEST(MemberStream, EscapeDenseTextsWithAnythingAtEveryPlace) {
  std::string dense;
  while (dense.size() < 160) dense += "a\\\"b\\\\c\\n中\\/";
  const std::vector<std::string> inserts = {
      "\"",                // the string ends early: extra data after it
      "\\q", "\\", "\\u00e9", "\\ud83d\\ude00", "\\ud800",  // other escapes, good and bad
      "\x01", "\t",        // raw controls
      "\xFF", "\xE4\xB8",  // bad and cut-off characters
      "\\\\\\\"",          // two short escapes back to back
  };
  for (const auto& insert : inserts)
    for (std::size_t at = 0; at <= 100; ++at) {
      const std::string body = "{\"content\":\"" + dense.substr(0, at) + insert + dense.substr(at) + "\",\"path\":\"/p\"}";
      const Verdict expected = whole_parse(body);
      ASSERT_EQ(streamed(body, {}), expected) << body;
      if (has_unicode_escape(insert) && !expected.error.empty()) continue;  // wording may follow the cut
      ASSERT_EQ(streamed(body, {body.size() / 2}), expected) << body;
      ASSERT_EQ(streamed(body, {12 + at, 13 + at}), expected) << body;
    }
}

// Bodies a byte or two away from valid ones, as a careless writer or an
// attacker might send them.
TEST(MemberStream, MutatedBodiesGetTheSameVerdict) {
  const std::vector<std::string> seeds = {
      R"({"path":"/a.smm","content":"a\"b\\c\n\u00e9\ud83d\ude00 中文","contentBase64":"YWJj"})",
      "{\"content\":\"\xE4\xB8\xAD\xF0\x9F\x98\x80 x\",\"x\":{\"content\":[1,2.5,null]}}",
  };
  const std::string alphabet = std::string("\"\\{}[]:,u0dDcC8 \n\t/") + "\xE4\xB8\xAD\x80\xFF\xF0";
  std::mt19937 rng(5);
  for (int round = 0; round < 4000; ++round) {
    std::string body = seeds[rng() % seeds.size()];
    for (int edits = 1 + rng() % 2; edits > 0; --edits) {
      std::size_t at = rng() % body.size();
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: body[at] = c; break;
        case 1: body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: body.erase(at, 1);
      }
    }
    const Verdict expected = whole_parse(body);
    ASSERT_EQ(streamed(body, {}), expected) << body;
    const std::size_t cut = rng() % (body.size() + 1);
    Verdict got = streamed(body, {cut});
    if (has_unicode_escape(body) && !got.error.empty() && !expected.error.empty()) continue;
    ASSERT_EQ(got, expected) << "cut at " << cut << ": " << body;
  }
}

// ---- the UTF-8 check the stream relies on ------------------------------------------

// Well-formed UTF-8 as the Unicode standard's table 3-7 gives it, one byte
// at a time: the reference for the fast check.
std::size_t reference_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) need = 0;
    else if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else return i;
    if (i + need >= s.size() && need > 0) return i;
    for (std::size_t k = 1; k <= need; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return i;
    }
    i += need + 1;
  }
  return i;
}

TEST(Utf8Prefix, AgreesWithTheStandardsTableOnTextOfEveryLength) {
  const char* pieces[] = {"a", "z~", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF",
                          "\xE0\xA0\x80", "\xED\x9F\xBF"};
  const unsigned char bad[] = {0x80, 0xBF, 0xC0, 0xC1, 0xF5, 0xFF, 0xE0, 0xED, 0xF0, 0xF4, 0xA0, 0x90};
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const std::size_t length = rng() % 300;
    while (s.size() < length) s += pieces[rng() % 9];
    if (round % 3 != 0 && !s.empty()) {
      // One wrong byte somewhere, often where a block of 32 ends.
      const std::size_t at = round % 2 ? rng() % s.size() : std::min<std::size_t>(s.size() - 1, 31 + 32 * (rng() % 8));
      s[at] = static_cast<char>(bad[rng() % sizeof bad]);
    }
    if (round % 5 == 0 && !s.empty()) s.pop_back();  // perhaps cut a character
    ASSERT_EQ(text::valid_utf8_prefix(s), reference_prefix(s)) << "round " << round;
    ASSERT_EQ(text::is_valid_utf8(s), reference_prefix(s) == s.size());
  }
}

// ---- Base64 in pieces ---------------------------------------------------------------

TEST(Base64Decoder, PiecesDecodeAsTheWholeTextWould) {
  const std::vector<std::string> texts = {"", "YQ==", "YWI=", "YWJj", "AP8A/w+/", "YWJjZGVm", "YWJ=", "YQ=",
                                          "Y===", "YW=j", "YWJj\n", " YWJj", "YQ==YQ==", "_-8=", "YWJjZA==="};
  for (const auto& t : texts) {
    const auto whole = crypto::base64_decode(t);
    for (std::size_t cut = 0; cut <= t.size(); ++cut) {
      std::string out;
      crypto::Base64Decoder d(out);
      d.put(std::string_view(t).substr(0, cut));
      d.put(std::string_view(t).substr(cut));
      EXPECT_EQ(d.finish(), whole.has_value()) << t << " cut at " << cut;
      if (whole && d.finish()) {
        EXPECT_EQ(out, *whole) << t;
      }
    }
  }
  EXPECT_EQ(crypto::base64_decode("AP8A/w+/"), std::string("\x00\xff\x00\xff\x0f\xbf", 6));
  EXPECT_EQ(crypto::base64_decode("YWI="), "ab");
  EXPECT_EQ(crypto::base64_decode("YQ=="), "a");
  // Round trip of every byte value.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(crypto::base64_decode(crypto::base64_encode(all)), all);
}

}  // namespace
}  // namespace orbimind

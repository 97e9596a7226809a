/*
 * Pins down how version texts are read, compared and admitted into file names. Reading has no
 * failure in these cases: a part that is not a number counts as zero, and comparison works on the
 * resulting triples.
 */
#include <brindle/brindle.hpp>

#include <gtest/gtest.h>

namespace {

struct VersionCase {
  const char* text;
  brindle::Version expected;
};

TEST(VersionOrder, ReadsThreePartsAndZeroesWhatIsNotANumber) {
  // One leading plus is accepted but not two, missing parts are zero, and a fourth is ignored.
  const VersionCase cases[] = {
      {"1.0.13", {1, 0, 13}},   {"  2.1.0\n", {2, 1, 0}}, {"+1.+2.+3", {1, 2, 3}},
      {"v1.2", {0, 2, 0}},      {"1.0.13-beta", {1, 0, 0}}, {"1", {1, 0, 0}},
      {"", {0, 0, 0}},          {"1.2.3.4", {1, 2, 3}},   {"1..3", {1, 0, 3}},
      {"-1.2.3", {0, 2, 3}},    {"1.++2.3", {1, 0, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::parse_version(c.text), c.expected) << c.text;
}

TEST(VersionOrder, ComparesAsTriples) {
  EXPECT_TRUE(brindle::is_newer("1.0.14", "1.0.13"));
  EXPECT_TRUE(brindle::is_newer("1.1", "1.0.13"));
  EXPECT_TRUE(brindle::is_newer("1.0.100", "1.0.99"));  // numbers, not text
  EXPECT_FALSE(brindle::is_newer("1.0.13", "1.0.13"));
  EXPECT_FALSE(brindle::is_newer("1.0.13+build", "1.0.12")); // suffix spoils the part: (1,0,0)
}

}  // namespace

namespace {

TEST(VersionOrder, PlainVersionsAreSafeInsideAFileName) {
  for (const char* ok : {"1.0.14", "2", "1.0.14+build7", "1.0.14b", "+1.2"}) EXPECT_TRUE(brindle::is_plain_version(ok)) << ok;
  // Stricter than reading: "1..2" is refused here, though parse_version takes "1..3" as (1,0,3).
  for (const char* bad : {"", "..", "1..2", "1/2", "..\\x", "1.0\n", "1.0 beta", "1.0-beta", "~1", "\x01"})
    EXPECT_FALSE(brindle::is_plain_version(bad)) << bad;
}

}  // namespace

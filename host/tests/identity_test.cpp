// The device identifier, the per-launch token and the port choice.
#include "device/device_id.hpp"
#include "service/token.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace orbimind {
namespace {

TEST(DeviceId, IsAKeyedDigestInUuidVersion4Layout) {
  const std::string key = "orbimind.hwid.v1";
  // Expected values computed independently (HMAC-SHA-256, first 16 bytes, bits set).
  EXPECT_EQ(device::derive_id("", "", key), "dccba330-408d-4a43-9dfc-1078783d3121");
  EXPECT_EQ(device::derive_id("abc", "2049", key), "5bbcc2e7-e63e-41d5-b445-1e718e9a0696");
  // Pins the built-in key to the literal used above: a different key would give the same machine a
  // different identifier.
  EXPECT_EQ(device::program_key(), key);

  // The fixed 4 opening the third group is the UUID version; the fourth group opens with 8, 9, a
  // or b because its top two bits are always 10.
  const std::regex layout("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    // Both inputs vary together: i = 3 gives "machine-3" and "21".
    std::string id = device::derive_id("machine-" + std::to_string(i), std::to_string(i * 7), key);
    EXPECT_TRUE(std::regex_match(id, layout)) << id;
    EXPECT_EQ(id, device::derive_id("machine-" + std::to_string(i), std::to_string(i * 7), key));
    seen.insert(id);
  }
  // The set drops duplicates, so a full 200 means no two inputs shared an identifier.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_NE(device::derive_id("", "", key), device::derive_id("", "", "another.key.16by"));
}

TEST(DeviceId, StoredValueIsReplacedOnlyWhenItDiffers) {
  std::string stored;
  // The result says whether the stored value changed; an empty one counts as different.
  EXPECT_TRUE(device::adopt_id(stored, "a"));
  EXPECT_EQ(stored, "a");
  EXPECT_FALSE(device::adopt_id(stored, "a"));
  EXPECT_TRUE(device::adopt_id(stored, "b"));  // configuration moved to another machine
  EXPECT_EQ(stored, "b");
}

TEST(Token, IsThirtyTwoHexDigitsAndNewEachTime) {
  const std::regex layout("^[0-9a-f]{32}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string t = service::make_token();
    EXPECT_TRUE(std::regex_match(t, layout)) << t;
    EXPECT_NE(t.substr(0, 16), t.substr(16));  // two independently keyed groups
    seen.insert(t);
  }
  // A repeated token would leave fewer than 100 entries.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace orbimind

#pragma once
// The device identifier: a keyed digest of two machine facts in UUID form.
#include <string>
#include <string_view>

namespace orbimind::device {

// HMAC-SHA-256(key, uuid "|" device number), first 16 bytes, version 4 and
// RFC 4122 variant bits set, written as 8-4-4-4-12 lower-case hex.
std::string derive_id(std::string_view platform_uuid, std::string_view root_device, std::string_view key);

// The key this build was configured with.
std::string_view program_key();

// Stores `id` in the configuration field unless it already holds it;
// returns whether the field changed.
bool adopt_id(std::string& stored, const std::string& id);

}  // namespace orbimind::device

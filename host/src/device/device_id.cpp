#include "device/device_id.hpp"

#include <orbimind/crypto.hpp>

namespace orbimind::device {

std::string derive_id(std::string_view platform_uuid, std::string_view root_device, std::string_view key) {
  std::string input;
  input.reserve(platform_uuid.size() + root_device.size() + 1);
  input.append(platform_uuid).append("|").append(root_device);
  auto digest = crypto::hmac_sha256(key, input);
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  std::string h = crypto::hex(digest.data(), 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20, 12);
}

std::string_view program_key() { return ORBIMIND_DEVICE_KEY; }

bool adopt_id(std::string& stored, const std::string& id) {
  if (stored == id) return false;
  stored = id;
  return true;
}

}  // namespace orbimind::device

#pragma once
// Small helpers of the services library: error chains, digests as hex and
// the "[update]" log lines, on top of the shared ones in common/.
#include <orbimind/clock.hpp>
#include <orbimind/files.hpp>
#include <orbimind/log.hpp>
#include <orbimind/text.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

namespace text = orbimind::text;
using orbimind::os_error;

namespace detail {

// An error and its causes: the first text, then ": " and each cause that
// the text so far does not already contain.
std::string join_chain(const std::vector<std::string>& texts);

inline void log_update(std::string_view text) { orbimind::log_line("update", text); }

std::string sha256_hex(std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// Lower-case SHA-256 of a file read in 64 KiB blocks; nullopt with `error`
// set when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path, std::string* error = nullptr);
bool is_sha256_hex(std::string_view s);

// The clock as the state file's unsigned fields hold it: 0 before 1970.
inline std::uint64_t now_seconds() {
  const std::int64_t s = orbimind::unix_seconds();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace detail
}  // namespace brindle

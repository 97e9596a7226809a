#pragma once
// Small helpers of the services library: text, error wording, digests and
// the "[update]" log lines. The library stands alone, so it keeps its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::detail {

std::string_view trim_ascii(std::string_view s);
// Trims Unicode white space (U+3000 included), as users type it.
std::string_view trim_unicode(std::string_view utf8);
// Unicode scalar values in valid UTF-8.
std::size_t char_count(std::string_view utf8);
std::string lower_ascii(std::string_view s);
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix);

// An error and its causes: the first text, then ": " and each cause that
// the text so far does not already contain.
std::string join_chain(const std::vector<std::string>& texts);
// "No such file or directory (os error 2)".
std::string os_error(int err);

// One line on standard error, written at once so threads never interleave.
void log_line(std::string_view line);
inline void log_update(std::string_view text) { log_line("[update] " + std::string(text)); }

std::string sha256_hex(std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// Lower-case SHA-256 of a file read in 64 KiB blocks; nullopt with `error`
// set when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path, std::string* error = nullptr);
bool is_sha256_hex(std::string_view s);
// Standard alphabet with padding; anything else is refused.
std::optional<std::string> base64_decode(std::string_view text);

std::uint64_t now_seconds();

}  // namespace brindle::detail

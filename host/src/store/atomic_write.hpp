#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orbimind::store {

// Failure of one step of an atomic write, for callers that word it themselves.
struct WriteFailure {
  enum class Step { create_dir, write } step;
  std::string error;
};

// Writes `bytes` to "<target>.tmp", flushes it to the disk, renames it over
// the target and flushes the directory, so a crash leaves either the old
// file or the new one, never a truncated one; a failed write removes the
// temporary file, and one a crash left is reused by the next write.
// Concurrent writers of one target (threads or processes) take turns on the
// temporary file's lock.
// A failure to create the parent directories is reported only when
// `dir_failure_matters` is set (records ignore it; the rename then fails).
std::optional<WriteFailure> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                         bool dir_failure_matters);

// Documents and snapshots: failures as the page shows them,
// "创建目录失败：…" or "写入失败：…".
std::optional<std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace orbimind::store

#pragma once
// Reading a document for the page, and remembering which documents were
// opened (recent files, history, the current document).
#include "platform/linux_facts.hpp"
#include "service/state.hpp"

#include <orbimind/result.hpp>

#include <boost/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orbimind::service {

// Lower-case text after the last "." of the file name; empty when none.
std::string document_ending(const std::filesystem::path& path);
// Last path component as text; empty when there is none.
std::string document_name(const std::filesystem::path& path);
std::string path_text(const std::filesystem::path& path);
// A path text holding a NUL byte names no file: the system would read it
// only up to the NUL, so every file operation must refuse it instead.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }
// The message a write to such a path fails with.
inline constexpr std::string_view kNulPathWrite = "写入失败：file name contained an unexpected NUL byte";
// The folder holding `path`, in text form ("/a/b.smm" → "/a", "/a.smm" →
// "/"); nullopt for the root, for an empty path and for a bare name.
std::optional<std::string> parent_text(std::string_view path);
// Whether two path texts name one file, by the file system's rule: exactly,
// or ignoring ASCII letter case where names fold.
bool same_path(std::string_view a, std::string_view b, bool ignore_case = platform::paths_ignore_case);

// The open answer {kind, name, path, content | contentBase64}, or the
// failure text ("读取文件失败：…", "不支持的文件类型：.…").
Result<boost::json::object> read_document(const std::filesystem::path& path);
// The same answer as compact JSON text, built without copying the content
// into a JSON value first (for the routes, whose documents may be large).
Result<std::string> read_document_json(const std::filesystem::path& path);

// Moves the document to the front of the recent files and the history and
// makes it the current document. Save failures are logged, never returned.
void record_open(ServiceState& state, const std::filesystem::path& path);
// Drops a document that can no longer be opened from the recent files.
void forget_document(ServiceState& state, const std::filesystem::path& path);

}  // namespace orbimind::service

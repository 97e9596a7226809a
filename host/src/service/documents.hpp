#pragma once
// Reading a document for the page, and remembering which documents were
// opened (recent files, history, the current document).
#include "service/state.hpp"

#include <boost/json.hpp>

#include <filesystem>
#include <string>
#include <variant>

namespace orbimind::service {

// Lower-case text after the last "." of the file name; empty when none.
std::string document_ending(const std::filesystem::path& path);
// Last path component as text; empty when there is none.
std::string document_name(const std::filesystem::path& path);
std::string path_text(const std::filesystem::path& path);

// The open answer {kind, name, path, content | contentBase64}, or the
// failure text ("读取文件失败：…", "不支持的文件类型：.…").
std::variant<boost::json::object, std::string> read_document(const std::filesystem::path& path);

// Moves the document to the front of the recent files and the history and
// makes it the current document. Save failures are logged, never returned.
void record_open(ServiceState& state, const std::filesystem::path& path);
// Drops a document that can no longer be opened from the recent files.
void forget_document(ServiceState& state, const std::filesystem::path& path);

}  // namespace orbimind::service

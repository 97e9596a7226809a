#include "service/documents.hpp"

#include "store/files.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <chrono>

namespace orbimind::service {

namespace fs = std::filesystem;

namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string path_text(const fs::path& path) { return text::to_utf8_lossy(path.native()); }

std::string document_name(const fs::path& path) {
  std::string_view p = path.native();
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == "/" || name == ".." || name == ".") return "";
  return text::to_utf8_lossy(name);
}

std::string document_ending(const fs::path& path) {
  std::string name = document_name(path);
  auto dot = name.rfind('.');
  // A leading dot names a hidden file, not an ending.
  if (dot == std::string::npos || dot == 0) return "";
  return text::ascii_lower(std::string_view(name).substr(dot + 1));
}

std::variant<boost::json::object, std::string> read_document(const fs::path& path) {
  using Result = std::variant<boost::json::object, std::string>;
  std::string ending = document_ending(path);
  bool binary = ending == "xmind";
  bool textual = ending == "smm" || ending == "json" || ending == "md" || ending == "mm" || ending == "txt";
  if (!binary && !textual) return Result(std::in_place_index<1>, "不支持的文件类型：." + ending);

  auto read = store::read_bytes(path);
  if (read.index() == 1) return Result(std::in_place_index<1>, "读取文件失败：" + std::get<1>(read));
  const std::string& bytes = std::get<0>(read);

  boost::json::object answer;
  answer["kind"] = binary ? "binary" : "text";
  answer["name"] = document_name(path);
  answer["path"] = path_text(path);
  if (binary) answer["contentBase64"] = crypto::base64_encode(bytes);
  else answer["content"] = text::to_utf8_lossy(bytes);
  return Result(std::in_place_index<0>, std::move(answer));
}

void record_open(ServiceState& state, const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  std::string p = path_text(ec ? path : canonical);

  state.config.with([&](store::AppConfig& c) {
    auto& recent = c.recent_files;
    recent.erase(std::remove(recent.begin(), recent.end(), p), recent.end());
    recent.insert(recent.begin(), p);
    if (recent.size() > 10) recent.resize(10);
    c.last_file = p;
    if (auto err = store::save_config(state.data_dir, c)) log_line("config", "最近文件落盘失败（不影响使用）: " + *err);
  });
  state.library.with([&](store::LibraryData& l) {
    auto& h = l.history;
    h.erase(std::remove_if(h.begin(), h.end(), [&](const store::HistoryEntry& e) { return text::iequals_ascii(e.path, p); }),
            h.end());
    h.insert(h.begin(), store::HistoryEntry{p, now_seconds()});
    if (h.size() > 200) h.resize(200);
    if (auto err = store::save_library(state.data_dir, l)) log_line("library", "历史落盘失败（不影响使用）: " + *err);
  });
  state.current_path.with([&](std::optional<std::string>& current) { current = p; });
}

void forget_document(ServiceState& state, const fs::path& path) {
  std::string p = path_text(path);
  state.config.with([&](store::AppConfig& c) {
    auto& recent = c.recent_files;
    recent.erase(std::remove(recent.begin(), recent.end(), p), recent.end());
    if (c.last_file == p) c.last_file.clear();
    if (auto err = store::save_config(state.data_dir, c)) log_line("config", "最近文件落盘失败（不影响使用）: " + *err);
  });
}

}  // namespace orbimind::service

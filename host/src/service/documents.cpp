#include "service/documents.hpp"

#include "store/files.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"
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

std::optional<std::string> parent_text(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty() || p == "/") return std::nullopt;
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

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

namespace {

// A document's bytes as the page gets them: Base64 for binary endings,
// text (invalid UTF-8 replaced) for text endings.
struct PageContent {
  bool binary = false;
  std::string data;
};

std::variant<PageContent, std::string> read_for_page(const fs::path& path) {
  using Result = std::variant<PageContent, std::string>;
  std::string ending = document_ending(path);
  bool binary = ending == "xmind";
  bool textual = ending == "smm" || ending == "json" || ending == "md" || ending == "mm" || ending == "txt";
  if (!binary && !textual) return Result(std::in_place_index<1>, "不支持的文件类型：." + ending);

  auto read = store::read_bytes(path);
  if (read.index() == 1) return Result(std::in_place_index<1>, "读取文件失败：" + std::get<1>(read));
  std::string bytes = std::get<0>(std::move(read));
  if (binary) return Result(std::in_place_index<0>, PageContent{true, crypto::base64_encode(bytes)});
  if (!text::is_valid_utf8(bytes)) bytes = text::to_utf8_lossy(bytes);
  return Result(std::in_place_index<0>, PageContent{false, std::move(bytes)});
}

}  // namespace

std::variant<boost::json::object, std::string> read_document(const fs::path& path) {
  using Result = std::variant<boost::json::object, std::string>;
  auto read = read_for_page(path);
  if (read.index() == 1) return Result(std::in_place_index<1>, std::get<1>(std::move(read)));
  const PageContent& c = std::get<0>(read);
  boost::json::object answer;
  answer["kind"] = c.binary ? "binary" : "text";
  answer["name"] = document_name(path);
  answer["path"] = path_text(path);
  answer[c.binary ? "contentBase64" : "content"] = c.data;
  return Result(std::in_place_index<0>, std::move(answer));
}

std::variant<std::string, std::string> read_document_json(const fs::path& path) {
  using Result = std::variant<std::string, std::string>;
  auto read = read_for_page(path);
  if (read.index() == 1) return Result(std::in_place_index<1>, std::get<1>(std::move(read)));
  PageContent c = std::get<0>(std::move(read));
  std::string out;
  out.reserve(c.data.size() + c.data.size() / 8 + 256);
  out += c.binary ? "{\"kind\":\"binary\",\"name\":" : "{\"kind\":\"text\",\"name\":";
  json::append_string(out, document_name(path));
  out += ",\"path\":";
  json::append_string(out, path_text(path));
  out += c.binary ? ",\"contentBase64\":" : ",\"content\":";
  json::append_string(out, c.data);
  out.push_back('}');
  return Result(std::in_place_index<0>, std::move(out));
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

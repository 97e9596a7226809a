#include "service/documents.hpp"

#include "service/document_kinds.hpp"

#include <orbimind/clock.hpp>
#include <orbimind/crypto.hpp>
#include <orbimind/files.hpp>
#include <orbimind/json.hpp>
#include <orbimind/log.hpp>
#include <orbimind/text.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace orbimind::service {

namespace fs = std::filesystem;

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

bool same_path(std::string_view a, std::string_view b, bool ignore_case) {
  return ignore_case ? text::iequals_ascii(a, b) : a == b;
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

// How the page gets a document of this ending, if at all.
enum class PageForm { text, binary, unsupported };

PageForm page_form(std::string_view ending) {
  const DocumentKind* kind = document_kind(ending);
  if (!kind || !kind->opens) return PageForm::unsupported;
  return kind->text ? PageForm::text : PageForm::binary;
}

// A document's bytes as the page gets them: Base64 for binary endings,
// text (invalid UTF-8 replaced) for text endings.
struct PageContent {
  bool binary = false;
  std::string data;
};

Result<PageContent> read_for_page(const fs::path& path) {
  std::string ending = document_ending(path);
  const PageForm form = page_form(ending);
  if (form == PageForm::unsupported) return Failure{"不支持的文件类型：." + ending};

  auto read = read_file(path);
  if (!read) return Failure{"读取文件失败：" + read.error()};
  std::string bytes = *std::move(read);
  if (form == PageForm::binary) return PageContent{true, crypto::base64_encode(bytes)};
  if (!text::is_valid_utf8(bytes)) bytes = text::to_utf8_lossy(bytes);
  return PageContent{false, std::move(bytes)};
}

// The answer's text up to where its content's literal begins.
std::string answer_head(const fs::path& path, bool binary) {
  std::string out = binary ? "{\"kind\":\"binary\",\"name\":" : "{\"kind\":\"text\",\"name\":";
  json::append_string(out, document_name(path));
  out += ",\"path\":";
  json::append_string(out, path_text(path));
  out += binary ? ",\"contentBase64\":" : ",\"content\":";
  return out;
}

// Reads all `size` bytes of `fd` to `to`; false when the file cannot be
// read or no longer holds exactly that many bytes.
bool read_exactly(int fd, char* to, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, to + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  char more;
  ssize_t n;
  do n = ::read(fd, &more, 1);
  while (n < 0 && errno == EINTR);
  return n == 0;
}

// The answer of a UTF-8 text document, read straight into the answer behind
// room for what escaping adds and escaped where it lies: one buffer, not
// two, for a 50 MB document. nullopt when the file is no plain regular file,
// cannot be read, changes size while read or is not UTF-8; the ordinary
// reading then gives the answer or the error.
std::optional<std::string> text_answer_in_place(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> answer;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::size_t>(st.st_size);
    std::string out = answer_head(path, false);
    // A map's text grows by about a sixth as a literal; a quarter's room
    // mostly saves moving it.
    const std::size_t at = out.size(), from = at + size / 4 + 128;
    out.resize(from + size);
    if (read_exactly(fd, out.data() + from, size) && text::is_valid_utf8(std::string_view(out).substr(from))) {
      json::string_in_place(out, at, from);
      out.push_back('}');
      answer = std::move(out);
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

Result<boost::json::object> read_document(const fs::path& path) {
  auto read = read_for_page(path);
  if (!read) return Failure{std::move(read).error()};
  const PageContent& c = *read;
  boost::json::object answer;
  answer["kind"] = c.binary ? "binary" : "text";
  answer["name"] = document_name(path);
  answer["path"] = path_text(path);
  answer[c.binary ? "contentBase64" : "content"] = c.data;
  return answer;
}

Result<std::string> read_document_json(const fs::path& path) {
  if (page_form(document_ending(path)) == PageForm::text) {
    if (auto answer = text_answer_in_place(path)) return std::move(*answer);
  }
  auto read = read_for_page(path);
  if (!read) return Failure{std::move(read).error()};
  PageContent c = *std::move(read);
  std::string out = answer_head(path, c.binary);
  out.reserve(out.size() + c.data.size() + c.data.size() / 8 + 2);
  json::append_string(out, c.data);
  out.push_back('}');
  return out;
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
    // A repeated save of the current document usually changes nothing here.
    if (auto err = store::save_config(state.data_dir, c, store::SaveMode::when_changed))
      log_line("config", "最近文件落盘失败（不影响使用）: " + *err);
  });
  state.library.with([&](store::LibraryData& l) {
    auto& h = l.history;
    h.erase(std::remove_if(h.begin(), h.end(), [&](const store::HistoryEntry& e) { return same_path(e.path, p); }),
            h.end());
    h.insert(h.begin(), store::HistoryEntry{p, unix_seconds()});
    if (h.size() > 200) h.resize(200);
    // Unchanged only within the second of the last opening of this path.
    if (auto err = store::save_library(state.data_dir, l, store::SaveMode::when_changed))
      log_line("library", "历史落盘失败（不影响使用）: " + *err);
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

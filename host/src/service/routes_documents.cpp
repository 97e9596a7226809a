/*
 * Serves opening, saving and exporting documents, picking images, reading the clipboard, and
 * keeping the current path and the snapshot. A handler checks the request's fields, suspends for a
 * dialog where one is needed, hands reading or writing of file contents to the blocking pool, and
 * builds the reply from what the job returned. Jobs may borrow the handler's locals because the
 * handler awaits them before those locals end. The library is updated by `record_open` only after
 * the read or write succeeded. A cancelled dialog is an ordinary JSON reply, not an error.
 */
#include "service/routes_documents.hpp"

#include "service/async.hpp"
#include "service/body.hpp"
#include "service/document_kinds.hpp"
#include "service/documents.hpp"
#include "service/with_state.hpp"
#include "store/atomic_write.hpp"
#include "store/records.hpp"

#include <orbimind/crypto.hpp>
#include <orbimind/files.hpp>
#include <orbimind/json.hpp>
#include <orbimind/text.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace orbimind::service {

namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using platform::DialogRequest;
using platform::FileFilter;

using Reply = asio::awaitable<Response>;

// `kind` is both the name a request sends and the file ending the save dialog offers; `filter` is
// the label shown for it.
struct ExportKind {
  std::string_view kind;
  std::string_view filter;
};
constexpr std::array<ExportKind, 9> kExportKinds = {{
    {"png", "PNG 图片 (*.png)"},
    {"svg", "SVG 矢量图 (*.svg)"},
    {"pdf", "PDF 文档 (*.pdf)"},
    {"xmind", "XMind 文件 (*.xmind)"},
    {"mm", "FreeMind 文件 (*.mm)"},
    {"md", "Markdown 文件 (*.md)"},
    {"opml", "OPML 大纲 (*.opml)"},
    {"txt", "TXT 大纲 (*.txt)"},
    {"html", "HTML 网页 (*.html)"},
}};

// `start` owns the request and passes the reply callback on to the shell; the coroutine resumes
// with the value given to that callback. Callers read nullopt as a cancelled dialog.
asio::awaitable<std::optional<std::string>> ask_dialog(ServiceState& state, DialogRequest request) {
  platform::Shell* shell = state.shell;
  auto start = [shell, request = std::move(request)](auto reply) { shell->choose_file(request, std::move(reply)); };
  co_return co_await ask_main_thread<std::optional<std::string>>(*shell, std::move(start));
}

// Builds the label and the list of endings together from the kinds marked as opening, so the two
// cannot disagree. With the endings smm and mm the label would read "思维导图 (*.smm; *.mm)".
DialogRequest open_document_dialog() {
  FileFilter maps{"思维导图 (", {}};
  for (const auto& kind : kDocumentKinds) {
    if (!kind.opens) continue;
    // The separator depends on an earlier ending being present, so this test must come before the
    // new ending is added.
    if (!maps.endings.empty()) maps.label += "; ";
    maps.label += "*." + std::string(kind.ending);
    maps.endings.emplace_back(kind.ending);
  }
  maps.label += ")";
  return DialogRequest{DialogRequest::Kind::open, "打开思维导图", {std::move(maps), FileFilter{"所有文件 (*.*)", {}}}, ""};
}

DialogRequest pick_image_dialog() {
  return DialogRequest{DialogRequest::Kind::open,
                       "插入图片",
                       {FileFilter{"图片 (*.png; *.jpg; *.jpeg; *.gif; *.webp; *.bmp; *.svg)",
                                   {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"}},
                        FileFilter{"所有文件 (*.*)", {}}},
                       ""};
}

// (Built outside the coroutines: g++ 12 mis-compiles some aggregate
// initialisations with string literals inside a coroutine body.)
DialogRequest save_as_dialog(const std::string& default_name) {
  return DialogRequest{DialogRequest::Kind::save, "保存思维导图", {FileFilter{"思维导图 (*.smm)", {"smm"}}},
                       default_name};
}

DialogRequest export_dialog(const ExportKind& kind, const std::string& default_name) {
  return DialogRequest{DialogRequest::Kind::save,
                       "导出",
                       {FileFilter{std::string(kind.filter), {std::string(kind.kind)}}},
                       default_name};
}

Response cancelled() { return Response::json(bj::object{{"cancelled", true}}); }

// What a blocking read of a document produced.
struct Opened {
  std::optional<std::string> answer;  // the open answer as JSON text
  // Filled when a read failed; stays empty when `missing` is set, since that case has its own
  // reply text.
  std::string error;
  // Set by /_open-path alone, for a path that does not exist or cannot name a file.
  bool missing = false;
};

// The text is already JSON, so it becomes the body as it is instead of being parsed and written
// again.
Response open_answer(std::string json_text) {
  Response r;
  r.content_type = "application/json";
  r.body = std::move(json_text);
  return r;
}

// ---- POST /_open-dialog ------------------------------------------------------

Reply open_dialog(ServiceState& state, Request&) {
  auto chosen = co_await ask_dialog(state, open_document_dialog());
  if (!chosen) co_return cancelled();
  auto job = [&state, path = fs::path(*chosen)] {
    auto read = read_document_json(path);
    if (!read) return Opened{std::nullopt, std::move(read).error()};
    // Reached only after a successful read. Unlike in /_open-path, a failed read here leaves the
    // library as it was.
    record_open(state, path);
    return Opened{*std::move(read), {}};
  };
  Opened opened = co_await run_blocking(*state.blocking, std::move(job));
  if (!opened.answer) co_return Response::error(http::status::bad_request, opened.error);
  co_return open_answer(std::move(*opened.answer));
}

// ---- POST /_open-path --------------------------------------------------------

Reply open_path(ServiceState& state, Request& req) {
  std::string path;
  BodyFields f(req.json);
  f.text("path", path);
  if (!f.ok()) co_return f.rejection();
  // Both initialisers see the outer string `path`, not the captured one, so the NUL check covers
  // exactly what the client sent.
  auto job = [&state, nul = has_nul(path), path = fs::path(path)] {
    std::error_code ec;
    // The NUL test comes first because a system call would stop at it and examine a shorter,
    // different path. With `ec` given, a path that cannot be examined counts as missing instead of
    // throwing.
    if (nul || !fs::exists(path, ec)) {
      forget_document(state, path);
      return Opened{std::nullopt, {}, true};
    }
    auto read = read_document_json(path);
    if (!read) {
      // A document that exists but cannot be read is forgotten too; the reply then carries the
      // read error.
      forget_document(state, path);
      return Opened{std::nullopt, std::move(read).error()};
    }
    record_open(state, path);
    return Opened{*std::move(read), {}};
  };
  Opened opened = co_await run_blocking(*state.blocking, std::move(job));
  if (opened.missing) co_return Response::error(http::status::not_found, "文件不存在");
  if (!opened.answer) co_return Response::error(http::status::not_found, opened.error);
  co_return open_answer(std::move(*opened.answer));
}

// ---- POST /_save -------------------------------------------------------------

Reply save(ServiceState& state, Request& req) {
  std::string path;
  std::optional<std::string> content;
  // Two levels: an empty outer optional means that the field was not sent, an empty inner one that
  // it was sent but did not decode.
  std::optional<Decoded> decoded;
  // Takes the whole request rather than `req.json`, because the large fields were streamed into
  // `Request::large`.
  BodyFields f(req);
  f.text("path", path).optional_text("content", content).optional_base64("contentBase64", decoded);
  if (!f.ok()) co_return f.rejection();

  if (path.empty() || path.front() != '/') co_return Response::error(http::status::bad_request, "保存路径必须是绝对路径");
  std::string ending = document_ending(path);
  const DocumentKind* kind = document_kind(ending);
  // The kind must be known and also marked as saved; a kind that can only be opened is refused
  // here.
  if (!kind || !kind->saved)
    co_return Response::error(http::status::bad_request, "不支持保存为该类型：." + ending);

  // Base64 wins over text when both are sent.
  if (decoded && !*decoded) co_return Response::error(http::status::bad_request, "保存数据解码失败");
  // A view, so up to 64 MiB is not copied; it points into `decoded` or `content`, which must stay
  // unchanged until the job is done. With neither field sent it stays empty.
  std::string_view bytes;
  if (decoded) bytes = **decoded;
  else if (content) bytes = *content;

  if (has_nul(path)) co_return Response::error(http::status::internal_server_error, kNulPathWrite);
  // `path` is borrowed from the coroutine frame, which stays alive while the handler waits below.
  auto job = [&state, &path, bytes] {
    auto err = store::write_file_atomic(path, bytes);
    // `err` holds a message only on failure, so the document is recorded once its file is really
    // in place.
    if (!err) record_open(state, path);
    return err;
  };
  auto failure = co_await run_blocking(*state.blocking, std::move(job));
  if (failure) co_return Response::error(http::status::internal_server_error, *failure);
  co_return Response::json(bj::object{{"ok", true}, {"path", path}});
}

// ---- POST /_save-as ----------------------------------------------------------

Reply save_as(ServiceState& state, Request& req) {
  std::string default_name, content;
  BodyFields f(req);
  f.text("defaultName", default_name).text("content", content);
  // Fields are checked before the dialog opens, so a malformed request never bothers the user.
  if (!f.ok()) co_return f.rejection();

  auto chosen = co_await ask_dialog(state, save_as_dialog(default_name));
  if (!chosen) co_return cancelled();
  if (has_nul(*chosen)) co_return Response::error(http::status::internal_server_error, kNulPathWrite);
  // The content is written as it is, whatever ending the user typed.
  auto job = [&state, path = *chosen, &content] {
    auto err = store::write_file_atomic(path, content);
    if (!err) record_open(state, path);
    return err;
  };
  auto failure = co_await run_blocking(*state.blocking, std::move(job));
  if (failure) co_return Response::error(http::status::internal_server_error, *failure);
  co_return Response::json(bj::object{{"saved", true}, {"path", *chosen}});
}

// ---- POST /_export -----------------------------------------------------------

Reply export_file(ServiceState& state, Request& req) {
  std::string default_name, kind;
  Decoded bytes;
  BodyFields f(req);
  f.text("defaultName", default_name).text("kind", kind).base64("base64", bytes);
  if (!f.ok()) co_return f.rejection();

  // An unknown kind is refused before any dialog, since the table entry supplies the dialog's
  // filter.
  auto known = std::find_if(kExportKinds.begin(), kExportKinds.end(), [&](const ExportKind& k) { return k.kind == kind; });
  if (known == kExportKinds.end()) co_return Response::error(http::status::bad_request, "不支持的导出格式：" + kind);

  auto chosen = co_await ask_dialog(state, export_dialog(*known, default_name));
  if (!chosen) co_return cancelled();
  // Undecodable data is reported only now, after the choice.
  if (!bytes) co_return Response::error(http::status::bad_request, "导出数据解码失败");

  if (has_nul(*chosen)) co_return Response::error(http::status::internal_server_error, kNulPathWrite);
  // An export is not a document of the library: no record_open.
  auto job = [path = *chosen, &bytes] { return store::write_file_atomic(path, *bytes); };
  auto failure = co_await run_blocking(*state.blocking, std::move(job));
  if (failure) co_return Response::error(http::status::internal_server_error, *failure);
  co_return Response::json(bj::object{{"saved", true}, {"path", *chosen}});
}

// ---- GET /_clipboard-files ---------------------------------------------------

Reply clipboard_files(ServiceState& state, Request&) {
  platform::Shell* shell = state.shell;
  auto start = [shell](auto reply) { shell->clipboard_files(std::move(reply)); };
  // Suspends until the shell delivers the list through the callback in `start`.
  auto files = co_await ask_main_thread<std::vector<std::string>>(*shell, std::move(start));
  bj::array paths;
  std::vector<std::string> seen;
  for (auto& p : files) {
    // Duplicates are dropped by their raw bytes, and the first occurrence keeps its place: a, b, a
    // gives a, b.
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    seen.push_back(p);
    // File names may hold bytes that are not UTF-8, which JSON text cannot carry, so the reply
    // gets a converted copy while `seen` keeps the original.
    paths.emplace_back(text::to_utf8_lossy(p));
  }
  co_return Response::json(bj::object{{"paths", std::move(paths)}});
}

// ---- GET /_pick-image --------------------------------------------------------

struct ImageRead {
  enum class Outcome { ok, too_large, failed } outcome = Outcome::ok;
  std::string bytes;  // ok: the file; failed: the error text
};

// Checks the size twice: by `fstat` before reading, so that a huge regular file is never loaded,
// and again on the bytes actually read. A file of exactly `kImageLimit` bytes is accepted.
ImageRead read_image(const fs::path& path) {
  using Outcome = ImageRead::Outcome;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {Outcome::failed, os_error(errno)};
  struct stat st{};
  bool oversize = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  static_cast<std::uint64_t>(st.st_size) > static_cast<std::uint64_t>(kImageLimit);
  ::close(fd);
  // A regular file's size is known before reading it.
  if (oversize) return {Outcome::too_large, {}};
  auto read = read_file(path);
  if (!read) return {Outcome::failed, std::move(read).error()};
  // Catches what the first check cannot: a file that is not a regular one, or one that grew in
  // between.
  if (read->size() > kImageLimit) return {Outcome::too_large, {}};
  return {Outcome::ok, *std::move(read)};
}

Reply pick_image(ServiceState& state, Request&) {
  auto chosen = co_await ask_dialog(state, pick_image_dialog());
  if (!chosen) co_return cancelled();
  fs::path path(*chosen);
  auto job = [path, nul = has_nul(*chosen)] {
    // A path with a NUL cannot name a file, so it is answered as "no such file" without touching
    // the disk.
    return nul ? ImageRead{ImageRead::Outcome::failed, os_error(ENOENT)} : read_image(path);
  };
  ImageRead image = co_await run_blocking(*state.blocking, std::move(job));
  if (image.outcome == ImageRead::Outcome::failed)
    co_return Response::error(http::status::internal_server_error, "读取图片失败：" + image.bytes);
  if (image.outcome == ImageRead::Outcome::too_large)
    co_return Response::error(http::status::bad_request, "图片过大（上限 30MB）");
  std::string name = document_name(path);
  // A path without a usable name still gives the page something to show.
  if (name.empty()) name = "image";
  bj::object reply;
  reply["name"] = name;
  // The type follows from the file's ending; the content is not examined.
  reply["mime"] = image_mime(document_ending(path));
  // Base64 turns 3 bytes into 4 characters, so a 3 MB image takes about 4 MB in the reply.
  reply["base64"] = crypto::base64_encode(image.bytes);
  co_return Response::json(reply);
}

// ---- POST /_current ----------------------------------------------------------

Reply set_current(ServiceState& state, Request& req) {
  std::optional<std::string> path;
  BodyFields f(req.json);
  f.optional_text("path", path);
  if (!f.ok()) co_return f.rejection();
  std::optional<std::string> current;
  // An absent or empty path leaves `current` unset, which clears the stored path below.
  if (path && !path->empty()) {
    std::error_code ec;
    fs::path canonical = has_nul(*path) ? fs::path() : fs::canonical(*path, ec);
    // The canonical form, with links and ".." resolved, is used only if the file exists and the
    // result is UTF-8; otherwise the path is kept as it was sent.
    current = !has_nul(*path) && !ec && text::is_valid_utf8(canonical.native()) ? canonical.native() : *path;
  }
  // The path was resolved before this step, so the lock is held for a move only and not for disk
  // access.
  state.current_path.with([&](std::optional<std::string>& c) { c = std::move(current); });
  co_return Response::json(bj::object{{"ok", true}});
}

// ---- /_autosave --------------------------------------------------------------

fs::path snapshot_file(const ServiceState& state) { return state.data_dir / "autosave.json"; }

// What a blocking read of the snapshot produced: its value, or the reply.
struct Snapshot {
  // Exactly one of the two is set, so `value` may be used unchecked once `refused` is empty.
  std::optional<bj::value> value;
  std::optional<Response> refused;
};

// A file that is missing, unreadable or not UTF-8 counts as no snapshot (404), while text that is
// not JSON is reported as damaged (500).
Snapshot read_snapshot(const fs::path& file) {
  auto text = read_file(file);
  if (!text || !text::is_valid_utf8(*text)) return {std::nullopt, Response::error(http::status::not_found, "无快照")};
  auto value = json::parse(*text);
  if (!value) return {std::nullopt, Response::error(http::status::internal_server_error, "快照内容损坏")};
  // Adds the modification time of the document the snapshot belongs to. A snapshot that is not an
  // object, has no string "path", or names a file that cannot be examined is returned without this
  // addition.
  if (auto* o = value->if_object()) {
    const bj::value* p = o->if_contains("path");
    struct stat st{};
    // The copy into a `std::string` supplies the terminating NUL that `stat` needs. Times before
    // 1970 are left out, as a negative value would wrap around in the unsigned arithmetic below.
    if (p && p->is_string() && !has_nul(p->get_string()) && ::stat(std::string(p->get_string()).c_str(), &st) == 0 &&
        st.st_mtim.tv_sec >= 0) {
      // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12 * 1000 + 345 =
      // 12345.
      std::uint64_t ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
      (*o)["fileMtime"] = ms;
    }
  }
  return {std::move(value), std::nullopt};
}

// A snapshot may be 64 MiB: it is read and written on the blocking pool,
// never on a request thread.
Reply get_snapshot(ServiceState& state, Request&) {
  auto job = [file = snapshot_file(state)] { return read_snapshot(file); };
  Snapshot snapshot = co_await run_blocking(*state.blocking, std::move(job));
  if (snapshot.refused) co_return std::move(*snapshot.refused);
  co_return Response::json(*snapshot.value);
}

Reply post_snapshot(ServiceState& state, Request& req) {
  // The body is stored as received, without parsing; damaged JSON is noticed only when the
  // snapshot is read back. `req` is borrowed and must outlive the job.
  auto job = [file = snapshot_file(state), &req] { return store::write_file_atomic(file, req.body); };
  auto failure = co_await run_blocking(*state.blocking, std::move(job));
  if (failure) co_return Response::error(http::status::internal_server_error, *failure);
  co_return Response::json(bj::object{{"ok", true}});
}

Reply delete_snapshot(ServiceState& state, Request&) {
  std::error_code ec;
  // The overload with `ec` does not throw, and a snapshot that is not there is no error, so
  // deleting twice is fine.
  fs::remove(snapshot_file(state), ec);
  co_return Response::json(bj::object{{"ok", true}});
}

}  // namespace

// Expects the ending in lower case and without its dot: "png" matches, while "PNG" and ".png" get
// the general type at the end.
std::string_view image_mime(std::string_view ending) {
  if (ending == "png") return "image/png";
  if (ending == "jpg" || ending == "jpeg") return "image/jpeg";
  if (ending == "gif") return "image/gif";
  if (ending == "webp") return "image/webp";
  if (ending == "bmp") return "image/bmp";
  if (ending == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

void add_document_routes(Router& router, ServiceState& state) {
  using V = http::verb;
  router.add("/_open-dialog", V::post, BodyKind::none, with_state<open_dialog>(state));
  router.add("/_open-path", V::post, BodyKind::json, with_state<open_path>(state));
  using Form = LargeField::Form;
  // The names and forms listed here must agree with the fields `save` reads, since these decide
  // what is streamed and how it is decoded.
  router.add_document("/_save", with_state<save>(state), {{"content", Form::text}, {"contentBase64", Form::base64}});
  router.add_document("/_save-as", with_state<save_as>(state), {{"content", Form::text}});
  router.add_document("/_export", with_state<export_file>(state), {{"base64", Form::base64}});
  router.add("/_clipboard-files", V::get, BodyKind::none, with_state<clipboard_files>(state));
}

void add_image_route(Router& router, ServiceState& state) {
  router.add("/_pick-image", http::verb::get, BodyKind::none, with_state<pick_image>(state));
}

void add_current_route(Router& router, ServiceState& state) {
  router.add("/_current", http::verb::post, BodyKind::json, with_state<set_current>(state));
}

void add_snapshot_routes(Router& router, ServiceState& state) {
  using V = http::verb;
  router.add("/_autosave", V::get, BodyKind::none, with_state<get_snapshot>(state));
  // Only the POST needs the document limit; as a text body it reaches the handler unparsed in
  // `req.body`.
  router.add("/_autosave", V::post, BodyKind::text, with_state<post_snapshot>(state), kDocumentBodyLimit);
  router.add("/_autosave", V::delete_, BodyKind::none, with_state<delete_snapshot>(state));
}

}  // namespace orbimind::service

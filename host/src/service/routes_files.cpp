/*
 * Answers listing requests by turning the requested folder, or one derived from the current
 * document, into a canonical path and reading its entries into sorted JSON, folders before files.
 * Creation resolves its parent folder the same way, checks the name, picks starting content by
 * ending and writes it with an exclusive open. Listing and creation both look up name_ending in
 * the document_kind table, so the two agree on what a map file is. Entries are read from disk on
 * each request, and the shared state consulted is the current document's path. While scanning,
 * system calls get the raw name bytes and only the JSON gets the UTF-8 form.
 */
#include "service/routes_files.hpp"

#include "platform/linux_facts.hpp"
#include "service/body.hpp"
#include "service/document_kinds.hpp"
#include "service/documents.hpp"
#include "service/query.hpp"
#include "service/with_state.hpp"

#include <orbimind/files.hpp>
#include <orbimind/json.hpp>
#include <orbimind/text.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

namespace orbimind::service {

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

using Reply = boost::asio::awaitable<Response>;

constexpr std::array<std::string_view, 3> kSkippedNames = {"target", "node_modules", "__pycache__"};

// ---- Unicode helpers ---------------------------------------------------------

// The C.UTF-8 locale's case mapping, independent of the process locale.
locale_t utf8_ctype() {
  // Built once on first use and kept for the life of the process. Both spellings of the locale
  // name are tried because systems differ; if neither exists the result is null and callers must
  // handle that.
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Lower case of every letter (not only ASCII), for sorting listings.
std::string unicode_lower(std::string_view s) {
  locale_t loc = utf8_ctype();
  // Without the locale only A to Z are folded, so listings still sort, but "É" and "é" get
  // different keys.
  if (!loc) return text::ascii_lower(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Decoding moves i past the code point, which is why the loop has no step of its own.
    char32_t cp = text::next_code_point(s, i);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp));
      continue;
    }
    // One code point maps to exactly one, though its UTF-8 length may change, so the output can
    // differ in size from the input.
    wint_t lower = ::towlower_l(static_cast<wint_t>(cp), loc);
    text::append_utf8(out, static_cast<char32_t>(lower));
  }
  return out;
}

// ---- listings ------------------------------------------------------------------

// Ending of an entry name (after the last "."), lower-cased; empty for none
// and for a name whose only dot leads it.
std::string name_ending(std::string_view name) {
  auto dot = name.rfind('.');
  // "a.tar.GZ" gives "gz", while ".md" and "a." both give an empty ending.
  if (dot == std::string_view::npos || dot == 0) return "";
  return text::ascii_lower(name.substr(dot + 1));
}

bj::object entry(std::string name, std::string path, bool is_dir) {
  bj::object e;
  e["name"] = std::move(name);
  e["path"] = std::move(path);
  e["is_dir"] = is_dir;
  return e;
}

// A row waiting to be sorted. The key is separate from the shown name so that folder listings can
// ignore case while volumes sort by the name as it stands.
struct Listed {
  std::string name;
  std::string sort_key;
  std::string path;
};

void sort_listed(std::vector<Listed>& v) {
  // Names that differ only by case have equal keys; the stable sort leaves them in the order the
  // directory returned them.
  std::stable_sort(v.begin(), v.end(), [](const Listed& a, const Listed& b) { return a.sort_key < b.sort_key; });
}

// The folder's sub-folders and map files; an unreadable folder lists as empty.
bj::array list_folder(const fs::path& folder) {
  std::vector<Listed> folders, files;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (struct dirent* de = ::readdir(d)) {
      std::string_view raw = de->d_name;
      if (raw.starts_with('.')) continue;  // also "." and ".."
      std::string name = text::to_utf8_lossy(raw);
      // Compared without regard to case and before the type is known, so the rule covers folders
      // and files alike.
      if (std::any_of(kSkippedNames.begin(), kSkippedNames.end(),
                      [&](std::string_view s) { return text::iequals_ascii(name, s); }))
        continue;
      // Joined from the raw bytes: a name that is not valid UTF-8 is altered in its display form
      // and would no longer find the entry.
      fs::path full = folder / std::string(raw);
      // The entry's own type, links not followed.
      unsigned char type = de->d_type;
      // Some file systems do not report a type while reading a directory, so it is fetched here.
      // An entry that vanished in between is skipped, and whatever is neither folder nor link
      // counts as a plain file, since later steps tell only these apart.
      if (type == DT_UNKNOWN) {
        struct stat st{};
        if (::lstat(full.c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      bool is_dir = type == DT_DIR;
      if (type == DT_LNK) {
        struct stat st{};
        // A link to a folder is listed as a folder. A link to a file, or a broken one, must pass
        // the ending test below.
        is_dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);  // broken: a file
      }
      const DocumentKind* kind = document_kind(name_ending(name));
      // Folders always pass; a file needs a known ending whose kind is marked as listed.
      if (!is_dir && !(kind && kind->listed)) continue;
      std::string path = text::to_utf8_lossy(full.native());
      (is_dir ? folders : files).push_back(Listed{name, unicode_lower(name), std::move(path)});
    }
    ::closedir(d);
  }
  sort_listed(folders);
  sort_listed(files);
  bj::array entries;
  for (auto& f : folders) entries.push_back(entry(std::move(f.name), std::move(f.path), true));
  for (auto& f : files) entries.push_back(entry(std::move(f.name), std::move(f.path), false));
  return entries;
}

// Gives an absolute path free of links and dot segments, or nothing if the path is missing,
// unreadable or not a folder. The NUL test comes first because a C call would stop at that byte
// and resolve a shorter path.
std::optional<fs::path> resolved_folder(const fs::path& p) {
  if (has_nul(p.native())) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(p, ec);
  if (ec || !fs::is_directory(canonical, ec)) return std::nullopt;
  return canonical;
}

// Takes the first that applies: the requested folder, the current document's folder, HOME, the
// working directory, ".". An empty request counts as none. A requested folder that does not exist
// is not replaced by a later choice; the caller answers 404.
fs::path folder_to_list(const std::optional<std::string>& dir, const std::optional<std::string>& current) {
  if (dir && !dir->empty()) return *dir;
  if (current) {
    if (auto parent = parent_text(*current)) return *parent;
  }
  if (const char* home = std::getenv("HOME"); home && *home && text::is_valid_utf8(home)) return home;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) return cwd;
  return ".";
}

Reply files(ServiceState& state, Request& req) {
  auto query = parse_query_params(req.query);
  // The second alternative is a finished reply for a query that was not accepted.
  if (query.index() == 1) co_return std::get<1>(std::move(query));
  auto dir = std::get<0>(query).get("dir");
  // One copy serves the whole request, so the folder choice and the reported path agree even if
  // another document is opened meanwhile.
  std::optional<std::string> current = state.current_path.copy();

  auto folder = resolved_folder(folder_to_list(dir, current));
  if (!folder) co_return Response::error(http::status::not_found, "目录不存在");
  // Resolved like the folder so that links do not make the two differ. It stays empty when no
  // document is open or its file no longer resolves.
  std::string current_path;
  if (current && !has_nul(*current)) {
    std::error_code ec;
    fs::path c = fs::canonical(*current, ec);
    if (!ec) current_path = text::to_utf8_lossy(c.native());
  }
  bj::object reply;
  reply["dir"] = text::to_utf8_lossy(folder->native());
  reply["current_path"] = std::move(current_path);
  reply["entries"] = list_folder(*folder);
  // the page marks and finds the current document by the same rule
  reply["paths_ignore_case"] = platform::paths_ignore_case;
  co_return Response::json(reply);
}

// ---- creation ------------------------------------------------------------------

bool reserved_device_name(std::string_view name) {
  // Only the part before the first dot counts, so "con.tar.md" is tested as "CON". Without a dot
  // the whole name is taken.
  std::string base = std::string(name.substr(0, name.find('.')));
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  // Matches COM1 to COM9 and LPT1 to LPT9; "COM0" and "COM10" pass.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
         base[3] <= '9';
}

std::string escape_attribute(std::string_view s) {
  std::string out(s);
  // The ampersand must go first. Done later, it would turn the "&lt;" made from "<" into
  // "&amp;lt;".
  text::replace_all(out, "&", "&amp;");
  text::replace_all(out, "<", "&lt;");
  text::replace_all(out, ">", "&gt;");
  text::replace_all(out, "\"", "&quot;");
  return out;
}

// A taken name is kept apart from other failures because it is answered with 409 instead of 500.
enum class Created { ok, exists, failed };

// Creates the file without ever replacing one; nothing is left behind when
// its content cannot be written.
std::pair<Created, int> create_file(const fs::path& target, std::string_view content) {
  // O_EXCL makes the existence test and the creation one step, so two requests for the same name
  // cannot both succeed. It also refuses a dangling link.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return {errno == EEXIST ? Created::exists : Created::failed, errno};
  std::size_t done = 0;
  int err = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // A write may take only part of the data; the next round continues from here.
    done += static_cast<std::size_t>(n);
  }
  // A failing close can report a late write error, so it counts unless an earlier error is already
  // held. EINTR is ignored because Linux has released the descriptor by then.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  // Reached only when the open above created the file, so the removal cannot hit one that was
  // there before.
  if (err != 0) {
    ::unlink(target.c_str());
    return {Created::failed, err};
  }
  return {Created::ok, 0};
}

std::pair<Created, int> create_dir(const fs::path& target) {
  // mkdir fails with EEXIST for an entry of whatever type at that path, so nothing is replaced.
  if (::mkdir(target.c_str(), 0777) == 0) return {Created::ok, 0};
  return {errno == EEXIST ? Created::exists : Created::failed, errno};
}

// Checks run from cheap to costly: fields, name and kind, parent folder, ending, then the disk.
// The reply carries the final path, including an ending added here.
Reply fscreate(ServiceState&, Request& req) {
  std::string dir, raw_name, kind;
  BodyFields f(req.json);
  f.text("dir", dir).text("name", raw_name).text("kind", kind);
  if (!f.ok()) co_return f.rejection();

  std::string name = text::trim_unicode(raw_name);
  // Must precede the join below: a valid name holds no slash and is not "..", so the target lies
  // directly in the chosen folder.
  if (!valid_entry_name(name) || (kind != "dir" && kind != "file"))
    co_return Response::error(http::status::bad_request, "名字不合法");
  auto folder = resolved_folder(dir);
  if (!folder) co_return Response::error(http::status::not_found, "目录不存在");

  if (kind == "file") {
    // A new file is a text map of the ending it names, else a .smm map.
    std::string ending = name_ending(name);
    const DocumentKind* kind = document_kind(ending);
    // An ending that opens but is not text has no template here and is refused.
    if (kind && kind->opens && !kind->text)
      co_return Response::error(http::status::bad_request, "不能新建 ." + ending + " 文件");
    // Runs after the length check, so a 200-byte name can grow to 204 bytes.
    if (!(kind && kind->opens)) name += ".smm";
  }
  fs::path target = *folder / name;
  // Links are not followed, so a dangling link also counts as taken.
  struct stat st{};
  if (::lstat(target.c_str(), &st) == 0) co_return Response::error(http::status::conflict, "同名条目已存在");

  std::pair<Created, int> made;
  if (kind == "dir") {
    made = create_dir(target);
  } else {
    std::string lower = text::ascii_lower(name);
    // Cut at the first dot, so "plan.v2.smm" gets the root text "plan".
    std::string stem = name.substr(0, name.find('.'));
    std::string content;
    // Text documents start empty. The ".mm" test does not catch "plan.smm", whose last three
    // characters are "smm", so that one gets the JSON template.
    if (lower.ends_with(".md") || lower.ends_with(".txt")) content.clear();
    else if (lower.ends_with(".mm")) content = freemind_template(stem);
    else content = map_template(stem);
    made = create_file(target, content);
  }
  // Still possible after the check above if the entry appeared in between; creation has the final
  // say.
  if (made.first == Created::exists) co_return Response::error(http::status::conflict, "同名条目已存在");
  if (made.first == Created::failed)
    co_return Response::error(http::status::internal_server_error, "创建失败：" + os_error(made.second));
  co_return Response::json(bj::object{{"path", text::to_utf8_lossy(target.native())}});
}

}  // namespace

// ---- public pieces ---------------------------------------------------------------

bool valid_entry_name(std::string_view name) {
  // The limit is in bytes, not characters: 66 characters of three bytes each fit, 67 do not.
  if (name.empty() || name.size() > 200) return false;
  if (name == "." || name == "..") return false;
  // A leading dot would also make the new entry invisible, since list_folder skips such names.
  if (name.front() == '.' || name.back() == '.' || name.back() == ' ') return false;
  for (char ch : name) {
    // Unsigned, because bytes of a multi-byte UTF-8 character can be negative as plain char and
    // would then fall below 0x20.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return false;
    if (std::string_view("\"*/:<>?\\|").find(ch) != std::string_view::npos) return false;
  }
  return !reserved_device_name(name);
}

std::string map_template(std::string_view stem) {
  // The serializer adds the quotes and escapes the stem, so special characters in it cannot break
  // the JSON.
  return "{\n  \"data\": {\n    \"text\": " + json::compact(bj::string(stem)) + "\n  },\n  \"children\": []\n}";
}

std::string freemind_template(std::string_view stem) {
  return "<map version=\"1.0.1\">\n  <node TEXT=\"" + escape_attribute(stem) + "\"/>\n</map>\n";
}

bj::array list_volumes(const std::vector<fs::path>& volume_folders) {
  bj::array entries;
  // Added outside the sorted list so that it stays on top whatever the volumes are called.
  entries.push_back(entry("文件系统", "/", true));
  std::vector<Listed> volumes;
  std::set<std::string> seen;
  for (const auto& base : volume_folders) {
    DIR* d = ::opendir(base.c_str());
    if (!d) continue;
    while (struct dirent* de = ::readdir(d)) {
      std::string_view raw = de->d_name;
      if (raw == "." || raw == "..") continue;
      fs::path full = base / std::string(raw);
      struct stat st{};
      // Links are followed here, so a link to a folder counts as a volume; files and broken links
      // are dropped.
      if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      std::error_code ec;
      fs::path resolved = fs::canonical(full, ec);
      if (!ec && resolved == "/") continue;
      // If resolving fails, the unresolved path is kept so the volume still appears.
      std::string path = text::to_utf8_lossy((ec ? full : resolved).native());
      // A volume reached through two folders or links is shown once, under the name met first.
      if (!seen.insert(path).second) continue;
      std::string name = text::to_utf8_lossy(raw);
      // The name is its own key, so upper case sorts first: "USB" comes before "data".
      volumes.push_back(Listed{name, name, std::move(path)});
    }
    ::closedir(d);
  }
  sort_listed(volumes);
  for (auto& v : volumes) entries.push_back(entry(std::move(v.name), std::move(v.path), true));
  return entries;
}

void add_file_routes(Router& router, ServiceState& state, std::optional<std::vector<fs::path>> volume_folders) {
  router.add("/_files", http::verb::get, BodyKind::none, with_state<files>(state));
  // The handler outlives this call, so it shares ownership of the list. Which folders are scanned
  // is settled here; their contents are read on each request.
  auto folders = std::make_shared<std::vector<fs::path>>(volume_folders ? std::move(*volume_folders)
                                                                         : platform::volume_folders());
  router.add("/_drives", http::verb::get, BodyKind::none, [folders](Request&) -> boost::asio::awaitable<Response> {
    co_return Response::json(bj::object{{"entries", list_volumes(*folders)}});
  });
  router.add("/_fscreate", http::verb::post, BodyKind::json, with_state<fscreate>(state));
}

}  // namespace orbimind::service

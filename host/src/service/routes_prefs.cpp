/*
 * Answers the page's requests to read and change preferences, to read the recent files, and to
 * open a file in the separate viewer. The preference handlers work on the shared in-memory object,
 * and a change is also written to prefs.json. The viewer hand-off reads that file again through
 * viewer_candidates, then launches the first candidate that is a regular file. The two
 * registration functions at the end bind the handlers to the shared state, so that state must
 * outlive the router's use.
 */
#include "service/routes_prefs.hpp"

#include "platform/linux_facts.hpp"
#include "service/documents.hpp"
#include "service/query.hpp"
#include "service/with_state.hpp"
#include "store/records.hpp"

#include <orbimind/json.hpp>

#include <sys/stat.h>

#include <cstdlib>

namespace orbimind::service {

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

using Reply = boost::asio::awaitable<Response>;

// ---- /_prefs and /_config --------------------------------------------------------

Reply get_prefs(ServiceState& state, Request&) {
  // Sorting works on this copy, so the shared object keeps its own key order.
  bj::value prefs(state.prefs.copy());
  json::sort_keys(prefs);
  co_return Response::json(prefs);
}

Reply post_prefs(ServiceState& state, Request& req) {
  const bj::object* changes = req.json.if_object();
  if (!changes) co_return Response::error(http::status::bad_request, "偏好必须是 JSON 对象");
  // The lock is held across the merge and the write, so saves never
  // interleave and prefs.json always holds the effect of every save.
  co_return state.prefs.with([&](bj::object& prefs) -> Response {
    // The body is a patch, not a replacement: null removes a key, other values overwrite it, and
    // keys left out stay as they are. With {"a":1,"b":2} stored, posting {"a":null,"c":3} leaves
    // {"b":2,"c":3}.
    for (const auto& kv : *changes) {
      if (kv.value().is_null()) prefs.erase(kv.key());
      else prefs.insert_or_assign(kv.key(), kv.value());
    }
    if (auto err = store::save_prefs(state.data_dir, prefs))
      return Response::error(http::status::internal_server_error, "偏好保存失败：" + *err);
    return Response::json(bj::object{{"ok", true}});
  });
}

Reply get_config(ServiceState& state, Request&) {
  // The list is copied out under the lock, and the JSON is built after the lock is released.
  std::vector<std::string> recent = state.config.with([](store::AppConfig& c) { return c.recent_files; });
  bj::array files;
  for (auto& f : recent) files.emplace_back(std::move(f));
  co_return Response::json(bj::object{{"recent_files", std::move(files)}});
}

// ---- /_zevo-locate ---------------------------------------------------------------

bool regular_file_at(const fs::path& p) {
  // stat takes a C string and would stop at an embedded NUL, testing a shorter path than the one
  // given.
  if (service::has_nul(p.native())) return false;
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `notFound` appears only beside an error; it lets the page tell a missing viewer from one that
// failed to start.
Response viewer_reply(bool ok, std::optional<std::string> error = std::nullopt, bool not_found = false) {
  bj::object o;
  o["ok"] = ok;
  if (error) {
    o["error"] = *error;
    o["notFound"] = not_found;
  }
  return Response::json(o);
}

Reply zevo_locate(ServiceState& state, Request& req) {
  auto query = parse_query_params(req.query);
  if (query.index() == 1) co_return std::get<1>(std::move(query));
  const auto& params = std::get<0>(query);
  auto path = params.get("path");
  if (!path) co_return Response::error(http::status::bad_request, "缺少 path");
  // The empty test must come first, since front() needs at least one character. Relative paths get
  // the same answer as missing files.
  if (path->empty() || path->front() != '/' || !regular_file_at(*path))
    co_return Response::error(http::status::bad_request, "文件不存在");
  std::optional<std::uint32_t> line;
  // A malformed line number is not an error: parse_line gives nothing, and the document opens
  // without `--locate`.
  if (auto l = params.get("line")) line = parse_line(*l);

  std::optional<fs::path> program;
  // The order of the list is the priority: a `zevoPath` that names no regular file is passed over,
  // and the search goes on through PATH.
  for (const auto& candidate : viewer_candidates(state.data_dir)) {
    if (regular_file_at(candidate)) {
      program = candidate;
      break;
    }
  }
  if (!program) co_return viewer_reply(false, "未找到 Tarvel，可安装后重试或在 prefs.json 设置 zevoPath", true);

  std::vector<std::string> args{*path};
  if (line) {
    args.emplace_back("--locate");
    args.push_back(std::to_string(*line));
  }
  if (auto err = platform::start_detached(*program, args)) co_return viewer_reply(false, "Tarvel 启动失败: " + *err, false);
  co_return viewer_reply(true);
}

}  // namespace

// One leading plus is dropped, so "+42" gives 42, while "+", "++1" and "4x" give nothing.
std::optional<std::uint32_t> parse_line(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit sum far from overflow, however long the text:
    // 4294967295 passes, 4294967296 stops here.
    if (value > 4294967295ull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<fs::path> viewer_candidates(const fs::path& data_dir) {
  std::vector<fs::path> candidates;
  // prefs.json is read afresh: a hand edit counts from the next hand-off.
  bj::object prefs = store::load_prefs(data_dir);
  if (auto it = prefs.find("zevoPath"); it != prefs.end() && it->value().is_string())
    candidates.emplace_back(std::string(it->value().get_string()));
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    // Each folder adds both names before the next folder is read: "/a:/b" gives /a/tarvel,
    // /a/zevo, /b/tarvel, /b/zevo. The break comes after the pushes so that the last entry, which
    // has no colon behind it, is still included.
    for (;;) {
      auto colon = rest.find(':');
      fs::path folder(std::string(rest.substr(0, colon)));
      candidates.push_back(folder / "tarvel");
      candidates.push_back(folder / "zevo");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return candidates;
}

void add_prefs_routes(Router& router, ServiceState& state) {
  using V = http::verb;
  router.add("/_prefs", V::get, BodyKind::none, with_state<get_prefs>(state));
  router.add("/_prefs", V::post, BodyKind::json, with_state<post_prefs>(state));
  router.add("/_config", V::get, BodyKind::none, with_state<get_config>(state));
}

void add_viewer_route(Router& router, ServiceState& state) {
  router.add("/_zevo-locate", http::verb::get, BodyKind::none, with_state<zevo_locate>(state));
}

}  // namespace orbimind::service

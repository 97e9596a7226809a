/*
 * Reports and edits the remembered history and favourites held in the shared library state.
 * Reading works on copies, compares them with the current document and checks each path on disk.
 * The changing handlers first validate their body fields, then edit the library inside one
 * library.with callback, which also saves it and builds the reply. Both history handlers differ
 * only in the predicate they pass to remove_history.
 */
#include "service/routes_library.hpp"

#include "platform/linux_facts.hpp"
#include "service/body.hpp"
#include "service/documents.hpp"
#include "service/with_state.hpp"
#include "store/records.hpp"

#include <orbimind/clock.hpp>

#include <algorithm>
#include <filesystem>

namespace orbimind::service {

namespace {

namespace bj = boost::json;
using Reply = boost::asio::awaitable<Response>;

// Something is at the path, links followed.
bool exists(const std::string& path) {
  // A C call would stop at the NUL and test a shorter path, so such a path counts as absent.
  if (has_nul(path)) return false;
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

Reply library(ServiceState& state, Request&) {
  // Working on copies keeps the disk checks below out of the library.with callbacks.
  std::optional<std::string> current = state.current_path.copy();
  store::LibraryData lib = state.library.copy();

  bool is_favorite = false, is_dir_favorite = false;
  if (current) {
    // The folder flag concerns the folder holding the current document: with "/a/b.smm" open, a
    // "dir" favourite for "/a" sets it.
    std::optional<std::string> folder = parent_text(*current);
    for (const auto& f : lib.favorites) {
      if (f.kind == "file" && same_path(f.path, *current)) is_favorite = true;
      if (f.kind == "dir" && folder && same_path(f.path, *folder)) is_dir_favorite = true;
    }
  }
  // Entries whose file is gone are kept and only flagged, so the page can still show them.
  bj::array history;
  for (const auto& h : lib.history)
    history.emplace_back(bj::object{{"path", h.path}, {"last_open", h.last_open}, {"exists", exists(h.path)}});
  bj::array favorites;
  for (const auto& f : lib.favorites)
    favorites.emplace_back(
        bj::object{{"path", f.path}, {"added_at", f.added_at}, {"kind", f.kind}, {"exists", exists(f.path)}});

  bj::object reply;
  reply["current_path"] = current.value_or("");
  reply["is_favorite"] = is_favorite;
  reply["is_dir_favorite"] = is_dir_favorite;
  reply["history"] = std::move(history);
  reply["favorites"] = std::move(favorites);
  // the page's local changes compare paths as the library does
  reply["paths_ignore_case"] = platform::paths_ignore_case;
  co_return Response::json(reply);
}

// Removes the first favourite of this kind and path, or
// adds one at the front; the result is whether it is a favourite afterwards.
bool toggle(store::LibraryData& lib, const std::string& path, const std::string& kind) {
  auto& favs = lib.favorites;
  auto it = std::find_if(favs.begin(), favs.end(), [&](const store::FavoriteEntry& f) {
    // The kind is part of the identity, so a file favourite and a folder favourite never cancel
    // each other.
    return f.kind == kind && same_path(f.path, path);
  });
  if (it != favs.end()) {
    favs.erase(it);
    return false;
  }
  // Inserting at the front keeps the latest addition first.
  favs.insert(favs.begin(), store::FavoriteEntry{path, unix_seconds(), kind});
  return true;
}

// The body has three forms. Without a path, the current document or its folder is toggled; a path
// alone removes its favourites; a path with a kind toggles that one entry.
Reply favorite(ServiceState& state, Request& req) {
  std::optional<std::string> path, kind;
  BodyFields f(req.json);
  f.optional_text("path", path).optional_text("kind", kind);
  if (!f.ok()) co_return f.rejection();

  std::optional<std::string> current = state.current_path.copy();
  co_return state.library.with([&](store::LibraryData& lib) -> Response {
    bool is_favorite = false, is_current = false;
    if (!path) {
      // The current document, or its folder.
      const bool dir = kind && *kind == "dir";
      std::optional<std::string> target = current;
      // A path without a parent leaves no target and gets the same 400 as having no document open.
      if (target && dir) target = parent_text(*target);
      if (!target) return Response::error(http::status::bad_request, "当前没有打开的文档");
      is_favorite = toggle(lib, *target, dir ? "dir" : "file");
      // True for the document itself and false for its folder. Reading current is valid here
      // because a target exists only if it does.
      is_current = *target == *current;
    } else if (!kind) {
      auto& favs = lib.favorites;
      // Drops entries of both kinds for this path. Finding none is no error, and is_favorite stays
      // false.
      favs.erase(std::remove_if(favs.begin(), favs.end(),
                                [&](const store::FavoriteEntry& e) { return same_path(e.path, *path); }),
                 favs.end());
    } else {
      // A kind other than "dir" is stored as "file".
      is_favorite = toggle(lib, *path, *kind == "dir" ? "dir" : "file");
    }
    // A failed save keeps the change in memory; the next save writes it.
    if (auto err = store::save_library(state.data_dir, lib))
      return Response::error(http::status::internal_server_error, "收藏落盘失败：" + *err);
    return Response::json(bj::object{{"ok", true}, {"is_favorite", is_favorite}, {"is_current", is_current}});
  });
}

// Removes the entries `drop` selects, saves even when none was removed.
template <class Drop>
Response remove_history(ServiceState& state, Drop drop) {
  return state.library.with([&](store::LibraryData& lib) -> Response {
    auto& h = lib.history;
    // Kept entries move to the front in their old order. The count must be taken before the erase,
    // which invalidates this iterator: of five entries with two dropped, the distance to the end
    // is 2.
    auto kept = std::remove_if(h.begin(), h.end(), drop);
    auto removed = static_cast<std::uint64_t>(std::distance(kept, h.end()));
    h.erase(kept, h.end());
    if (auto err = store::save_library(state.data_dir, lib))
      return Response::error(http::status::internal_server_error, "历史落盘失败：" + *err);
    return Response::json(bj::object{{"ok", true}, {"removed", removed}});
  });
}

Reply history_remove(ServiceState& state, Request& req) {
  std::string path;
  std::int64_t from = 0, to = 0;
  BodyFields f(req.json);
  f.text("path", path).integer("from", from).integer("to", to);
  if (!f.ok()) co_return f.rejection();
  // Capturing locals by reference is sound because remove_history finishes before this coroutine
  // returns.
  co_return remove_history(state, [&](const store::HistoryEntry& e) {
    // The range includes from and excludes to: with 100 and 200, an entry at 100 goes and one at
    // 200 stays. Adjacent ranges thus never overlap, and equal bounds remove nothing.
    return same_path(e.path, path) && e.last_open >= from && e.last_open < to;
  });
}

Reply history_clear(ServiceState& state, Request& req) {
  std::int64_t from = 0, to = 0;
  BodyFields f(req.json);
  f.integer("from", from).integer("to", to);
  if (!f.ok()) co_return f.rejection();
  // The same half-open range, applied whatever the path.
  co_return remove_history(state,
                           [&](const store::HistoryEntry& e) { return e.last_open >= from && e.last_open < to; });
}

}  // namespace

void add_library_routes(Router& router, ServiceState& state) {
  using V = http::verb;
  router.add("/_library", V::get, BodyKind::none, with_state<library>(state));
  router.add("/_favorite", V::post, BodyKind::json, with_state<favorite>(state));
  router.add("/_history/remove", V::post, BodyKind::json, with_state<history_remove>(state));
  router.add("/_history/clear", V::post, BodyKind::json, with_state<history_clear>(state));
}

}  // namespace orbimind::service

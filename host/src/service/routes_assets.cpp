/*
 * Answers requests for the page, its modules, libraries, styles and icon from the embedded tables.
 * Two kinds of reply exist: templates, whose placeholders are filled anew for each request, and
 * fixed files, whose entry is looked up once at registration. The template handlers keep
 * references to the state and the sources, so both must outlive the router. A file absent from the
 * tables still has its route where the path is exact, and answers 404.
 */
#include "service/routes_assets.hpp"

#include "store/records.hpp"

#include <orbimind/json.hpp>
#include <orbimind/text.hpp>

#include <memory>

namespace orbimind::service {

namespace {

constexpr std::string_view kScriptType = "text/javascript; charset=utf-8";
constexpr std::string_view kCssType = "text/css; charset=utf-8";
// Under this policy an inline script in the page does not run, while inline styles do. Images and
// media may also come from data: and blob: URLs.
constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The result points at the table's own entry, so the table must outlive the handlers that keep the
// pointer.
const EmbeddedFile* find_file(EmbeddedFiles files, std::string_view route) {
  for (const auto& f : files)
    if (f.route == route) return &f;
  return nullptr;
}

Response not_built() { return Response::empty(http::status::not_found); }

Response bytes(const EmbeddedFile& file, std::string_view type, std::string_view cache) {
  Response r;
  r.content_type = std::string(type);
  // Fixed files travel in `static_bytes`; filled templates use `body`, since their text is built
  // per request.
  r.static_bytes = file.bytes;
  // An empty `cache` means that no cache-control header is sent, as for the icon.
  if (!cache.empty()) r.with_header("cache-control", std::string(cache));
  return r;
}

// Values of this launch, with the configuration read afresh from disk.
PageValues current_values(ServiceState& state, const AssetSources& sources) {
  auto config = store::load_config(state.data_dir);
  std::optional<KnownRelease> cached;
  // `cached_release` may be an empty function; calling it then would throw, so it counts as no
  // known release.
  if (sources.cached_release) cached = sources.cached_release();
  return PageValues{state.token, sources.version, config.hw_device_id, config.usage_count,
                    page_update_json(cached, sources.version)};
}

// The handler keeps `type` and `cache` as views, so callers must pass text that lives as long as
// the router, such as literals and the constants above.
Handler fixed(const EmbeddedFile* file, std::string_view type, std::string_view cache) {
  return [file, type, cache](Request&) -> boost::asio::awaitable<Response> {
    co_return file ? bytes(*file, type, cache) : not_built();
  };
}

}  // namespace

// Works on a copy, one marker after another. Each pass scans the whole text again, including
// values put in by earlier passes, so the order of the calls matters.
std::string fill_placeholders(std::string_view page_template, const PageValues& v) {
  std::string out(page_template);
  text::replace_all(out, "__API_TOKEN__", v.token);
  text::replace_all(out, "__APP_VERSION__", v.version);
  text::replace_all(out, "__DEVICE_ID__", v.device_id);
  text::replace_all(out, "__USAGE_COUNT__", std::to_string(v.usage_count));
  text::replace_all(out, "__IS_PORTABLE__", "true");
  text::replace_all(out, "__HAS_UPDATE_JSON__", v.update_json);
  return out;
}

std::string page_update_json(const std::optional<KnownRelease>& cached, std::string_view running_version) {
  // The page receives the word null, not an empty string, so the filled placeholder is still valid
  // JSON.
  if (!cached || !brindle::is_newer(cached->version, running_version)) return "null";
  boost::json::object o;
  o["version"] = cached->version;
  o["url"] = cached->url;
  std::string text = json::compact(o);
  // An apostrophe would end the single-quoted script string around the JSON: it's becomes it\'s.
  text::replace_all(text, "'", "\\'");
  return text::escape_line_separators(text);
}

void add_page_routes(Router& router, ServiceState& state, const AssetSources& sources) {
  const EmbeddedFile* page = find_file(sources.page, "/index.html");
  router.add("/", http::verb::get, BodyKind::none,
             [page, &state, &sources](Request&) -> boost::asio::awaitable<Response> {
               if (!page) co_return not_built();
               Response r;
               r.content_type = "text/html; charset=utf-8";
               r.body = fill_placeholders(page->bytes, current_values(state, sources));
               r.with_header("content-security-policy", std::string(kPagePolicy))
                   .with_header("x-content-type-options", "nosniff")
                   .with_header("referrer-policy", "no-referrer")
                   .with_header("cache-control", "no-store");
               co_return r;
             });
  router.add("/app.css", http::verb::get, BodyKind::none,
             fixed(find_file(sources.page, "/app.css"), kCssType, "no-cache"));
  // The page's modules are the /app/ files the build embedded: ui/build.mjs
  // checks them against boot.js's list, so this side keeps no list of its own.
  router.add_prefix("/app/", http::verb::get, [&state, &sources](Request& req) -> boost::asio::awaitable<Response> {
    std::string_view name = req.path;
    // Only the part after the last slash counts: /app/sub/x.js is looked up as /app/x.js. The
    // "/app/" prefix guarantees that there is a slash to find.
    name.remove_prefix(name.rfind('/') + 1);
    const EmbeddedFile* file = find_file(sources.page, "/app/" + std::string(name));
    if (!file) co_return Response::plain(http::status::not_found, "unknown app script");
    Response r;
    r.content_type = std::string(kScriptType);
    r.body = fill_placeholders(file->bytes, current_values(state, sources));
    r.with_header("cache-control", "no-cache");
    co_return r;
  });
  for (std::string_view route : {"/lib/simple-mind-map.js", "/lib/simple-mind-map.css", "/lib/themes.js",
                                 "/lib/s9.js", "/lib/poline-picker-0.13.1.min.js"}) {
    // The ending picks the type, so a new library that is neither script nor style needs a case of
    // its own here.
    std::string_view type = route.ends_with(".css") ? kCssType : kScriptType;
    router.add(std::string(route), http::verb::get, BodyKind::none, fixed(find_file(sources.page, route), type, "no-cache"));
  }
  router.add("/icon.png", http::verb::get, BodyKind::none, fixed(find_file(sources.page, "/icon.png"), "image/png", ""));
}

void add_brindle_asset_routes(Router& router, const AssetSources& sources) {
  router.add("/brindle.js", http::verb::get, BodyKind::none,
             fixed(find_file(sources.brindle, "/brindle.js"), "application/javascript; charset=utf-8", ""));
  router.add("/brindle.css", http::verb::get, BodyKind::none,
             fixed(find_file(sources.brindle, "/brindle.css"), kCssType, ""));
}

}  // namespace orbimind::service

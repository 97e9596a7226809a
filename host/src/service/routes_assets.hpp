#pragma once
// The page and its assets, served from the compiled-in tables. The page and
// the 23 modules are templates filled in per request with this launch's values.
#include "service/router.hpp"
#include "service/state.hpp"

#include <brindle/brindle.hpp>
#include <orbimind/embedded_file.hpp>

#include <functional>
#include <optional>
#include <string>

namespace orbimind::service {

struct PageValues {
  std::string token;
  std::string version;
  std::string device_id;
  std::uint32_t usage_count = 0;
  std::string update_json;  // already safe inside a single-quoted script string
};

std::string fill_placeholders(std::string_view page_template, const PageValues& values);

// A newer cached release as {"version","url"} for the page, or "null".
using KnownRelease = brindle::CachedRelease;
std::string page_update_json(const std::optional<KnownRelease>& cached, std::string_view running_version);

struct AssetSources {
  EmbeddedFiles page;     // index.html, app.css, app/…, lib/…, icon.png
  EmbeddedFiles brindle;  // brindle.js, brindle.css
  std::string version;
  std::function<std::optional<KnownRelease>()> cached_release;
};

// "/", "/app.css", "/app/*path", the libraries and the icon.
void add_page_routes(Router& router, ServiceState& state, const AssetSources& sources);
// "/brindle.js" and "/brindle.css", which come last in the table.
void add_brindle_asset_routes(Router& router, const AssetSources& sources);

}  // namespace orbimind::service

#include "service/routes.hpp"

#include <brindle/brindle.hpp>

namespace orbimind {
EmbeddedFiles ui_files();
}

namespace orbimind::service {

AssetSources default_asset_sources(std::string version) {
  return AssetSources{ui_files(), brindle::web_files(), std::move(version), [] { return brindle::cached_release(); }};
}

Router build_router(ServiceState& state, const AssetSources& sources) {
  Router router;
  add_page_routes(router, state, sources);
  add_brindle_asset_routes(router, sources);
  return router;
}

}  // namespace orbimind::service

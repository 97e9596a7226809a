#include "service/routes.hpp"

#include "service/routes_assoc.hpp"
#include "service/routes_brindle.hpp"
#include "service/routes_documents.hpp"
#include "service/routes_files.hpp"
#include "service/routes_library.hpp"
#include "service/routes_prefs.hpp"

#include <brindle/routes.hpp>

namespace orbimind::service {

AssetSources default_asset_sources(std::string version, const brindle::Services& services) {
  return AssetSources{ui_files(), brindle::web_files(), std::move(version),
                      [&services] { return services.cached_release(); }};
}

Router build_router(ServiceState& state, const AssetSources& sources, brindle::Services& services) {
  Router router;
  // The route table, in its registration order.
  add_page_routes(router, state, sources);
  add_prefs_routes(router, state);      // /_prefs, /_config
  add_assoc_routes(router, state);      // /_assoc/*
  add_document_routes(router, state);   // /_open-dialog … /_export, /_clipboard-files
  add_viewer_route(router, state);      // /_zevo-locate
  add_image_route(router, state);       // /_pick-image
  add_library_routes(router, state);    // /_library, /_favorite, /_history/*
  add_file_routes(router, state);       // /_files, /_drives, /_fscreate
  add_current_route(router, state);     // /_current
  add_snapshot_routes(router, state);   // /_autosave
  add_brindle_routes(router, state, brindle::routes(services));  // /_feedback/*, /_update/*
  add_brindle_asset_routes(router, sources);
  return router;
}

}  // namespace orbimind::service

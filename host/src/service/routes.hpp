#pragma once
// The complete route table, in its registration order.
#include "service/routes_assets.hpp"

#include <brindle/services.hpp>
#include <orbimind/embedded_file.hpp>

namespace orbimind {
// The page as ui/build.mjs wrote it, compiled in.
EmbeddedFiles ui_files();
}  // namespace orbimind

namespace orbimind::service {

// The compiled-in page and application-services assets of this build, with
// the newest release `services` cached.
AssetSources default_asset_sources(std::string version, const brindle::Services& services);

// The application-services routes are served by `services`, which must
// outlive the router.
Router build_router(ServiceState& state, const AssetSources& sources, brindle::Services& services);

}  // namespace orbimind::service

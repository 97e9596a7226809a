#pragma once
// The complete route table, in its registration order.
#include "service/routes_assets.hpp"

namespace orbimind::service {

// The compiled-in page and application-services assets of this build.
AssetSources default_asset_sources(std::string version);

Router build_router(ServiceState& state, const AssetSources& sources);

}  // namespace orbimind::service

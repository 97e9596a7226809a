#pragma once
// The library API: the history of opened documents and the
// favourites (`/_library`, `/_favorite`, `/_history/remove`,
// `/_history/clear`). Record-open itself lives in documents.hpp.
#include "service/router.hpp"
#include "service/state.hpp"

namespace orbimind::service {

void add_library_routes(Router& router, ServiceState& state);

}  // namespace orbimind::service

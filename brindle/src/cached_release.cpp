#include "brindle/brindle.hpp"

namespace brindle {

// The update check and its state file arrive with the update service; until
// a check has run there is no cached release.
std::optional<CachedRelease> cached_release() { return std::nullopt; }

}  // namespace brindle

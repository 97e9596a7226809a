/*
 * Forwards the embedded web file table into the brindle namespace.
 */
#include "brindle/brindle.hpp"

namespace orbimind {
EmbeddedFiles brindle_web_table();
}

namespace brindle {

orbimind::EmbeddedFiles web_files() { return orbimind::brindle_web_table(); }

}  // namespace brindle

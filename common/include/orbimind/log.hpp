#pragma once
// Log lines: "[tag] text" on standard error, one write per line so that
// lines from several threads never interleave.
#include <string_view>

namespace orbimind {

void log_line(std::string_view tag, std::string_view text);
// "[tag] text: detail"-style lines are written by the caller as text + detail.
void log_raw(std::string_view line);

}  // namespace orbimind

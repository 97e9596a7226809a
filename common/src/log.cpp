/*
 * Formats "[tag] text" in log_line and has log_raw write it, with a line break, straight to
 * standard error.
 */
#include "orbimind/log.hpp"

#include <unistd.h>

#include <cerrno>

#include <string>

namespace orbimind {

void log_raw(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  // Counts bytes already written, so a short write resumes where it stopped; errors other than
  // EINTR drop the rest.
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void log_line(std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(tag.size() + text.size() + 3);
  line.push_back('[');
  line.append(tag);
  line.append("] ");
  line.append(text);
  log_raw(line);
}

}  // namespace orbimind

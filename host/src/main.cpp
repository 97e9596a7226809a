// Orbimind: the process entry. The window backend is chosen here; the rest of
// start-up is the same for every backend.
#include "app/startup.hpp"
#include "platform/linux_facts.hpp"
#ifdef ORBIMIND_WITH_GTK
#include "platform/gtk/gtk_backend.hpp"
#endif

#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Bodies of tens of megabytes (documents, feedback attachments) go back to
  // the system once freed. Under glibc's adaptive threshold they would stay
  // in the arena of whichever thread freed them, and the request and worker
  // threads each kept their own copy's worth.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
  const char* headless = std::getenv("ORBIMIND_HEADLESS");
  return orbimind::app::run(argc, argv, [headless]() -> std::unique_ptr<orbimind::platform::Shell> {
#ifdef ORBIMIND_WITH_GTK
    if (!headless || std::strcmp(headless, "1") != 0) return orbimind::platform::make_gtk_shell(orbimind::platform::data_dir());
#endif
    (void)headless;
    return orbimind::platform::make_headless_shell();
  });
}

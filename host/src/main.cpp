// Orbimind: the process entry. The window backend is chosen here; the rest of
// start-up is the same for every backend.
#include "app/startup.hpp"

int main(int argc, char** argv) {
  return orbimind::app::run(argc, argv, [] { return orbimind::platform::make_headless_shell(); });
}

// The GTK main loop and its proxy for other threads.
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <csignal>

namespace orbimind::platform {

void GtkShell::post(std::function<void()> fn) {
  // An idle source at default priority: thread-safe, run in the order posted,
  // and never run inside the caller even on the main thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int GtkShell::run() {
  // The session ending sends SIGTERM; it is a request to quit, not a crash.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->events.quit_requested) shell->events.quit_requested();
        return G_SOURCE_CONTINUE;
      },
      this);
  gtk_main();
  return status_;
}

void GtkShell::quit(int status) {
  status_ = status;
  gtk_main_quit();
}

std::unique_ptr<Shell> make_gtk_shell(const std::filesystem::path& data_dir) {
  // The desktop finds a window's launcher by these names: the application
  // id names the desktop entry (and is the Wayland application id), the
  // class is the entry's StartupWMClass. Given as GTK's own options, they
  // are on every window from the start, the hidden group leader included.
  char program[] = "orbimind", name[] = "--name=" ORBIMIND_APP_ID, wm_class[] = "--class=" ORBIMIND_WM_CLASS;
  char* args[] = {program, name, wm_class, nullptr};
  int count = 3;
  char** argv = args;
  if (!gtk_init_check(&count, &argv)) return nullptr;
  return std::make_unique<GtkShell>(data_dir);
}

}  // namespace orbimind::platform

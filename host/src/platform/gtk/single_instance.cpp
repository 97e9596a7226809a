// One running Orbimind per session: a later launch hands its document to
// the running one over the session bus and ends.
#include "platform/gtk/gtk_shell.hpp"

namespace orbimind::platform {

namespace {

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  if (shell->open_requests) shell->open_requests(urls);
}

void on_activate(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->events.activated) shell->events.activated();
}

}  // namespace

bool GtkShell::claim_instance(const std::optional<std::string>& document, bool unique) {
  if (!unique) return true;
  app_ = g_application_new(ORBIMIND_APP_ID, G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  // Without a session bus GIO runs every launch on its own; a failed
  // registration does the same.
  GError* error = nullptr;
  if (!g_application_register(app_, nullptr, &error)) {
    g_error_free(error);
    return true;
  }
  if (!g_application_get_is_remote(app_)) return true;
  if (document) {
    GFile* file = g_file_new_for_path(document->c_str());
    g_application_open(app_, &file, 1, "");
    g_object_unref(file);
  } else {
    g_application_activate(app_);
  }
  // The request must have left before this process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return false;
}

}  // namespace orbimind::platform

// The system's default applications for files and web addresses, and the
// file manager's "show this item".
#include "platform/gtk/gtk_shell.hpp"

#include <filesystem>

namespace orbimind::platform {

namespace {

// How long a file manager may take to answer before its folder is opened instead.
constexpr int kFileManagerTimeoutMs = 5000;

std::string as_uri(const std::string& target) {
  if (target.empty() || target.front() != '/') return target;
  char* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

struct Reveal {
  GtkShell* shell;
  std::string path;
  std::function<void(bool)> done;
};

// No file manager took it: open the folder that holds the item.
void open_folder(Reveal& r) {
  r.done(r.shell->open_external(std::filesystem::path(r.path).parent_path().string()));
}

void shown(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (answer) {
    g_variant_unref(answer);
    return r->done(true);
  }
  g_error_free(error);
  open_folder(*r);
}

}  // namespace

bool GtkShell::open_external(const std::string& target) {
  std::string uri = as_uri(target);
  if (uri.empty()) return false;
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
  if (error) g_error_free(error);
  g_object_unref(context);
  return ok;
}

void GtkShell::reveal(const std::string& path, std::function<void(bool)> done) {
  auto r = std::make_unique<Reveal>(Reveal{this, path, std::move(done)});
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string uri = as_uri(path);
  if (!bus || uri.empty()) {
    if (bus) g_object_unref(bus);
    return open_folder(*r);
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, shown, r.release());
  g_object_unref(bus);
}

}  // namespace orbimind::platform

// Files dropped on the window, as from a file manager, open as a second
// launch's documents do: the same request, so the same checks decide what
// opens. A drop that carries local files is the host's alone; the web view
// would otherwise load the first file in place of the editor, or type its
// address into a text field. Any other drop (text, a web address) goes to
// the view: a text field takes it in, and a load of it elsewhere is refused
// at the navigation policy (web_view.cpp).
#include "platform/gtk/gtk_shell.hpp"

#include <algorithm>

namespace orbimind::platform {

namespace {

// The data of the drag over the view, asked for by the view itself while
// the pointer moves and once more at the drop.
void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer self) {
  auto& drop = static_cast<GtkShell*>(self)->drop;
  gchar** uris = gtk_selection_data_get_uris(data);
  drop.dragged = context;
  drop.uris.clear();
  for (gchar** u = uris; u && *u; ++u) drop.uris.emplace_back(*u);
  g_strfreev(uris);
}

// The pointer still moves: whatever this drag carries has not been let go.
gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
  static_cast<GtkShell*>(self)->drop.released = nullptr;
  return FALSE;
}

bool is_local_file(const std::string& uri) {
  char* host = nullptr;
  char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
  g_free(path);
  g_free(host);
  return local;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->drop.released = context;
  const auto& uris = shell->drop.uris;
  if (shell->drop.dragged != context || std::none_of(uris.begin(), uris.end(), is_local_file))
    return FALSE;  // the view goes on with the drop
  gtk_drag_finish(context, TRUE, FALSE, time);
  shell->open_drop();
  return TRUE;
}

bool same_resource(const std::string& a, const std::string& b) {
  if (a == b) return true;
  GFile* fa = g_file_new_for_uri(a.c_str());
  GFile* fb = g_file_new_for_uri(b.c_str());
  bool same = g_file_equal(fa, fb);
  g_object_unref(fa);
  g_object_unref(fb);
  return same;
}

}  // namespace

void GtkShell::watch_drops(GtkWidget* view) {
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
}

bool GtkShell::take_drop(const std::string& uri) {
  // The view asks for the data before or after the drop itself; both must
  // be of the same drag.
  if (!drop.released || drop.released != drop.dragged) return false;
  bool dropped = false;
  for (const auto& u : drop.uris) dropped = dropped || same_resource(u, uri);
  if (!dropped) return false;
  open_drop();
  return true;
}

void GtkShell::open_drop() {
  if (!drop.released || drop.released != drop.dragged) return;
  std::vector<std::string> uris = std::move(drop.uris);
  drop = Drop{};
  if (open_requests && !uris.empty()) open_requests(uris);
}

}  // namespace orbimind::platform

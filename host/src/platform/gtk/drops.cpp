// Files dropped on the window. The web view first offers a drop to the
// page; what the page leaves alone, the view would load in place of the
// editor. That load is caught at the navigation policy (web_view.cpp) and
// turned into a request to open the dropped documents, the same request a
// second launch hands over, so the same checks decide what opens.
#include "platform/gtk/gtk_shell.hpp"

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

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self) {
  static_cast<GtkShell*>(self)->drop.released = context;
  return FALSE;  // the view goes on with the drop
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
  std::vector<std::string> uris = std::move(drop.uris);
  drop = Drop{};
  if (open_requests) open_requests(uris);
  return true;
}

}  // namespace orbimind::platform

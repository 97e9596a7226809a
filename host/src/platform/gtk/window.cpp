// The one window: placement, state, the keys that close it, and the drag
// the page asks for from its own title bar.
#include "platform/gtk/gtk_shell.hpp"

#include <algorithm>
#include <cstdio>

namespace orbimind::platform {

namespace {

constexpr int kMinWidth = 900, kMinHeight = 560;
constexpr int kDefaultWidth = 1280, kDefaultHeight = 800;

bool in_placement_range(std::int32_t v) { return v >= 1 && v <= 9999; }

int monitor_scale() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// The installed icon theme holds the icon drawn for each size, the small
// ones included, and the window offers the desktop all of them; a program
// run from its build tree has only the one inside.
bool set_installed_icons(GtkWindow* window) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!gtk_icon_theme_has_icon(theme, ORBIMIND_APP_ID)) return false;
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    if (GdkPixbuf* icon = gtk_icon_theme_load_icon(theme, ORBIMIND_APP_ID, size, GtkIconLookupFlags(0), nullptr))
      icons = g_list_append(icons, icon);
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
  return icons != nullptr;
}

void set_icon(GtkWindow* window, std::string_view png) {
  if (set_installed_icons(window) || png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_icon(window, icon);
  g_object_unref(loader);
}

void set_background(GtkWidget* widget, const GdkRGBA& colour) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgb(%d,%d,%d); }", static_cast<int>(colour.red * 255),
                static_cast<int>(colour.green * 255), static_cast<int>(colour.blue * 255));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

gboolean on_changed(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->events.changed) shell->events.changed();
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->events.close_requested) shell->events.close_requested();
  return TRUE;  // the window goes only together with the process
}

gboolean on_close_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->events.close_requested) shell->events.close_requested();
  return TRUE;
}

gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->events.quit_requested) shell->events.quit_requested();
  return TRUE;
}

}  // namespace

void GtkShell::create_window(const WindowSetup& setup, WindowEvents window_events) {
  events = std::move(window_events);
  hidden_ = setup.hidden;
  background_ = setup.light ? GdkRGBA{245 / 255.0, 245 / 255.0, 247 / 255.0, 1} : GdkRGBA{30 / 255.0, 30 / 255.0, 36 / 255.0, 1};

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Orbimind");
  // The page draws its own title bar and window buttons.
  gtk_window_set_decorated(window_, FALSE);
  GdkGeometry min{};
  min.min_width = kMinWidth;
  min.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &min, GDK_HINT_MIN_SIZE);
  set_background(GTK_WIDGET(window_), background_);
  set_icon(window_, setup.icon_png);

  const int scale = monitor_scale();
  int width = kDefaultWidth, height = kDefaultHeight;
  if (setup.maximized) {
    gtk_window_maximize(window_);
  } else {
    if (setup.width != 0 && setup.height != 0) {
      width = static_cast<int>(setup.width) / scale;
      height = static_cast<int>(setup.height) / scale;
    }
    if (in_placement_range(setup.x) && in_placement_range(setup.y)) gtk_window_move(window_, setup.x / scale, setup.y / scale);
    else gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_default_size(window_, width, height);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_changed), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_changed), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_changed), this);

  // No menu bar: the two window keys as accelerators; editing keys stay the view's.
  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_quit_key), this, nullptr));
  gtk_accel_group_connect(keys, GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_close_key), this, nullptr));
  gtk_window_add_accel_group(window_, keys);
  g_object_unref(keys);

  // Realised but not mapped, the window answers state queries and applies
  // state changes at once, as a hidden window must.
  gtk_widget_realize(GTK_WIDGET(window_));

  if (hidden_) {
    // An unmapped view counts as invisible to the page: no animation frames,
    // throttled timers. Off screen it runs as a visible page does.
    offscreen_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(offscreen_), width, height);
  }
}

void GtkShell::show_window() {
  if (hidden_ || !window_) return;
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
}

WindowState GtkShell::window_state() {
  WindowState s;
  GdkWindow* w = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (!w) return s;
  GdkWindowState st = gdk_window_get_state(w);
  s.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
  s.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
  s.minimized = st & GDK_WINDOW_STATE_ICONIFIED;
  return s;
}

WindowGeometry GtkShell::window_geometry() {
  WindowGeometry g;
  if (!window_) return g;
  gtk_window_get_size(window_, &g.width, &g.height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  g.scale = scale;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  g.x = x * scale;
  g.y = y * scale;
  return g;
}

void GtkShell::minimize() { gtk_window_iconify(window_); }

void GtkShell::set_maximized(bool on) {
  if (on) gtk_window_maximize(window_);
  else gtk_window_unmaximize(window_);
}

void GtkShell::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(window_);
  else gtk_window_unfullscreen(window_);
}

void GtkShell::begin_drag() {
  if (hidden_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  if (!pointer) return;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(window_)), nullptr, &mask);
  // The message arrives after the press; once the button is up there is
  // nothing left to drag, and a move started then would follow the pointer.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  // From the press itself, so the window keeps the point the user grabbed
  // even when the pointer has moved on before the message arrived.
  int x = last_press.x_root, y = last_press.y_root;
  if (last_press.button != 1) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, last_press.time);
}

}  // namespace orbimind::platform

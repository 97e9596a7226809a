#pragma once
// The Linux desktop: GTK 3 window, WebKitGTK web view, GIO for the system's
// applications and the single running instance. The class is split by
// concern over the files of this folder; only this folder calls GTK.
#include "platform/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>

namespace orbimind::platform {

class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  ~GtkShell() override = default;

  // gtk_shell.cpp: the main loop.
  void post(std::function<void()> fn) override;
  int run() override;
  void quit(int status) override;

  // single_instance.cpp
  bool claim_instance(const std::optional<std::string>& document, bool unique) override;
  void on_open_requests(OpenRequestHandler handler) override { open_requests = std::move(handler); }

  // window.cpp
  void create_window(const WindowSetup& setup, WindowEvents events) override;
  void show_window() override;
  WindowState window_state() override;
  WindowGeometry window_geometry() override;
  void minimize() override;
  void set_maximized(bool on) override;
  void set_fullscreen(bool on) override;
  void begin_drag() override;

  // web_view.cpp
  void load_page(const std::string& url, PageMessageHandler on_message) override;
  void eval_script(const std::string& script) override;
  void call_script(const std::string& body, std::function<void()> done) override;

  // drops.cpp: files dropped on the view open as a second launch's
  // documents do; the view never loads a drop (take_drop: a load of what
  // was dropped, refused).
  void watch_drops(GtkWidget* view);
  bool take_drop(const std::string& uri);
  void open_drop();

  // context_menu.cpp
  static void limit_context_menu(WebKitWebView* view);

  // dialogs.cpp
  void choose_file(const DialogRequest& request, DialogReply reply) override;

  // clipboard.cpp
  void clipboard_files(FilesReply reply) override;
  bool copy_files_to_clipboard(const std::vector<std::string>& paths) override;

  // system_open.cpp
  bool open_external(const std::string& target) override;
  void reveal(const std::string& path, std::function<void(bool)> done) override;

  // Shared between the concerns.
  struct Press {
    guint button = 0;
    int x_root = 0, y_root = 0;
    guint32 time = GDK_CURRENT_TIME;
  };
  WindowEvents events;
  PageMessageHandler on_message;
  OpenRequestHandler open_requests;
  std::string origin;  // "http://127.0.0.1:<port>", where the view may go
  Press last_press;    // the pointer's last press in the web view
  struct Drop {
    std::vector<std::string> uris;       // what the drag over the view carries
    GdkDragContext* dragged = nullptr;   // the drag those are of
    GdkDragContext* released = nullptr;  // the drag let go over the view
  };
  Drop drop;

 private:
  std::filesystem::path data_dir_;
  GtkWindow* window_ = nullptr;
  GtkWidget* offscreen_ = nullptr;  // holds the view in hidden mode
  WebKitWebView* view_ = nullptr;
  GApplication* app_ = nullptr;
  GdkRGBA background_{};
  bool hidden_ = false;
  int status_ = 0;
};

}  // namespace orbimind::platform

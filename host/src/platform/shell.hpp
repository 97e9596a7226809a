#pragma once
// Everything the host asks of the desktop: the main loop and its proxy, the
// window with its web view, file dialogs, the clipboard's file lists and the
// system's "open" and "reveal". The service never calls the OS shell itself.
// Every member except `post` is called on the main thread; every callback
// the shell makes runs on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbimind::platform {

struct FileFilter {
  std::string label;
  std::vector<std::string> endings;  // lower case, without "."; empty: every file
};

struct DialogRequest {
  enum class Kind { open, save } kind = Kind::open;
  std::string title;
  std::vector<FileFilter> filters;
  std::string proposed_name;  // save dialogs only
};

struct WindowSetup {
  std::uint32_t width = 0, height = 0;  // physical pixels; 0: default size
  std::int32_t x = 0, y = 0;
  bool maximized = false;
  bool light = false;  // background colour before the page paints
  bool hidden = false;  // never made visible
  std::string_view icon_png;  // the application icon; empty: none
};

struct WindowState {
  bool maximized = false;
  bool fullscreen = false;
  bool minimized = false;
};

struct WindowGeometry {
  int width = 0, height = 0;  // inner size, logical points
  double scale = 1;           // physical pixels per logical point
  int x = 0, y = 0;           // outer frame's top-left corner, physical pixels
};

// What the window reports back to the host.
struct WindowEvents {
  std::function<void()> changed;          // resized, focused or changed state
  std::function<void()> close_requested;  // the window manager's close, Ctrl+W
  std::function<void()> quit_requested;   // Ctrl+Q, the session ending
  std::function<void()> activated;        // the program was launched again without a document
};

using DialogReply = std::function<void(std::optional<std::string>)>;
using FilesReply = std::function<void(std::vector<std::string>)>;
using PageMessageHandler = std::function<void(const std::string&)>;
// URLs of documents the system asks the running program to open.
using OpenRequestHandler = std::function<void(const std::vector<std::string>& urls)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread: runs `fn` on the main thread, in order.
  virtual void post(std::function<void()> fn) = 0;
  // Runs the main loop until `quit`; returns the exit status.
  virtual int run() = 0;
  virtual void quit(int status) = 0;

  // Becomes the one running instance, or hands `document` (nothing: just
  // the request to come forward) to the instance that already runs and
  // returns false. With `unique` false every launch runs on its own.
  virtual bool claim_instance(const std::optional<std::string>& document, bool unique) = 0;
  virtual void on_open_requests(OpenRequestHandler handler) = 0;

  virtual void create_window(const WindowSetup& setup, WindowEvents events) = 0;
  virtual void load_page(const std::string& url, PageMessageHandler on_message) = 0;
  // Makes the window visible, brings it to the front and gives it focus.
  virtual void show_window() = 0;
  virtual WindowState window_state() = 0;
  virtual WindowGeometry window_geometry() = 0;
  virtual void minimize() = 0;
  virtual void set_maximized(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  // Moves the window with the pointer, as if its title bar had been pressed.
  virtual void begin_drag() = 0;

  // Evaluates script in the page without waiting for its result.
  virtual void eval_script(const std::string& script) = 0;
  // Runs `body` as the body of an async function in the page; `done` is
  // called once it has settled, failed, or could not run.
  virtual void call_script(const std::string& body, std::function<void()> done) = 0;

  // A path, or nothing when cancelled.
  virtual void choose_file(const DialogRequest& request, DialogReply reply) = 0;
  virtual void clipboard_files(FilesReply reply) = 0;
  // False when the clipboard refuses the list.
  virtual bool copy_files_to_clipboard(const std::vector<std::string>& paths) = 0;

  // Opens a web address or an absolute path with the system's default
  // application; true when the system took it.
  virtual bool open_external(const std::string& target) = 0;
  // Shows the file in the file manager; `done` tells whether that worked.
  virtual void reveal(const std::string& path, std::function<void(bool)> done) = 0;
};

// No window and no GTK: the service alone. Dialogs are answered from the
// file named by ORBIMIND_TEST_DIALOGS; the clipboard is a list in memory.
std::unique_ptr<Shell> make_headless_shell();

}  // namespace orbimind::platform

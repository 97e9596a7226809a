#pragma once
// Everything the host asks of the desktop: the main loop and its proxy, the
// window with its web view, file dialogs, the clipboard's file lists and the
// system's "open" and "reveal". The service never calls the OS shell itself.
// Every member except `post` is called on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
};

using DialogReply = std::function<void(std::optional<std::string>)>;
using FilesReply = std::function<void(std::vector<std::string>)>;
using PageMessageHandler = std::function<void(const std::string&)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread: runs `fn` on the main thread, in order.
  virtual void post(std::function<void()> fn) = 0;
  // Runs the main loop until `quit`; returns the exit status.
  virtual int run() = 0;
  virtual void quit(int status) = 0;

  virtual void create_window(const WindowSetup& setup) = 0;
  virtual void load_page(const std::string& url, PageMessageHandler on_message) = 0;
  virtual void show_window() = 0;
  // Evaluates script in the page without waiting for its result.
  virtual void eval_script(const std::string& script) = 0;

  // A path, or nothing when cancelled.
  virtual void choose_file(const DialogRequest& request, DialogReply reply) = 0;
  virtual void clipboard_files(FilesReply reply) = 0;
  virtual void copy_files_to_clipboard(const std::vector<std::string>& paths) = 0;

  virtual void open_external(const std::string& target) = 0;
  virtual void reveal(const std::string& path) = 0;
};

// No window and no GTK: the service alone. Dialogs are answered from the
// file named by ORBIMIND_TEST_DIALOGS; the clipboard is a list in memory.
std::unique_ptr<Shell> make_headless_shell();

}  // namespace orbimind::platform

#pragma once
// The host's side of the window, the same on every desktop: the page's
// messages and the hooks it is called through, the window-state reports,
// full screen, documents the system hands over, and how the window closes.
// Everything here runs on the main thread; the shell does the window work.
#include "app/launch_state.hpp"
#include "platform/shell.hpp"
#include "service/state.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace orbimind::app {

class Desktop {
 public:
  Desktop(platform::Shell& shell, service::ServiceState& state, LaunchState& launch, bool hidden);

  platform::WindowEvents window_events();

  // The page → host message table (page_messages.cpp).
  void on_page_message(const std::string& text);
  void on_page_ready();
  void on_window_changed();
  void on_open_requests(const std::vector<std::string>& urls);
  // The show fallback, and a second launch without a document.
  void show();

  // Requests that do not come from the page: the page first stores its
  // hot-exit snapshot, so that the changes of its last seconds survive.
  void request_close();
  void request_quit();
  // Stores the window's placement and ends the process with status 0.
  void close_path();

 private:
  enum class Push { always, on_change };
  void push_window_state(Push mode);
  void toggle_maximized();
  void toggle_fullscreen();
  void enter_fullscreen();
  void leave_fullscreen();
  void open_now(const std::string& path);
  void after_snapshot(std::function<void()> then);

  platform::Shell& shell_;
  service::ServiceState& state_;
  LaunchState& launch_;
  const bool hidden_;
  std::atomic<bool> reported_maximized_{false};
  std::atomic<bool> reported_fullscreen_{false};
  std::atomic<bool> remaximize_{false};
  bool closing_ = false;
};

// The hooks' scripts. JSON inside them has U+2028 and U+2029 escaped.
std::string win_state_script(bool maximized, bool fullscreen);
std::string host_open_path_script(const std::string& path);

// A document the system asks to open: a local file URL of a document ending
// whose file exists; nullopt otherwise.
std::optional<std::string> openable_document(const std::string& url);

}  // namespace orbimind::app

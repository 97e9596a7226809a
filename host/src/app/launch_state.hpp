#pragma once
// Launch-time state shared by the main thread and the page-message handler:
// the document handed to the page when it first reports ready, and a
// document the system asked to open before that.
#include <mutex>
#include <optional>
#include <string>

namespace orbimind::app {

class LaunchState {
 public:
  void set_answer(std::string json) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(json);
  }
  // The script for a page-ready event. The answer is handed over once; every
  // later ready event only hears that the launch is done.
  std::string take_ready_script() {
    std::lock_guard lock(mutex_);
    page_ready_ = true;
    if (!answer_) return "window.__launchReady&&window.__launchReady()";
    std::string script = "window.__openInitialFile&&window.__openInitialFile(" + *answer_ + ")";
    answer_.reset();
    return script;
  }
  bool page_ready() {
    std::lock_guard lock(mutex_);
    return page_ready_;
  }
  void set_pending_open(std::string path) {
    std::lock_guard lock(mutex_);
    pending_open_ = std::move(path);
  }
  std::optional<std::string> take_pending_open() {
    std::lock_guard lock(mutex_);
    auto p = std::move(pending_open_);
    pending_open_.reset();
    return p;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> answer_;
  std::optional<std::string> pending_open_;
  bool page_ready_ = false;
};

}  // namespace orbimind::app

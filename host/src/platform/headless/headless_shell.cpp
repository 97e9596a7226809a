// The headless backend: a queue-driven main loop for page tests, route tests
// and benchmarks, where no window can or should exist.
#include "platform/shell.hpp"

#include <orbimind/files.hpp>
#include <orbimind/log.hpp>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>

namespace orbimind::platform {

namespace {

// Takes the first line of the dialog script, removing it from the file.
// A missing or empty file, or an empty line, means the user cancelled.
std::optional<std::string> next_scripted_answer() {
  const char* script = std::getenv("ORBIMIND_TEST_DIALOGS");
  if (!script || !*script) return std::nullopt;
  auto read = read_file(script);
  if (!read || read->empty()) return std::nullopt;
  const std::string& text = *read;
  auto end = text.find('\n');
  std::string line = text.substr(0, end);
  std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
  std::ofstream(script, std::ios::binary | std::ios::trunc) << rest;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

class HeadlessShell final : public Shell {
 public:
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }

  int run() override {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || quitting_; });
        if (quitting_) return status_;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  void quit(int status) override {
    {
      std::lock_guard lock(mutex_);
      quitting_ = true;
      status_ = status;
    }
    wake_.notify_one();
  }

  // Every launch runs on its own: there is no desktop to hand documents to.
  bool claim_instance(const std::optional<std::string>&, bool) override { return true; }
  void on_open_requests(OpenRequestHandler) override {}

  void create_window(const WindowSetup&, WindowEvents) override {}
  void load_page(const std::string&, PageMessageHandler) override {}
  void show_window() override {}
  WindowState window_state() override { return {}; }
  WindowGeometry window_geometry() override { return {}; }
  void minimize() override {}
  void set_maximized(bool) override {}
  void set_fullscreen(bool) override {}
  void begin_drag() override {}
  void eval_script(const std::string&) override {}
  void call_script(const std::string&, std::function<void()> done) override { done(); }

  void choose_file(const DialogRequest&, DialogReply reply) override { reply(next_scripted_answer()); }
  void clipboard_files(FilesReply reply) override { reply(clipboard_); }
  bool copy_files_to_clipboard(const std::vector<std::string>& paths) override {
    clipboard_ = paths;
    return true;
  }

  bool open_external(const std::string& target) override {
    log_line("IPC", "打开（无窗口模式，未执行）: " + target);
    return true;
  }
  void reveal(const std::string& path, std::function<void(bool)> done) override {
    log_line("IPC", "显示位置（无窗口模式，未执行）: " + path);
    done(true);
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quitting_ = false;
  int status_ = 0;
  std::vector<std::string> clipboard_;  // main thread only
};

}  // namespace

std::unique_ptr<Shell> make_headless_shell() { return std::make_unique<HeadlessShell>(); }

}  // namespace orbimind::platform

/*
 * Connects the native window to the page: window events become scripts for the page, and open,
 * close and quit requests become actions on the shell. Documents requested before the page is
 * ready wait in the launch state until on_page_ready takes them. Closing and quitting both pass
 * through after_snapshot, which gives the page a limited time to save first.
 */
#include "app/desktop.hpp"

#include "service/document_kinds.hpp"
#include "service/documents.hpp"
#include "store/records.hpp"

#include <orbimind/json.hpp>
#include <orbimind/log.hpp>
#include <orbimind/text.hpp>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

namespace orbimind::app {

namespace fs = std::filesystem;

namespace {

// How long a close waits for the page's hot-exit snapshot before it goes on.
constexpr auto kSnapshotWait = std::chrono::milliseconds(600);

bool in_placement_range(int v) { return v >= 1 && v <= 9999; }

}  // namespace

// The script tests for the handler first, so it does nothing on a page that has not defined it.
std::string win_state_script(bool maximized, bool fullscreen) {
  return std::string("if(window.__onWinState)window.__onWinState(") + (maximized ? "true" : "false") + "," +
         (fullscreen ? "true" : "false") + ")";
}

// The path becomes a quoted JSON string that also serves as a JavaScript literal, so quotes and
// backslashes in file names cannot end it early. Bytes that are not UTF-8 are replaced first.
std::string host_open_path_script(const std::string& path) {
  std::string literal = text::escape_line_separators(json::compact(boost::json::string(text::to_utf8_lossy(path))));
  return "window.__hostOpenPath&&window.__hostOpenPath(" + literal + ")";
}

std::optional<std::string> openable_document(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const auto& u = *parsed;
  if (!text::iequals_ascii(u.scheme(), "file")) return std::nullopt;
  std::string host = u.host();
  if (!host.empty() && !text::iequals_ascii(host, "localhost")) return std::nullopt;
  // path() is percent-decoded, so a%20b becomes "a b" before the ending and the file are checked.
  std::string path = u.path();
  if (path.empty() || path.front() != '/') return std::nullopt;
  const service::DocumentKind* kind = service::document_kind(service::document_ending(path));
  if (!kind || !kind->opens) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return path;
}

Desktop::Desktop(platform::Shell& shell, service::ServiceState& state, LaunchState& launch, bool hidden)
    : shell_(shell), state_(state), launch_(launch), hidden_(hidden) {}

platform::WindowEvents Desktop::window_events() {
  return platform::WindowEvents{[this] { on_window_changed(); }, [this] { request_close(); },
                                [this] { request_quit(); }, [this] { show(); }};
}

void Desktop::show() {
  if (!hidden_) shell_.show_window();
}

void Desktop::push_window_state(Push mode) {
  auto s = shell_.window_state();
  // While in full screen the window is not maximised as far as the system
  // is concerned; the page keeps seeing what it saw before.
  bool maximized = s.fullscreen ? reported_maximized_.load() : s.maximized;
  bool fullscreen = s.fullscreen;
  // Window events that change neither flag send no script; Push::always skips this test.
  if (mode == Push::on_change && maximized == reported_maximized_ && fullscreen == reported_fullscreen_) return;
  reported_maximized_ = maximized;
  reported_fullscreen_ = fullscreen;
  shell_.eval_script(win_state_script(maximized, fullscreen));
}

void Desktop::on_window_changed() { push_window_state(Push::on_change); }

void Desktop::toggle_maximized() {
  if (shell_.window_state().fullscreen) {
    leave_fullscreen();
  } else {
    shell_.set_maximized(!shell_.window_state().maximized);
  }
  // Reads the state in a posted callback, and always reports it, so the page gets an answer even
  // if the request changed nothing.
  shell_.post([this] { push_window_state(Push::always); });
}

void Desktop::toggle_fullscreen() {
  if (shell_.window_state().fullscreen) leave_fullscreen();
  else enter_fullscreen();
  shell_.post([this] { push_window_state(Push::always); });
}

void Desktop::enter_fullscreen() {
  // A maximised window is restored before entering full screen, and remaximize_ tells
  // leave_fullscreen to maximise it again.
  if (shell_.window_state().maximized || remaximize_) {
    shell_.set_maximized(false);
    remaximize_ = true;
  } else {
    remaximize_ = false;
  }
  shell_.set_fullscreen(true);
}

void Desktop::leave_fullscreen() {
  shell_.set_fullscreen(false);
  if (remaximize_) shell_.set_maximized(true);
}

void Desktop::on_page_ready() {
  std::string ready = launch_.take_ready_script();
  log_line("init", "前端骨架就绪（ui-ready）——窗口上屏");
  // The page receives the window state and the ready script before any pending document is opened.
  push_window_state(Push::always);
  shell_.eval_script(ready);
  if (auto pending = launch_.take_pending_open()) open_now(*pending);
}

void Desktop::open_now(const std::string& path) {
  service::record_open(state_, path);
  shell_.eval_script(host_open_path_script(path));
}

void Desktop::on_open_requests(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    auto path = openable_document(url);
    if (!path) continue;
    // Only the first openable document is used, and the remaining URLs are ignored. Before the
    // page is ready it is stored for on_page_ready.
    if (launch_.page_ready()) open_now(*path);
    else launch_.set_pending_open(*path);
    return;
  }
}

void Desktop::close_path() {
  store::AppConfig copy = state_.config.copy();
  auto s = shell_.window_state();
  if (s.fullscreen) {
    // Full screen says nothing about the window's own placement.
  } else if (s.maximized) {
    // Size and position are left as stored, so the placement from before maximising is kept.
    copy.window_maximized = true;
  } else {
    auto g = shell_.window_geometry();
    // A position outside the range keeps the stored size as well as the stored position.
    if (in_placement_range(g.x) && in_placement_range(g.y)) {
      // Size is saved multiplied by the scale, position as it is: a width of 800 at scale 1.25 is
      // stored as 1000.
      copy.window_width = static_cast<std::uint32_t>(std::lround(g.width * g.scale));
      copy.window_height = static_cast<std::uint32_t>(std::lround(g.height * g.scale));
      copy.window_x = g.x;
      copy.window_y = g.y;
    }
    copy.window_maximized = false;
  }
  (void)store::save_config(state_.data_dir, copy);  // the old placement stays on disk
  shell_.quit(0);
}

void Desktop::after_snapshot(std::function<void()> then) {
  // The first request wins: closing_ is not reset here, so a later close or quit request does
  // nothing.
  if (closing_) return;
  closing_ = true;
  // Whichever comes first, the page's answer or the time limit, goes on.
  auto once = std::make_shared<std::function<void()>>(std::move(then));
  auto go_on = [once] {
    if (!*once) return;
    // Emptied before the call, so whichever of the two callbacks comes second finds no function
    // and returns; f keeps the action alive while it runs.
    auto f = std::move(*once);
    *once = nullptr;
    f();
  };
  shell_.call_script("if (window.__saveHotExitSnapshot) await window.__saveHotExitSnapshot();", go_on);
  platform::Shell* shell = &shell_;
  // The thread only sleeps and posts, leaving the action itself to the shell's queue. Detaching it
  // means the close never waits for the full time limit once the page has answered.
  std::thread([shell, go_on] {
    std::this_thread::sleep_for(kSnapshotWait);
    shell->post(go_on);
  }).detach();
}

void Desktop::request_close() {
  after_snapshot([this] { close_path(); });
}

void Desktop::request_quit() {
  // Unlike request_close, this quits without saving the window placement.
  after_snapshot([this] { shell_.quit(0); });
}

}  // namespace orbimind::app

// The page → host message table, compared in its order: exact texts first
// where the table lists them so, prefixes with the rest as the argument.
#include "app/page_messages.hpp"

#include "app/desktop.hpp"

#include <brindle/brindle.hpp>
#include <orbimind/log.hpp>
#include <orbimind/text.hpp>

#include <algorithm>
#include <array>
#include <filesystem>

namespace orbimind::app {

namespace fs = std::filesystem;

namespace {

// Windows' programs and scripts, then this platform's launchers and scripts.
constexpr std::array<std::string_view, 36> kDangerousEndings = {
    "exe", "com", "bat", "cmd", "ps1", "psm1", "vbs", "vbe", "js",  "jse",    "wsf",         "wsh",       "msi", "msp",
    "scr", "pif", "lnk", "url", "hta", "cpl",  "reg", "jar", "ahk", "scf", "inf", "gadget", "application", "appref-ms",
    "desktop", "sh", "bash", "run", "bin", "appimage", "py", "pl"};

bool existing_absolute(const std::string& path) {
  std::error_code ec;
  return !path.empty() && path.front() == '/' && fs::exists(path, ec);
}

// The argument after `prefix`, when `text` begins with it.
std::optional<std::string> after(const std::string& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

bool ending_is_dangerous(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ending = text::ascii_lower(name.substr(dot + 1));
  return std::find(kDangerousEndings.begin(), kDangerousEndings.end(), ending) != kDangerousEndings.end();
}

// Any regular file someone may execute: a launcher needs no ending here.
bool is_executable_file(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  using fs::perms;
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

}  // namespace

bool has_dangerous_ending(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // Windows reads what follows the first ":" as a stream; here it is part
  // of the name. Either reading must be harmless.
  return ending_is_dangerous(name.substr(0, name.find(':'))) || ending_is_dangerous(name);
}

bool open_with_system(platform::Shell& shell, const std::string& path) {
  if (!existing_absolute(path)) return false;
  if (has_dangerous_ending(path) || is_executable_file(path)) {
    log_line("open", "拒绝打开可执行/脚本类文件: " + path);
    return false;
  }
  return shell.open_external(path);
}

void reveal_path(platform::Shell& shell, const std::string& path, std::function<void(bool)> done) {
  if (!existing_absolute(path)) return done(false);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return done(open_with_system(shell, path));
  shell.reveal(path, std::move(done));
}

bool copy_files(platform::Shell& shell, std::string_view joined) {
  std::vector<std::string> paths;
  for (std::size_t start = 0;;) {
    auto bar = joined.find('|', start);
    paths.emplace_back(joined.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return shell.copy_files_to_clipboard(paths);
}

void Desktop::on_page_message(const std::string& text) {
  if (text == "ui-ready") {
    show();
    shell_.post([this] { on_page_ready(); });
  } else if (text == "win-minimize") {
    if (!shell_.window_state().minimized) shell_.minimize();
  } else if (text == "win-maximize") {
    toggle_maximized();
  } else if (text == "win-fullscreen") {
    toggle_fullscreen();
  } else if (text == "win-close") {
    close_path();
  } else if (auto version = after(text, "update-install:")) {
    brindle::ignore_install_request(*version);
  } else if (text == "win-drag") {
    shell_.begin_drag();
  } else if (auto url = after(text, "external:")) {
    if (url->starts_with("http://") || url->starts_with("https://")) shell_.open_external(*url);
  } else if (auto path = after(text, "openfile:")) {
    if (!open_with_system(shell_, *path)) log_line("IPC", "无法打开本地路径: " + *path);
  } else if (auto path = after(text, "reveal:")) {
    reveal_path(shell_, *path, [path = *path](bool ok) {
      if (!ok) log_line("IPC", "无法在资源管理器中定位: " + path);
    });
  } else if (auto paths = after(text, "copyfile:")) {
    if (!copy_files(shell_, *paths)) log_line("IPC", "复制文件到剪贴板失败: " + *paths);
  } else {
    log_line("IPC", "未识别的消息，已忽略: " + text);
  }
}

}  // namespace orbimind::app

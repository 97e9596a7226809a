#include "app/startup.hpp"

#include "app/command_line.hpp"
#include "app/desktop.hpp"
#include "app/launch_state.hpp"
#include "device/device_id.hpp"
#include "platform/linux_facts.hpp"
#include "service/documents.hpp"
#include "service/routes_assoc.hpp"
#include "service/routes.hpp"
#include "service/server.hpp"
#include "service/state.hpp"
#include "service/token.hpp"
#include "store/records.hpp"

#include <orbimind/clock.hpp>
#include <orbimind/json.hpp>
#include <orbimind/log.hpp>
#include <orbimind/text.hpp>
#include <brindle/services.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

namespace orbimind::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersion = ORBIMIND_VERSION;

std::optional<std::string> working_directory() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd.native();
}

// Step 5: the last document, unless the user turned reopening off. A last
// document that has gone is dropped from the records.
std::optional<std::string> last_document(store::AppConfig& config, const boost::json::object& prefs,
                                         const fs::path& data_dir) {
  auto reopen = prefs.find("reopenLastFile");
  if (reopen != prefs.end() && reopen->value().is_bool() && !reopen->value().get_bool()) return std::nullopt;
  std::string candidate = config.last_file;
  if (candidate.empty() && !config.recent_files.empty()) candidate = config.recent_files.front();
  if (candidate.empty()) return std::nullopt;
  std::error_code ec;
  if (fs::exists(candidate, ec)) return candidate;

  auto& recent = config.recent_files;
  recent.erase(std::remove(recent.begin(), recent.end(), candidate), recent.end());
  config.last_file.clear();
  if (auto err = store::save_config(data_dir, config))
    log_line("config", "清理失效的上次文件失败（不影响使用）: " + *err);
  log_line("init", "上次打开的文件已不存在，跳过自动打开: " + candidate);
  return std::nullopt;
}

std::string script_json(const boost::json::value& v) { return text::escape_line_separators(json::compact(v)); }

}  // namespace

int run(int argc, char** argv, const ShellFactory& make_shell, const Fixture& fixture) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto cl = read_command_line(args, working_directory());
  if (cl.answer) {
    std::cout << *cl.answer << std::flush;
    return 0;
  }
  for (const auto& line : cl.log_lines) log_raw(line);

  const fs::path data_dir = platform::data_dir();
  if (cl.unbind) {
    store::AppConfig config = store::load_config(data_dir);
    if (auto err = service::unbind_file_association(config)) log_line("assoc", "--unbind 失败: " + *err);
    return 0;
  }
  const bool hidden = std::getenv("ORBIMIND_TEST_HIDDEN") != nullptr;

  // 8, brought forward: the event loop exists before anything is counted or
  // written, because a second launch only hands its document to the running
  // instance and ends. Hidden launches always run on their own.
  std::unique_ptr<platform::Shell> shell = make_shell();
  if (!shell) {
    log_line("init", "无法打开窗口：没有可用的图形显示");
    return 1;
  }
  if (!shell->claim_instance(cl.initial_path, !hidden)) return 0;

  // 1–3: configuration, device identity, launch count.
  store::AppConfig config = store::load_config(data_dir);
  device::adopt_id(config.hw_device_id,
                   device::derive_id(platform::platform_uuid(), platform::root_device_number(), device::program_key()));
  if (config.usage_count != std::numeric_limits<std::uint32_t>::max()) ++config.usage_count;
  if (config.first_seen <= 0) config.first_seen = unix_seconds();
  if (auto err = store::save_config(data_dir, config)) log_line("config", "设备身份落盘失败（不影响使用）: " + *err);

  // 4–6: preferences, the document to open, the background colour.
  boost::json::object prefs = store::load_prefs(data_dir);
  std::optional<std::string> initial = cl.initial_path;
  const bool from_command_line = initial.has_value();
  if (!initial) initial = last_document(config, prefs, data_dir);
  auto appearance = prefs.find("appearance");
  const bool light = appearance != prefs.end() && appearance->value().is_string() && appearance->value().get_string() == "light";

  // 7: the runtime, one worker per logical processor, and the blocking pool.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  boost::asio::io_context runtime(static_cast<int>(workers));
  auto keep_running = boost::asio::make_work_guard(runtime);
  // The application services (12) outlive the pool that runs their jobs.
  std::optional<brindle::Services> services;
  boost::asio::thread_pool blocking(std::max(4u, 2 * workers));

  // 8: the main loop was made above; there is no menu bar, the window's
  // keys come with the window (14).

  // 9–11: port, library, token, service state.
  service::ServiceState state;
  state.port = service::choose_port();
  state.data_dir = data_dir;
  state.library.with([&](store::LibraryData& l) { l = store::load_library(data_dir); });
  state.token = service::make_token();
  state.config.with([&](store::AppConfig& c) { c = config; });
  state.prefs.with([&](boost::json::object& p) { p = prefs; });
  state.shell = shell.get();
  state.blocking = &blocking;

  // 12: application services, their clean-up of stale installers, and the
  // daily update check in the background.
  brindle::BrindleConfig services_config =
      brindle::make_config("orbimind", "Orbimind", std::string(kVersion), data_dir);
  services_config.identity = [data_dir] {
    store::AppConfig fresh = store::load_config(data_dir);
    return brindle::DeviceIdentity{fresh.hw_device_id, fresh.usage_count};
  };
  services.emplace(std::move(services_config),
                   [&blocking](std::function<void()> job) { boost::asio::post(blocking, std::move(job)); });
  services->startup_cleanup();
  boost::asio::post(blocking, [&services] { services->startup_update_task(); });

  // 13: routes, listener, serving.
  service::AssetSources sources = service::default_asset_sources(std::string(kVersion), *services);
  if (fixture.sources) sources = fixture.sources(std::move(sources));
  service::Router router = service::build_router(state, sources, *services);
  if (fixture.extra_routes) fixture.extra_routes(router, state);
  auto bound = service::bind_service_listener(runtime, state.port);
  if (bound.index() == 1) {
    std::cerr << "Error: " << std::get<1>(bound) << std::endl;
    return 1;
  }
  service::ServiceFrame frame{&router, service::GuardKeys{state.port, state.token}, {}};
  service::start_serving(std::move(std::get<0>(bound)), frame,
                         [](const std::string& err) { log_raw("[server] " + err); });
  std::vector<std::thread> runtime_threads;
  for (unsigned i = 0; i < workers; ++i) runtime_threads.emplace_back([&runtime] { runtime.run(); });

  // 14: the window, hidden until the page is ready.
  LaunchState launch;
  Desktop desktop(*shell, state, launch, hidden);
  store::AppConfig placed = state.config.copy();
  std::string_view icon;
  for (const auto& f : sources.page)
    if (f.route == "/icon.png") icon = f.bytes;
  shell->create_window(platform::WindowSetup{placed.window_width, placed.window_height, placed.window_x,
                                             placed.window_y, placed.window_maximized, light, hidden, icon},
                       desktop.window_events());

  // 15: the launch document.
  if (initial) {
    auto read = service::read_document(*initial);
    if (read) {
      launch.set_answer(script_json(*read));
    } else {
      const std::string& err = read.error();
      log_line("init", "读取初始文件失败: " + err);
      if (from_command_line) {
        boost::json::object failed;
        failed["kind"] = "error";
        failed["name"] = service::document_name(*initial);
        failed["path"] = service::path_text(*initial);
        failed["message"] = err;
        launch.set_answer(script_json(failed));
      }
    }
    service::record_open(state, *initial);
  }

  // 16: show the window after 3 seconds even if the page never reports ready.
  platform::Shell* proxy = shell.get();
  if (!hidden) {
    std::thread([proxy, &desktop] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      proxy->post([&desktop] { desktop.show(); });
    }).detach();
  }

  // 17–18: the page, then the main loop. Documents the system asks to open
  // arrive through the loop, so none is missed before it runs.
  shell->on_open_requests([&desktop](const std::vector<std::string>& urls) { desktop.on_open_requests(urls); });
  shell->load_page("http://127.0.0.1:" + std::to_string(state.port) + "/?platform=linux",
                   [&desktop](const std::string& text) { desktop.on_page_message(text); });
  int status = shell->run();
  // The close path ends the process here; nothing else needs an orderly stop.
  std::_Exit(status);
}

}  // namespace orbimind::app

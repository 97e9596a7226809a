#pragma once
// What every handler shares for the life of the process. Each record sits
// behind its own lock; a handler takes one for one short step and releases
// it before taking another.
#include "platform/shell.hpp"
#include "service/locked.hpp"
#include "store/records.hpp"

#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orbimind::service {

struct ServiceState {
  std::uint16_t port = 0;
  std::string token;
  std::filesystem::path data_dir;

  Locked<store::AppConfig> config;
  Locked<store::LibraryData> library;
  Locked<std::optional<std::string>> current_path;
  Locked<boost::json::object> prefs;

  platform::Shell* shell = nullptr;         // main-thread proxy, dialogs, clipboard
  boost::asio::thread_pool* blocking = nullptr;  // file and process work
};

}  // namespace orbimind::service

#include "brindle/brindle.hpp"

#include "util.hpp"

#include <cstdlib>

namespace brindle {

namespace {

std::string from_environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string BrindleConfig::installer_file_name(std::string_view version) {
  return "orbimind-setup-" + std::string(version) + ".exe";
}

std::string BrindleConfig::installer_url(std::string_view version) const {
  return installer_folder_url + "/" + installer_file_name(version);
}

std::optional<std::string> base_url_override(const char* variable) {
  const char* raw = std::getenv(variable);
  if (!raw) return std::nullopt;
  std::string v = text::trim_unicode(raw);
  while (!v.empty() && v.back() == '/') v.pop_back();
  if (!v.starts_with("http://") && !v.starts_with("https://")) return std::nullopt;
  return v;
}

BrindleConfig make_config(std::string identifier, std::string display_name, std::string version,
                          std::filesystem::path data_dir) {
  BrindleConfig c;
  c.identifier = std::move(identifier);
  c.display_name = std::move(display_name);
  c.version = std::move(version);
  c.data_dir = std::move(data_dir);
  c.update_dir = c.data_dir / "update";
  c.state_file = c.data_dir / "brindle-state.json";
  c.download_page_url = BRINDLE_DOWNLOAD_PAGE_URL;

  if (auto mock = base_url_override("ORBIMIND_UPDATE_MOCK_BASE")) {
    c.manifest_url = *mock + "/api/latest.json";
    c.installer_folder_url = *mock + "/download";
    c.allowed_download_prefixes = {*mock + "/"};
  } else {
    std::string base = BRINDLE_UPDATE_BASE_URL;
    c.manifest_url = base + "/api/latest.json";
    c.installer_folder_url = base + "/download";
    c.allowed_download_prefixes = {c.installer_folder_url + "/"};
  }

  c.feedback_base_url = base_url_override("ORBIMIND_FEEDBACK_MOCK_BASE").value_or(BRINDLE_FEEDBACK_BASE_URL);
  // The signing key is never part of the build; without one the feedback
  // channel answers "offline".
  c.feedback_key = from_environment("ORBIMIND_FEEDBACK_KEY");
  return c;
}

void ignore_install_request(std::string_view path) {
  detail::log_update("便携版不做应用内安装，忽略 update-install: " + std::string(path));
}

}  // namespace brindle

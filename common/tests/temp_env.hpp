#pragma once
// Test pieces shared by the host and the services library suites: a
// temporary directory, a scoped environment variable, whole-file helpers.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orbimind::testing {

namespace fs = std::filesystem;

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  fs::path path;
};

// Sets (or with nullopt unsets) a variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Creates the parent folders as needed.
void write_text(const fs::path& path, std::string_view bytes);
std::string read_text(const fs::path& path);

}  // namespace orbimind::testing

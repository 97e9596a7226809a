/*
 * Ties test state to object lifetimes: constructors create a directory or change a variable and
 * destructors undo it, while two helpers move raw file bytes.
 */
#include "temp_env.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace orbimind::testing {

TempDir::TempDir() {
  std::random_device rd;
  path = fs::temp_directory_path() / ("orbimind-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path);
}

TempDir::~TempDir() {
  // The error_code overloads keep filesystem failures during cleanup from throwing out of the
  // destructor.
  std::error_code ec;
  // A test may have taken write access away from a folder it made.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer. An unset variable leaves
  // old_ empty, so it is unset again afterwards.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

void write_text(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace orbimind::testing

#include "store/atomic_write.hpp"

#include <orbimind/files.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orbimind::store {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens and locks the temporary file, making sure the locked file is still
// the one at that name (another writer may have renamed it into place).
int open_locked_temp(const std::string& tmp, Fd& fd) {
  for (;;) {
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return errno;
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return errno;
    }
    struct stat held{}, named{};
    if (::fstat(fd.get(), &held) != 0) return errno;
    if (::stat(tmp.c_str(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      return 0;
  }
}

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::optional<WriteFailure> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                         bool dir_failure_matters) {
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec && dir_failure_matters) return WriteFailure{WriteFailure::Step::create_dir, os_error(ec.value())};
  }
  const std::string tmp = target.string() + ".tmp";
  Fd fd;
  auto fail = [](int err) { return WriteFailure{WriteFailure::Step::write, os_error(err)}; };
  if (int err = open_locked_temp(tmp, fd)) return fail(err);
  // A write that fails from here on removes the temporary file, which would
  // only go on holding the disk's space (a full disk stayed full).
  auto drop = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(err);
  };
  if (::ftruncate(fd.get(), 0) != 0) return drop(errno);
  // A document keeps the permissions it had.
  struct stat existing{};
  if (::stat(target.c_str(), &existing) == 0) ::fchmod(fd.get(), existing.st_mode & 07777);
  if (int err = write_all(fd.get(), bytes)) return drop(err);
  if (::fsync(fd.get()) != 0) return drop(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return drop(errno);
  // The rename itself lives in the directory; flush it too.
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return std::nullopt;
}

std::optional<std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  auto failure = write_atomic(target, bytes, true);
  if (!failure) return std::nullopt;
  return (failure->step == WriteFailure::Step::create_dir ? "创建目录失败：" : "写入失败：") + failure->error;
}

}  // namespace orbimind::store

/*
 * Reads files up to a byte limit, creates new ones without overwriting, and tests whether a path
 * exists. Reads and writes interrupted by a signal are retried; other failures in them come back
 * as text made from errno.
 */
#include "mrvd/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mrvd {
namespace {

// Closes the file on every way out.
struct FileDescriptor {
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int fd;
};

}  // namespace

std::expected<std::string, std::string> read_file_up_to(const std::filesystem::path& path,
                                                        std::size_t limit) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string text;
  char buf[65536];
  while (text.size() < limit) {
    // The last read shrinks to what is left: with a limit of 100000, a full first read of 65536
    // leaves 34464.
    const ssize_t n = ::read(file.fd, buf, std::min(sizeof buf, limit - text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::expected<void, FileError> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the existence check and the creation one step, and also refuses a dangling
  // symlink.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(FileError{errno == EEXIST, std::strerror(errno)});
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close and unlink may change errno, so the cause is kept first. The partial file has to go,
      // or a retry would meet EEXIST.
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(FileError{false, std::strerror(err)});
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return std::unexpected(FileError{false, std::strerror(errno)});
  return {};
}

// lstat does not follow a final symlink, so a dangling one counts here but not in path_exists.
bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace mrvd

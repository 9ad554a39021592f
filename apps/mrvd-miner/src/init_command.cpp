#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mrvd/app/console.hpp"
#include "mrvd/app/settings_template.hpp"
#include "mrvd/app/subcommands.hpp"

namespace mrvd {

CommandOutcome run_init(const InitArgs& args) {
  const std::string shown = args.path.string();
  struct stat st {};
  if (::lstat(args.path.c_str(), &st) == 0)
    return std::unexpected(fmt::format("{} already exists; not overwriting it", shown));
  const std::string text =
      render_settings_template(InitTemplate{std::nullopt, "regtest", std::nullopt, true, 85.0f});
  // O_EXCL: a file that appears after the check above is still never overwritten.
  const int fd = ::open(args.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected(fmt::format("{} already exists; not overwriting it", shown));
    return std::unexpected(fmt::format("cannot write {}: {}", shown, std::strerror(errno)));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      // The file is ours (O_EXCL); a half-written one would only mislead.
      ::unlink(args.path.c_str());
      return std::unexpected(fmt::format("cannot write {}: {}", shown, std::strerror(err)));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    return std::unexpected(fmt::format("cannot write {}: {}", shown, std::strerror(errno)));
  print_out(fmt::format("wrote {}. Set `address`, then run: mrvd-miner solo\n", shown));
  return std::uint8_t{0};
}

}  // namespace mrvd

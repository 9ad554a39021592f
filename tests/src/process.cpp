/*
 * Runs a child program for tests, with its standard output and error captured through two pipes.
 * spawn starts the child and hands back the read ends; pump moves whatever has arrived into out_
 * and err_, and both waiting methods are loops around it. wait reaps the child and then drains the
 * pipes to end of file, so its result holds the whole output. done_ records that the child has
 * been reaped, after which its pid must not be signalled again.
 */
#include "mrvd/testing/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace mrvd::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The child gets just the variables in options.env; nothing is inherited from the test's own
// environment.
int spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
          const ProcessOptions& options, int& out_fd, int& err_fd) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the child; the dup2 copies on 1 and 2 lose that flag
  // and survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (options.cwd) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  }
  std::vector<std::string> argv_s;
  argv_s.push_back(program.string());
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken once argv_s is complete: a later push_back could move the strings and
  // leave them dangling.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : options.env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child starts with default signal dispositions and an empty mask,
  // whatever the test process has set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv_s[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or reading would never reach end of file after the child
  // exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawn returns its error number and does not report through errno.
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  out_fd = out_pipe[0];
  err_fd = err_pipe[0];
  return pid;
}

// Follows the shell's convention: a child killed by SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// A set but empty variable counts as unset and falls back to the path compiled in.
std::filesystem::path build_folder() {
  const char* dir = std::getenv("MRVD_BINARY_DIR");
  return (dir != nullptr && *dir != '\0') ? dir : MRVD_BINARY_DIR;
}

std::filesystem::path miner_binary() {
  return build_folder() / "apps" / "mrvd-miner" / "mrvd-miner";
}

Process::Process(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ProcessOptions& options) {
  pid_ = spawn(program, args, options, out_fd_, err_fd_);
}

// A child still running is killed and then reaped, so no zombie outlives the object.
Process::~Process() {
  if (!done_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Waits for either stream and reads at most 4096 bytes from each. A closed stream is held as -1,
// which poll skips.
void Process::pump(std::chrono::milliseconds max_wait) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const int n = poll(fds, 2, static_cast<int>(max_wait.count()));
  if (n <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? out_fd_ : err_fd_;
    if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      close(fd);
      fd = -1;
    }
  }
}

// scanned_ moves past each complete line examined, so a later call resumes after the last match. A
// line without its newline yet is left for the next round.
std::optional<std::string> Process::wait_for_line(const std::string& needle,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    std::size_t nl;
    while ((nl = out_.find('\n', scanned_)) != std::string::npos) {
      std::string line = out_.substr(scanned_, nl - scanned_);
      scanned_ = nl + 1;
      if (line.find(needle) != std::string::npos) return line;
    }
    const auto now = Clock::now();
    if (now >= deadline || (out_fd_ < 0 && err_fd_ < 0)) return std::nullopt;
    if (out_fd_ < 0) {
      // Output closed: only standard error may still come; nothing more to scan.
      return std::nullopt;
    }
    // The cast truncates: with 0.4 ms left it gives 0, and poll would spin without the added
    // millisecond.
    pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
         std::chrono::milliseconds(1));
  }
}

void Process::signal(int sig) {
  if (!done_) kill(pid_, sig);
}

// Pumping between the checks keeps a talkative child from blocking on a full pipe. Past the
// deadline the child is killed, and the output so far is still returned.
ProcessResult Process::wait(std::chrono::milliseconds timeout) {
  ProcessResult result;
  const auto deadline = Clock::now() + timeout;
  while (!done_) {
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      done_ = true;
      break;
    }
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      done_ = true;
      result.timed_out = true;
      break;
    }
    pump(std::chrono::milliseconds(20));
  }
  while (out_fd_ >= 0 || err_fd_ >= 0) pump(std::chrono::milliseconds(200));
  result.exit_code = decode_status(status_);
  result.out = out_;
  result.err = err_;
  return result;
}

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const ProcessOptions& options, std::chrono::milliseconds timeout) {
  Process p(program, args, options);
  return p.wait(timeout);
}

}  // namespace mrvd::testing

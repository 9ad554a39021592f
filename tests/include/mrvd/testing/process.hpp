#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mrvd::testing {

// The build folder these tests were built in; $MRVD_BINARY_DIR names another.
[[nodiscard]] std::filesystem::path build_folder();

// The built program under test: apps/mrvd-miner/mrvd-miner of the build folder.
[[nodiscard]] std::filesystem::path miner_binary();

struct ProcessOptions {
  // The child's whole environment (never the test's own): name -> value.
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> cwd;
};

struct ProcessResult {
  int exit_code = -1;  // 128 + signal number when killed by a signal
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs `program args...` to completion (killed after `timeout`), capturing
// standard output and standard error; standard input is /dev/null.
[[nodiscard]] ProcessResult run_process(const std::filesystem::path& program,
                                        const std::vector<std::string>& args,
                                        const ProcessOptions& options = {},
                                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A child left running: read its output while it runs, signal it, wait for it.
class Process {
 public:
  Process(const std::filesystem::path& program, const std::vector<std::string>& args,
          const ProcessOptions& options = {});
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] int pid() const { return pid_; }
  // Waits until standard output holds a line containing `needle`, returning
  // that line, or nothing when the time runs out or the child closes its output.
  [[nodiscard]] std::optional<std::string> wait_for_line(const std::string& needle,
                                                         std::chrono::milliseconds timeout);
  void signal(int sig);
  // Waits for the child to end (killing it after `timeout`) and drains both streams.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // All standard output and error read so far.
  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

 private:
  void pump(std::chrono::milliseconds max_wait);

  int pid_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;  // the child's handle, and the read ends of its pipes
  void* out_pipe_ = nullptr;
  void* err_pipe_ = nullptr;
#else
  int out_fd_ = -1;
  int err_fd_ = -1;
#endif
  std::string out_;
  std::string err_;
  std::size_t scanned_ = 0;
  bool done_ = false;
  int status_ = 0;
};

}  // namespace mrvd::testing

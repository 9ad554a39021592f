/*
 * Lists the GPUs found, one printed line each; finding none gives one explaining line instead and
 * still exits with 0.
 */
#include <fmt/format.h>

#include "mrvd/app/console.hpp"
#include "mrvd/app/subcommands.hpp"
#include "mrvd/miner/gpu_discovery.hpp"

namespace mrvd {

std::vector<std::string> gpu_list_lines(const std::vector<GpuDevice>& gpus) {
  if (gpus.empty()) return {"no GPU that can mine KawPow was found (OpenCL is missing or offers none)\n"};
  std::vector<std::string> lines;
  for (const auto& gpu : gpus) {
    // The shift divides by 1048576 and drops the remainder: 8589934592 is shown as 8192.
    lines.push_back(
        fmt::format("{}: {} ({}), {} MB\n", gpu.index, gpu.name, gpu.vendor, gpu.global_memory >> 20));
  }
  return lines;
}

std::uint8_t run_gpus() {
  for (const auto& line : gpu_list_lines(list_gpus())) print_out(line);
  return 0;
}

}  // namespace mrvd

#include <fmt/format.h>

#include "mrvd/app/console.hpp"
#include "mrvd/app/subcommands.hpp"
#include "mrvd/miner/gpu_discovery.hpp"

namespace mrvd {

std::uint8_t run_gpus() {
  const auto gpus = list_gpus();
  if (gpus.empty()) print_out("no GPU that can mine KawPow was found (OpenCL is missing or offers none)\n");
  for (const auto& gpu : gpus) {
    print_out(fmt::format("{}: {} ({}), {} MB\n", gpu.index, gpu.name, gpu.vendor, gpu.global_memory >> 20));
  }
  return 0;
}

}  // namespace mrvd

#include <fmt/format.h>

#include <algorithm>

#include "mrvd/app/console.hpp"
#include "mrvd/app/subcommands.hpp"

namespace mrvd {
namespace {

constexpr std::uint64_t kMaxSeconds = 600;

}  // namespace

std::uint8_t run_bench(const BenchArgs& args) {
  [[maybe_unused]] const std::uint64_t seconds = std::clamp<std::uint64_t>(args.seconds, 1, kMaxSeconds);
  if (args.gpu) {
    // KawPow on a GPU needs the GPU lane, which this build does not have.
    print_err(fmt::format("GPU {} can't mine: the GPU lane isn't built into this version\n", *args.gpu));
    return 1;
  }
  // Seam: the RandomX benchmark of the miner library plugs in here.
  print_err("RandomX couldn't be prepared: the RandomX benchmark isn't built into this version\n");
  return 1;
}

}  // namespace mrvd

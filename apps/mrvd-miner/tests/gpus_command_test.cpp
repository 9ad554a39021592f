/*
 * Checks the text built for a list of GPUs without touching OpenCL: made-up devices go into
 * gpu_list_lines and the returned lines are compared whole, newlines included.
 */
#include <gtest/gtest.h>

#include "mrvd/app/subcommands.hpp"

namespace {

using mrvd::GpuDevice;

GpuDevice device(std::uint64_t index, std::string name, std::string vendor, std::uint64_t memory) {
  GpuDevice d;
  d.index = index;
  d.name = std::move(name);
  d.vendor = std::move(vendor);
  d.global_memory = memory;
  return d;
}

// Sizes are rounded down: one byte short of 3 MiB shows as 2 MB, and 25,757,220,864 bytes as 24564
// MB. An empty vendor still gets its brackets.
TEST(GpusCommand, OneLinePerDeviceWithWholeMebibytes) {
  const std::vector<GpuDevice> gpus = {
      device(0, "Radeon RX 7900", "Advanced Micro Devices, Inc.", 8'589'934'592),
      device(1, "an unnamed GPU", "", (3ull << 20) - 1),  // a remainder is dropped
      device(2, "GeForce RTX 4090", "NVIDIA Corporation", 25'757'220'864),
  };
  EXPECT_EQ(mrvd::gpu_list_lines(gpus), (std::vector<std::string>{
                                            "0: Radeon RX 7900 (Advanced Micro Devices, Inc.), 8192 MB\n",
                                            "1: an unnamed GPU (), 2 MB\n",
                                            "2: GeForce RTX 4090 (NVIDIA Corporation), 24564 MB\n",
                                        }));
}

// No devices still gives one line, so the user is told why nothing is listed.
TEST(GpusCommand, AnEmptyListGivesTheNoneFoundLine) {
  EXPECT_EQ(mrvd::gpu_list_lines({}),
            (std::vector<std::string>{
                "no GPU that can mine KawPow was found (OpenCL is missing or offers none)\n"}));
}

}  // namespace

#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mrvd/app/cli.hpp"
#include "mrvd/app/console.hpp"
#include "mrvd/miner/gpu_discovery.hpp"
#include "mrvd/miner/gpu_lane.hpp"
#include "mrvd/miner/randomx_benchmark.hpp"

namespace mrvd {

// What a subcommand body ends with: an exit code, or an error text that
// main prints as "error: {}" with exit code 2.
using CommandOutcome = std::expected<std::uint8_t, std::string>;

// Writes the example settings file; refuses when anything exists at the path.
[[nodiscard]] CommandOutcome run_init(const InitArgs& args);

// Lists the GPUs that can mine KawPow; always exit code 0.
[[nodiscard]] std::uint8_t run_gpus();
// The lines that `gpus` prints for this list, each with its newline.
[[nodiscard]] std::vector<std::string> gpu_list_lines(const std::vector<GpuDevice>& gpus);

// Measures RandomX on the processor (or, with a GPU number, KawPow on it).
[[nodiscard]] std::uint8_t run_bench(const BenchArgs& args);

// What the GPU benchmark calls; tests hand their own.
struct GpuBenchTools {
  // KawPow hashes per second of a GPU over some seconds.
  std::function<std::expected<std::uint64_t, GpuError>(std::uint64_t gpu, float seconds)> benchmark;
  std::function<std::vector<GpuDevice>()> list;
  // Degrees Celsius through a sensor; none when it cannot be read.
  std::function<std::optional<float>(GpuSensor::Kind kind, std::uint32_t bus)> temperature;
};

// gpu_benchmark, list_gpus and gpu_temperature over the system libraries.
[[nodiscard]] GpuBenchTools system_gpu_bench_tools();

// KawPow on GPU `gpu` for `seconds` (already clamped): the dataset line, then
// the rate and the temperature lines, or the failure line on `lines.err` with
// exit code 1.
[[nodiscard]] std::uint8_t run_gpu_bench(std::uint64_t gpu, std::uint64_t seconds, const GpuBenchTools& tools,
                                         const LineSink& lines);
// The result line of a RandomX benchmark on `threads` (at least 1) threads
// over `seconds`, newline included.
[[nodiscard]] std::string randomx_bench_line(const RandomxBenchmark& result, std::uint64_t threads,
                                             std::uint64_t seconds);

}  // namespace mrvd

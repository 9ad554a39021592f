/*
 * Runs the speed benchmark and prints its result as text lines. A request that names a GPU goes to
 * the KawPow path, while the rest measures RandomX on the processor. Both paths get a run time
 * that is already clamped, and both return 0 on success or 1 when the measurement couldn't be
 * made. The GPU path takes its device calls and its output as parameters, so it can run without
 * real hardware.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "mrvd/app/console.hpp"
#include "mrvd/app/status_output.hpp"
#include "mrvd/app/subcommands.hpp"
#include "mrvd/miner/gpu_lane.hpp"
#include "mrvd/miner/gpu_temperature.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/miner/randomx_benchmark.hpp"
#include "mrvd/miner/system_sensors.hpp"

namespace mrvd {
namespace {

constexpr std::uint64_t kMaxSeconds = 600;

// The qualifier's meaning depends on the mode: large pages in fast mode, too little free memory in
// low-memory mode.
std::string_view mode_text(RandomxMode mode, bool qualifier) {
  if (mode == RandomxMode::Fast) return qualifier ? "fast mode, large pages" : "fast mode";
  return qualifier ? "low-memory mode: this computer doesn't have 2.3 GB free" : "low-memory mode";
}

}  // namespace

GpuBenchTools system_gpu_bench_tools() {
  return {
      .benchmark = [](std::uint64_t gpu, float seconds) { return gpu_benchmark(gpu, seconds); },
      .list = [] { return list_gpus(); },
      .temperature = gpu_temperature,
  };
}

// A failed benchmark ends the run with 1, but a missing temperature is just reported and still
// gives 0.
std::uint8_t run_gpu_bench(std::uint64_t gpu, std::uint64_t seconds, const GpuBenchTools& tools,
                           const LineSink& lines) {
  lines.out(fmt::format("building KawPow's dataset on GPU {} (about 1 GB)...\n", gpu));
  const auto rate = tools.benchmark(gpu, static_cast<float>(seconds));
  if (!rate) {
    lines.err(fmt::format("GPU {} can't mine: {}\n", gpu, rate.error().message()));
    return 1;
  }
  lines.out(fmt::format("KawPow on GPU {}: {} over {} s\n", gpu, format_hash_rate(*rate), seconds));
  std::optional<float> temperature;
  const auto gpus = tools.list();
  // Matched by the device's own index, not its place in the list. A GPU that isn't found leaves
  // the temperature empty.
  const auto device = std::ranges::find(gpus, gpu, &GpuDevice::index);
  if (device != gpus.end() && device->sensor.kind != GpuSensor::Kind::None) {
    temperature = tools.temperature(device->sensor.kind, device->sensor.bus);
  }
  lines.out(temperature ? fmt::format("GPU {} temperature: {:.0f} C\n", gpu, *temperature)
                        : fmt::format("GPU {} temperature: its driver doesn't report it\n", gpu));
  return 0;
}

std::uint8_t run_bench(const BenchArgs& args) {
  // 0 becomes 1 and 9999 becomes 600.
  const std::uint64_t seconds = std::clamp<std::uint64_t>(args.seconds, 1, kMaxSeconds);
  // The processor arguments have no say over a GPU benchmark.
  if (args.gpu) return run_gpu_bench(*args.gpu, seconds, system_gpu_bench_tools(), LineSink{});
  // All hardware threads by default: a benchmark wants the machine's whole speed.
  std::uint64_t threads = args.threads ? resolve_thread_count(*args.threads) : hardware_thread_count();
  // The per-thread rate divides by this count, so it must not be zero.
  if (threads == 0) threads = 1;
  print_out(fmt::format("preparing RandomX on {} threads...\n", threads));
  auto sensors = system_sensors_new();
  const auto result =
      randomx_benchmark(threads, std::chrono::seconds(seconds), !args.light, !args.no_large_pages, *sensors);
  if (!result) {
    print_err(fmt::format("RandomX couldn't be prepared: {}\n", result.error()));
    return 1;
  }
  print_out(randomx_bench_line(*result, threads, seconds));
  return 0;
}

// 4000 hashes per second on 8 threads gives 500 per thread. The caller must pass at least one
// thread.
std::string randomx_bench_line(const RandomxBenchmark& result, std::uint64_t threads, std::uint64_t seconds) {
  return fmt::format("RandomX ({}): {} total, {} per thread over {} s\n",
                     mode_text(result.randomx_mode, result.randomx_qualifier),
                     format_hash_rate(result.hashes_per_second),
                     format_hash_rate(result.hashes_per_second / threads), seconds);
}

}  // namespace mrvd

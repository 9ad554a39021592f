/*
 * Holds the GPU side of solo mining: how many processor threads remain beside a GPU, how its lane
 * is opened and started, and the lines shown to the user. Solo mining opens the lane first, so
 * that a failure ends the run early, and later hands it to start_gpu_lane.
 */
#include "mrvd/app/solo_gpu.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mrvd/app/console.hpp"

namespace mrvd {

std::uint64_t cpu_threads_beside_gpu(std::uint64_t threads, std::uint64_t hardware_threads) {
  // One hardware thread is left free: 8 threads asked for on 8 become 7, and 4 stay 4. A count of
  // zero is caught first because the unsigned subtraction would wrap. The result is at least 1.
  const std::uint64_t spare = hardware_threads == 0 ? 0 : hardware_threads - 1;
  return std::max<std::uint64_t>(1, std::min(threads, spare));
}

std::expected<std::shared_ptr<GpuLane>, GpuError> open_system_gpu_lane(std::uint64_t gpu,
                                                                       std::uint64_t nonces) {
  auto lane = open_gpu_lane(gpu, nonces);
  if (!lane) return std::unexpected(std::move(lane.error()));
  return std::shared_ptr<GpuLane>(std::move(*lane));
}

std::string gpu_open_error_line(std::uint64_t gpu, const GpuError& error) {
  return fmt::format("error: GPU {} can't mine: {} (see `mrvd-miner gpus`)\n", gpu, error.message());
}

std::string gpu_lane_line(std::string_view name, std::optional<float> temperature, float max_temperature) {
  if (temperature) {
    return fmt::format("GPU lane: KawPow on {} ({:.0f} C now; it pauses at {:.0f} C)\n", name, *temperature,
                       max_temperature);
  }
  return fmt::format(
      "GPU lane: KawPow on {} (its driver doesn't report its temperature; watch it yourself)\n", name);
}

std::shared_ptr<MiningEngine> start_gpu_lane(float max_temperature, LogFormat format,
                                             std::shared_ptr<WorkSource> source,
                                             std::shared_ptr<HostSensors> sensors,
                                             const MinerSettings& settings, std::shared_ptr<GpuLane> lane) {
  // The name and temperature have to be read before the lane is moved into the engine below. JSON
  // output gets no such line.
  if (format == LogFormat::Text) print_out(gpu_lane_line(lane->name(), lane->temperature(), max_temperature));
  return std::make_shared<MiningEngine>(
      start_gpu_engine(std::move(source), std::move(sensors), settings, std::move(lane)));
}

}  // namespace mrvd

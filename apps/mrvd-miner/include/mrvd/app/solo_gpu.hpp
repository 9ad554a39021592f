#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mrvd/app/log_format.hpp"
#include "mrvd/miner/engine.hpp"
#include "mrvd/miner/gpu_lane.hpp"
#include "mrvd/miner/interfaces.hpp"

namespace mrvd {

// Nonces a solo run asks the GPU lane to search per call.
inline constexpr std::uint64_t solo_gpu_nonces_per_call = 4'194'304;

// The processor engine's thread count beside a GPU lane:
// max(1, min(threads, hardware_threads - 1)), so that one hardware thread is
// left to feed the GPU.
[[nodiscard]] std::uint64_t cpu_threads_beside_gpu(std::uint64_t threads, std::uint64_t hardware_threads);

// Opens GPU number `gpu` asking for `nonces` per search call; tests hand their
// own, a run `open_system_gpu_lane`.
using GpuLaneOpener =
    std::function<std::expected<std::shared_ptr<GpuLane>, GpuError>(std::uint64_t gpu, std::uint64_t nonces)>;

// open_gpu_lane over the system OpenCL library.
[[nodiscard]] std::expected<std::shared_ptr<GpuLane>, GpuError> open_system_gpu_lane(std::uint64_t gpu,
                                                                                     std::uint64_t nonces);

// The line a run ends with when its GPU cannot be opened, newline included.
[[nodiscard]] std::string gpu_open_error_line(std::uint64_t gpu, const GpuError& error);

// The text-format line that announces the GPU lane, newline included: the
// temperature now and where the lane pauses, or a warning when the driver
// reports none.
[[nodiscard]] std::string gpu_lane_line(std::string_view name, std::optional<float> temperature,
                                        float max_temperature);

// Prints the lane's line (text format only, reading the lane's name and
// temperature) and starts the GPU engine over the lane.
[[nodiscard]] std::shared_ptr<MiningEngine> start_gpu_lane(float max_temperature, LogFormat format,
                                                           std::shared_ptr<WorkSource> source,
                                                           std::shared_ptr<HostSensors> sensors,
                                                           const MinerSettings& settings,
                                                           std::shared_ptr<GpuLane> lane);

}  // namespace mrvd

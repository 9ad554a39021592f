#include "mrvd/miner/gpu_lane.hpp"

#include <fmt/format.h>

namespace mrvd {

struct OpenClLane::Impl {
  GpuDevice device;
  std::uint64_t nonces_per_call = 16;
};

OpenClLane::OpenClLane(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenClLane::~OpenClLane() = default;

std::string OpenClLane::name() {
  return impl_->device.name;
}
std::optional<float> OpenClLane::temperature() {
  return std::nullopt;
}
std::uint64_t OpenClLane::nonces_per_call() {
  return impl_->nonces_per_call;
}
std::optional<std::uint64_t> OpenClLane::device_memory() {
  if (impl_->device.global_memory == 0) return std::nullopt;
  return impl_->device.global_memory;
}
GpuSearchOutcome OpenClLane::search(const Hash256&, std::uint64_t, const U256&, std::uint64_t,
                                    std::uint64_t) {
  return {GpuSearchOutcome::Failed{"the GPU lane can't search yet"}};
}
GpuSensor OpenClLane::sensor() const {
  return impl_->device.sensor;
}

std::expected<std::shared_ptr<OpenClLane>, GpuError> open_gpu_lane(const OpenClApi&, std::uint64_t gpu_number,
                                                                   std::uint64_t, KawpowContextMaker) {
  return std::unexpected(GpuError{fmt::format("no OpenCL GPU number {}", gpu_number)});
}

std::expected<std::shared_ptr<OpenClLane>, GpuError> open_gpu_lane(std::uint64_t gpu_number,
                                                                   std::uint64_t requested_nonces) {
  const OpenClApi* api = opencl_api();
  if (api == nullptr) return std::unexpected(GpuError{fmt::format("no OpenCL GPU number {}", gpu_number)});
  return open_gpu_lane(*api, gpu_number, requested_nonces);
}

std::expected<std::uint64_t, GpuError> gpu_benchmark(const OpenClApi&, std::uint64_t gpu_number, float,
                                                     KawpowContextMaker) {
  return std::unexpected(GpuError{fmt::format("no OpenCL GPU number {}", gpu_number)});
}

std::expected<std::uint64_t, GpuError> gpu_benchmark(std::uint64_t gpu_number, float seconds) {
  const OpenClApi* api = opencl_api();
  if (api == nullptr) return std::unexpected(GpuError{fmt::format("no OpenCL GPU number {}", gpu_number)});
  return gpu_benchmark(*api, gpu_number, seconds);
}

}  // namespace mrvd

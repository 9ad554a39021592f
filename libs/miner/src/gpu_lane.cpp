/*
 * Searches for KawPow nonces on one OpenCL GPU and confirms a hit on the CPU before reporting it.
 * open_gpu_lane copies the device's facts into an Impl and wraps it in a shared lane; search then
 * prepares the CPU context for the height's epoch, runs the GPU over the nonce range and rehashes
 * the first hit. Context and device state persist between searches, each behind its own mutex.
 * gpu_benchmark uses no lane: it opens the device itself and measures at epoch 0.
 */
#include "mrvd/miner/gpu_lane.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "mrvd/miner/gpu_device.hpp"
#include "mrvd/miner/gpu_temperature.hpp"

namespace mrvd {

namespace {

constexpr std::uint64_t min_nonces_per_call = 16;
constexpr std::uint64_t mebibyte = 1'048'576;
constexpr std::uint64_t gibibyte = 1'024 * mebibyte;
// Devices that report nothing, or more than any epoch needs, count as this.
constexpr std::uint64_t assumed_device_memory = 48 * gibibyte;
constexpr std::uint64_t epoch_memory_growth = 8 * mebibyte;

// Both 0 and 64 GiB become 48 GiB, while 8 GiB stays as reported. A device of unknown size
// therefore passes the memory check up to epoch 6016, which needs exactly 48 GiB.
std::uint64_t usable_device_memory(std::uint64_t reported) {
  return reported == 0 || reported >= assumed_device_memory ? assumed_device_memory : reported;
}

// 1 GiB plus 8 MiB per epoch, saturating.
std::uint64_t epoch_memory_needed(std::uint64_t epoch) {
  // Dividing the limit instead of multiplying the epoch keeps the test itself from overflowing.
  // The saturated result exceeds any usable memory, so such an epoch is refused. Epoch 500 needs
  // 1024 + 4000 = 5024 MiB.
  if (epoch > (std::numeric_limits<std::uint64_t>::max() - gibibyte) / epoch_memory_growth) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return gibibyte + epoch * epoch_memory_growth;
}

GpuSearchOutcome failed(std::string text) {
  return {GpuSearchOutcome::Failed{std::move(text)}};
}

}  // namespace

// The name, sensor, memory size and nonce count are set before the lane is shared and only read
// afterwards, so their getters take no lock.
struct OpenClLane::Impl {
  std::string name;
  GpuSensor sensor;
  std::uint64_t global_memory = 0;
  std::uint64_t nonces_per_call = min_nonces_per_call;
  // When empty, kawpow_context_new builds the contexts.
  KawpowContextMaker make_context;

  // Lock order: epoch_mutex, then device_mutex.
  std::mutex epoch_mutex;
  std::optional<KawpowContext> epoch_context;
  std::mutex device_mutex;
  GpuDeviceState device;

  // Makes sure of the processor's context for `epoch`; a text on failure.
  std::optional<std::string> ensure_context(std::uint64_t epoch) {
    // The caller must hold epoch_mutex. A context already built for this epoch is reused without
    // repeating the memory check.
    if (epoch_context && epoch_context->epoch() == epoch) return std::nullopt;
    const std::uint64_t memory = usable_device_memory(global_memory);
    const std::uint64_t needed = epoch_memory_needed(epoch);
    // Checked before the old context is dropped, so a refused epoch leaves the previous one ready
    // for use.
    if (memory < needed) {
      return fmt::format(
          "KawPow epoch {} needs up to {} MB of GPU memory, more than the {} MB this device has; not built",
          epoch, needed / mebibyte, memory / mebibyte);
    }
    // Freed first so that two contexts are never held at once. If building then fails, the lane
    // has no context and the next search tries again.
    epoch_context.reset();
    auto made = make_context ? make_context(epoch) : kawpow_context_new(epoch);
    if (!made) return pow_error_display(made.error());
    epoch_context.emplace(std::move(*made));
    return std::nullopt;
  }
};

OpenClLane::OpenClLane(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenClLane::~OpenClLane() = default;

std::string OpenClLane::name() {
  return impl_->name;
}

// Takes neither of the lane's mutexes, so a temperature can be read while a search is running.
std::optional<float> OpenClLane::temperature() {
  if (impl_->sensor.kind == GpuSensor::Kind::None) return std::nullopt;
  return gpu_temperature(impl_->sensor.kind, impl_->sensor.bus);
}

std::uint64_t OpenClLane::nonces_per_call() {
  return impl_->nonces_per_call;
}

std::optional<std::uint64_t> OpenClLane::device_memory() {
  // Zero is how a failed memory query is stored, so it is passed on as unknown.
  if (impl_->global_memory == 0) return std::nullopt;
  return impl_->global_memory;
}

GpuSensor OpenClLane::sensor() const {
  return impl_->sensor;
}

GpuSearchOutcome OpenClLane::search(const Hash256& header_hash, std::uint64_t height, const U256& target,
                                    std::uint64_t start_nonce, std::uint64_t count) {
  Impl& lane = *impl_;
  // Held to the end because the context is still used for the CPU check; searches on one lane
  // therefore run one after another.
  const std::scoped_lock epoch_lock(lane.epoch_mutex);
  if (auto problem = lane.ensure_context(height / kawpow_epoch_length)) return failed(std::move(*problem));
  const KawpowContext& context = *lane.epoch_context;

  std::expected<std::vector<std::uint64_t>, std::string> found;
  {
    // Covers the GPU call alone, so the device is free again during the CPU hash.
    const std::scoped_lock device_lock(lane.device_mutex);
    found = gpu_kawpow_search(lane.device, context, header_hash, height, target, start_nonce, count);
  }
  if (!found) return failed(std::move(found.error()));
  if (found->empty()) return {GpuSearchOutcome::NotFound{}};

  // Only the smallest is confirmed and reported; the call's others are dropped.
  const std::uint64_t nonce = found->front();
  const auto reference = kawpow_hash(context, height, header_hash, nonce);
  if (!reference) return failed(pow_error_display(reference.error()));
  // The hash is read as a big-endian number, and one equal to the target still counts. The
  // reported mix hash is the CPU's, not the GPU's.
  if (U256::from_be_bytes(reference->final_hash.bytes) <= target) {
    return {GpuSearchOutcome::Found{nonce, reference->mix_hash}};
  }
  return failed(
      fmt::format("{}: the GPU's answer for nonce {} differs from the CPU reference, so nothing it finds is "
                  "used (please report "
                  "it)",
                  lane.name, nonce));
}

// Opens the device but builds no context; the first search does that, so context errors show up
// there and not here.
std::expected<std::shared_ptr<OpenClLane>, GpuError> open_gpu_lane(const OpenClApi& api,
                                                                   std::uint64_t gpu_number,
                                                                   std::uint64_t requested_nonces,
                                                                   KawpowContextMaker make_context) {
  auto device = gpu_open_device(api, gpu_number);
  if (!device) return std::unexpected(GpuError{std::move(device.error())});
  auto impl = std::make_unique<OpenClLane::Impl>();
  impl->name = device->gpu.name;
  impl->sensor = device->gpu.sensor;
  impl->global_memory = device->gpu.global_memory;
  // A request for 0 nonces becomes 16, while 1000 stays 1000.
  impl->nonces_per_call = std::max(requested_nonces, min_nonces_per_call);
  impl->make_context = std::move(make_context);
  // Moved last, since the lines above still read the GPU's details from it.
  impl->device = std::move(*device);
  return std::make_shared<OpenClLane>(std::move(impl));
}

std::expected<std::shared_ptr<OpenClLane>, GpuError> open_gpu_lane(std::uint64_t gpu_number,
                                                                   std::uint64_t requested_nonces) {
  const OpenClApi* api = opencl_api();
  // Without an OpenCL runtime no number can match, so the answer is worded as a missing GPU.
  if (api == nullptr) return std::unexpected(GpuError{fmt::format("no OpenCL GPU number {}", gpu_number)});
  return open_gpu_lane(*api, gpu_number, requested_nonces);
}

std::expected<std::uint64_t, GpuError> gpu_benchmark(const OpenClApi& api, std::uint64_t gpu_number,
                                                     float seconds, KawpowContextMaker make_context) {
  // Made before the device is opened, so a context failure leaves the GPU untouched.
  auto context = make_context ? make_context(0) : kawpow_context_new(0);
  if (!context) return std::unexpected(GpuError{pow_error_display(context.error())});
  auto device = gpu_open_device(api, gpu_number);
  if (!device) return std::unexpected(GpuError{std::move(device.error())});
  // The DAG must be on the device before the timed run can use it.
  if (auto built = gpu_build_dag(*device, *context); !built)
    return std::unexpected(GpuError{std::move(built.error())});
  auto rate = gpu_benchmark_run(*device, *context, seconds, *steady_clock_source());
  if (!rate) return std::unexpected(GpuError{std::move(rate.error())});
  return *rate;
}

std::expected<std::uint64_t, GpuError> gpu_benchmark(std::uint64_t gpu_number, float seconds) {
  const OpenClApi* api = opencl_api();
  if (api == nullptr) return std::unexpected(GpuError{fmt::format("no OpenCL GPU number {}", gpu_number)});
  return gpu_benchmark(*api, gpu_number, seconds);
}

}  // namespace mrvd

#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mrvd/common/hash256.hpp"
#include "mrvd/common/u256.hpp"
#include "mrvd/miner/gpu_discovery.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/miner/opencl.hpp"
#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/pow_algos/pow_error.hpp"

namespace mrvd {

// The failure of opening a GPU lane or of the GPU benchmark; the text is
// shown to the user as it is.
struct GpuError {
  std::string text;

  [[nodiscard]] const std::string& message() const { return text; }

  friend bool operator==(const GpuError&, const GpuError&) = default;
};

// One OpenCL GPU that searches KawPow nonces: the program's GpuLane. Holds
// the device's OpenCL objects, the dataset of the epoch last searched, up to
// three built period kernels and the processor's light context of that epoch,
// which re-checks every hit before it is reported.
//
// Threads: only `search` locks (the epoch-context lock, and inside it the
// device lock); the other operations read fields that never change, and
// `temperature` asks the vendor library without a lane lock. Every failure of
// a search is a Failed text and leaves the lane usable.
class OpenClLane final : public GpuLane {
 public:
  struct Impl;

  // Made by open_gpu_lane.
  explicit OpenClLane(std::unique_ptr<Impl> impl);
  OpenClLane(const OpenClLane&) = delete;
  OpenClLane& operator=(const OpenClLane&) = delete;
  ~OpenClLane() override;

  [[nodiscard]] std::string name() override;
  // None when the device has no sensor or it cannot be read.
  [[nodiscard]] std::optional<float> temperature() override;
  [[nodiscard]] std::uint64_t nonces_per_call() override;
  // CL_DEVICE_GLOBAL_MEM_SIZE; none when the device reports 0.
  [[nodiscard]] std::optional<std::uint64_t> device_memory() override;
  // Tries start .. start + count - 1 with count rounded up to a multiple of
  // 16; builds the epoch's dataset and the period's kernel first when needed
  // (minutes for a new epoch). Found only after the processor confirmed the
  // smallest nonce the device reported, with the processor's mix hash.
  [[nodiscard]] GpuSearchOutcome search(const Hash256& header_hash, std::uint64_t height, const U256& target,
                                        std::uint64_t start_nonce, std::uint64_t count) override;

  // How the temperature is read.
  [[nodiscard]] GpuSensor sensor() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens OpenCL GPU `gpu_number` (its number in `list_gpus`) for KawPow, with
// max(requested_nonces, 16) nonces per call. Runs the process's OpenCL guard;
// with OpenCL off or missing the GPU does not exist. Errors: "no OpenCL GPU
// number {}", "OpenCL: {}" (the status by its header name), "the DAG kernel
// didn't build: {}".
[[nodiscard]] std::expected<std::shared_ptr<OpenClLane>, GpuError> open_gpu_lane(
    std::uint64_t gpu_number, std::uint64_t requested_nonces);

// Makes the processor's light context of an epoch for the lane; empty means
// kawpow_context_new. Called on the lane's search thread.
using KawpowContextMaker = std::function<std::expected<KawpowContext, PowError>(std::uint64_t epoch)>;

// The same over a given table, which must outlive the lane, and with the
// contexts of `make_context` (tests hand small made-up ones).
[[nodiscard]] std::expected<std::shared_ptr<OpenClLane>, GpuError> open_gpu_lane(
    const OpenClApi& api, std::uint64_t gpu_number, std::uint64_t requested_nonces,
    KawpowContextMaker make_context = {});

// KawPow hashes per second of GPU `gpu_number` over `seconds` (the caller
// clamps them): builds the epoch-0 light context and dataset on a device
// state of its own (minutes), warms up with 65,536 nonces, then counts
// 262,144-nonce launches until the time is up. Everything is released before
// it returns. 0 seconds or less gives 0. Errors: those of opening the device,
// building the dataset and searching, as their texts.
[[nodiscard]] std::expected<std::uint64_t, GpuError> gpu_benchmark(std::uint64_t gpu_number, float seconds);
// The same over a given table, taking the epoch-0 context of `make_context`.
[[nodiscard]] std::expected<std::uint64_t, GpuError> gpu_benchmark(const OpenClApi& api,
                                                                   std::uint64_t gpu_number, float seconds,
                                                                   KawpowContextMaker make_context = {});

}  // namespace mrvd

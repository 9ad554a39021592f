#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "mrvd/common/hash256.hpp"
#include "mrvd/common/u256.hpp"
#include "mrvd/consensus/address.hpp"
#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/network.hpp"
#include "mrvd/miner/threads_setting.hpp"

namespace mrvd {

// The failure of a WorkSource operation. Capped: the node refuses work for
// an algorithm that holds too many recent blocks. Message: anything else.
struct NodeError {
  struct Capped {
    std::uint8_t algorithm;
    friend bool operator==(const Capped&, const Capped&) = default;
  };
  struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
  };

  std::variant<Capped, Message> kind;

  [[nodiscard]] static NodeError from_text(std::string text) { return NodeError{Message{std::move(text)}}; }
  [[nodiscard]] static NodeError capped(std::uint8_t algorithm) { return NodeError{Capped{algorithm}}; }
  [[nodiscard]] bool is_capped() const { return std::holds_alternative<Capped>(kind); }

  // The display text kept as an engine's last error.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const NodeError&, const NodeError&) = default;
};

// Where work comes from and where solved blocks go. One object serves every
// engine of a run; the supervisors and all workers call it at once, so every
// operation must be safe from several threads. target_override and
// nonce_base are called while the engine holds its job-slot lock: they must
// return quickly and never call back into the engine.
class WorkSource {
 public:
  WorkSource() = default;
  WorkSource(const WorkSource&) = delete;
  WorkSource& operator=(const WorkSource&) = delete;
  virtual ~WorkSource() = default;

  // The node's best block hash, compared with the job's previous-block hash.
  [[nodiscard]] virtual std::expected<Hash256, NodeError> best_block_hash() = 0;
  // The chain's height; absent when the source cannot tell.
  [[nodiscard]] virtual std::expected<std::optional<std::uint64_t>, NodeError> tip_height() = 0;
  // A block template paying `payout_key`, for the algorithm asked (the engine
  // mines by the algorithm byte of the returned header).
  [[nodiscard]] virtual std::expected<Block, NodeError> block_template(const AddressPayload& payout_key,
                                                                       std::uint8_t algorithm) = 0;
  // Success means the node accepted the block.
  [[nodiscard]] virtual std::expected<void, NodeError> submit_block(const Block& block) = 0;
  // A present value replaces the block's own target when it is easier, and
  // makes the job one that keeps mining after a hit.
  [[nodiscard]] virtual std::optional<U256> target_override(const Block& block);
  // Where workers start their nonces (worker i starts at base + i).
  [[nodiscard]] virtual std::uint64_t nonce_base();
};

// The engine's view of the host. Shared by every engine of a run and called
// from their supervisor threads. on_battery is called while an engine holds
// its pause lock: it must not block for long or call back into the engine.
class HostSensors {
 public:
  HostSensors() = default;
  HostSensors(const HostSensors&) = delete;
  HostSensors& operator=(const HostSensors&) = delete;
  virtual ~HostSensors() = default;

  // 1 on battery, 0 not, 2 cannot tell; the engine tests bit 0 only.
  [[nodiscard]] virtual std::uint8_t on_battery() = 0;
  // Degrees Celsius; absent never pauses.
  [[nodiscard]] virtual std::optional<float> cpu_temperature() = 0;
  // Free physical memory in bytes; absent counts as enough for fast RandomX.
  [[nodiscard]] virtual std::optional<std::uint64_t> available_memory() = 0;
};

// The answer of one GpuLane search.
struct GpuSearchOutcome {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Found {
    std::uint64_t nonce;
    Hash256 mix_hash;
    friend bool operator==(const Found&, const Found&) = default;
  };
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<NotFound, Found, Failed> kind;

  friend bool operator==(const GpuSearchOutcome&, const GpuSearchOutcome&) = default;
};

// One GPU that searches KawPow nonces for a GPU engine. Shared between the
// engine's supervisor (temperature, device_memory), its single worker
// (nonces_per_call, search, name) and status readers (name).
class GpuLane {
 public:
  GpuLane() = default;
  GpuLane(const GpuLane&) = delete;
  GpuLane& operator=(const GpuLane&) = delete;
  virtual ~GpuLane() = default;

  [[nodiscard]] virtual std::string name() = 0;
  [[nodiscard]] virtual std::optional<float> temperature() = 0;
  [[nodiscard]] virtual std::uint64_t nonces_per_call() = 0;
  // The device's memory in bytes; absent when not reported.
  [[nodiscard]] virtual std::optional<std::uint64_t> device_memory() = 0;
  // Tries at least the nonces start .. start + count - 1 and reports one that
  // meets `target`, with its mix hash. May take long (a new epoch's data).
  [[nodiscard]] virtual GpuSearchOutcome search(const Hash256& header_hash, std::uint64_t height,
                                                const U256& target, std::uint64_t start_nonce,
                                                std::uint64_t count) = 0;
};

// What an engine is started with; the engine keeps its own copy.
struct MinerSettings {
  // After an accepted block no new work is fetched until this has passed.
  std::chrono::milliseconds post_block_wait{0};
  // Requested worker count; the engine turns 0 into one worker and caps it
  // at twice the hardware threads.
  std::uint64_t threads = 1;
  AddressPayload payout_key{};
  float max_temperature = 85.0F;  // degrees Celsius
  bool fast_randomx_allowed = true;
  bool large_pages = true;
  bool pause_on_battery = true;
  std::uint8_t algorithm = 2;  // PowAlgorithm asked of block_template

  friend bool operator==(const MinerSettings&, const MinerSettings&) = default;
};

// The defaults for a network: a 5 s post-block wait and no fast RandomX on
// the regression-test network, none of that elsewhere; default_thread_count
// threads; 85 degrees; large pages and pausing on battery on; RandomX.
[[nodiscard]] MinerSettings miner_settings_for_network(Network network, const AddressPayload& payout_key);

// Cores gives physical_core_count; a count is returned unchanged (0 included).
[[nodiscard]] std::uint64_t resolve_thread_count(const ThreadsSetting& setting);
// Physical processor cores by a fresh query; hardware_thread_count when the
// system reports none.
[[nodiscard]] std::uint64_t physical_core_count();
// max(1, hardware threads / 2).
[[nodiscard]] std::uint64_t default_thread_count();
// The logical processors available to this process; 1 when unknown.
[[nodiscard]] std::uint64_t hardware_thread_count();

}  // namespace mrvd

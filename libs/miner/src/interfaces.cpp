/*
 * Supplies fallback answers for work sources, the text of node errors and the starting miner
 * settings for a network. The default thread count is half the hardware threads, and the processor
 * queries fall back step by step, so a machine that reports nothing still yields one thread.
 */
#include "mrvd/miner/interfaces.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mrvd/platform/system_info.hpp"

namespace mrvd {

std::string NodeError::message() const {
  if (const auto* capped = std::get_if<Capped>(&kind)) {
    return fmt::format(
        "algorithm {} has 40 of the last 100 blocks while the cap is in force; wait, or mine another",
        capped->algorithm);
  }
  return std::get<Message>(kind).text;
}

std::optional<U256> WorkSource::target_override(const Block& /*block*/) {
  return std::nullopt;
}

std::uint64_t WorkSource::nonce_base() {
  return 0;
}

MinerSettings miner_settings_for_network(Network network, const AddressPayload& payout_key) {
  const std::uint8_t is_regtest = network_params(network).is_regtest;
  MinerSettings settings;
  // The flag acts as a number: 5000 ms times 1 waits five seconds on regtest, times 0 gives no
  // wait elsewhere.
  settings.post_block_wait = std::chrono::milliseconds(5000) * is_regtest;
  settings.threads = default_thread_count();
  settings.payout_key = payout_key;
  settings.max_temperature = 85.0F;
  settings.fast_randomx_allowed = is_regtest == 0;
  settings.large_pages = true;
  settings.pause_on_battery = true;
  settings.algorithm = 2;
  return settings;
}

std::uint64_t resolve_thread_count(const ThreadsSetting& setting) {
  return setting.is_cores() ? physical_core_count() : setting.count;
}

std::uint64_t physical_core_count() {
  const auto cores = SystemInfo{}.physical_cores();
  // An unknown or zero core count falls back to hardware threads, which never come out below one.
  if (!cores || *cores == 0) return hardware_thread_count();
  return *cores;
}

std::uint64_t default_thread_count() {
  return std::max<std::uint64_t>(1, hardware_thread_count() / 2);
}

std::uint64_t hardware_thread_count() {
  const auto threads = process_hardware_threads();
  if (!threads || *threads == 0) return 1;
  return *threads;
}

}  // namespace mrvd

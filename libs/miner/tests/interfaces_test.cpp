// ctest-labels: posix
#include "mrvd/miner/interfaces.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include "mrvd/platform/system_info.hpp"

namespace mrvd {
namespace {

using namespace std::chrono_literals;

TEST(MinerSettingsForNetwork, RegtestWaitsAndHasNoFastRandomx) {
  const AddressPayload key{{1, 2, 3}};
  const MinerSettings regtest = miner_settings_for_network(Network::Regtest, key);
  // The regtest settings differ from the two public networks in the wait and in fast RandomX; the
  // loop below pins the other values for those two.
  EXPECT_EQ(regtest.post_block_wait, 5s);
  EXPECT_FALSE(regtest.fast_randomx_allowed);
  for (const Network network : {Network::Mainnet, Network::Testnet}) {
    const MinerSettings settings = miner_settings_for_network(network, key);
    EXPECT_EQ(settings.post_block_wait, 0s);
    EXPECT_TRUE(settings.fast_randomx_allowed);
    EXPECT_EQ(settings.payout_key, key);
    EXPECT_EQ(settings.threads, default_thread_count());
    EXPECT_EQ(settings.max_temperature, 85.0F);
    EXPECT_TRUE(settings.large_pages);
    EXPECT_TRUE(settings.pause_on_battery);
    EXPECT_EQ(settings.algorithm, 2);
  }
}

TEST(ThreadCounts, AgreeWithTheHost) {
  const std::uint64_t hardware = hardware_thread_count();
  // When the process can't tell its thread count, the result falls back to 1, so it is never zero.
  EXPECT_EQ(hardware, process_hardware_threads().value_or(1));
  EXPECT_GE(hardware, 1U);
  const auto cores = SystemInfo{}.physical_cores();
  // A core count that is missing or zero is replaced by the hardware thread count.
  EXPECT_EQ(physical_core_count(), cores && *cores > 0 ? *cores : hardware);
  EXPECT_EQ(resolve_thread_count(ThreadsSetting::cores()), physical_core_count());
  // An explicit count passes through unchanged: 0 isn't raised to 1 and 1000 isn't cut down to the
  // host's size.
  EXPECT_EQ(resolve_thread_count(ThreadsSetting::of_count(0)), 0U);
  EXPECT_EQ(resolve_thread_count(ThreadsSetting::of_count(1000)), 1000U);
}

// Runs the calling thread on the first `n` processors it may use, for the
// life of the object.
class RestrictedAffinity {
 public:
  // Saves the current mask, then copies its first n set processors into a narrower one. With 2, 3
  // and 5 allowed and n = 2, the thread is left with 2 and 3. With fewer than n allowed, the mask
  // stays as it was and ok() is false.
  explicit RestrictedAffinity(int n) {
    CPU_ZERO(&saved_);
    ok_ = ::sched_getaffinity(0, sizeof(saved_), &saved_) == 0 && CPU_COUNT(&saved_) >= n;
    if (!ok_) return;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrow);
        ++taken;
      }
    }
    // From here ok_ tells whether the narrowing took effect, which is also what the destructor
    // needs to know.
    ok_ = ::sched_setaffinity(0, sizeof(narrow), &narrow) == 0;
  }
  // Restores the mask only if it was changed. Process id 0 means the calling thread, so the object
  // must be destroyed on the thread that made it.
  ~RestrictedAffinity() {
    if (ok_) ::sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  // A copy would restore the mask a second time, perhaps after another object had narrowed it.
  RestrictedAffinity(const RestrictedAffinity&) = delete;
  RestrictedAffinity& operator=(const RestrictedAffinity&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

TEST(ThreadCounts, FollowTheProcessorsThisProcessMayUse) {
  struct Case {
    int processors;
    std::uint64_t default_threads;
  };
  // The default is half the processors, rounded down but at least 1: 5 gives 2, 3 gives 1, and 1
  // gives 1 rather than 0.
  const Case cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
  for (const auto& c : cases) {
    // Ends with each pass, so the next, larger case starts from the full mask again.
    const RestrictedAffinity affinity(c.processors);
    if (!affinity.ok()) GTEST_SKIP() << "fewer than " << c.processors << " processors available";
    EXPECT_EQ(hardware_thread_count(), static_cast<std::uint64_t>(c.processors));
    EXPECT_EQ(default_thread_count(), c.default_threads) << c.processors;
    EXPECT_EQ(miner_settings_for_network(Network::Mainnet, AddressPayload{}).threads, c.default_threads);
  }
}

TEST(WorkSourceDefaults, NoOverrideAndBaseZero) {
  // Overrides neither target_override nor nonce_base, so the calls below reach the base class's
  // versions.
  struct Minimal final : WorkSource {
    std::expected<Hash256, NodeError> best_block_hash() override { return Hash256{}; }
    std::expected<std::optional<std::uint64_t>, NodeError> tip_height() override { return std::nullopt; }
    std::expected<Block, NodeError> block_template(const AddressPayload&, std::uint8_t) override {
      return Block{};
    }
    std::expected<void, NodeError> submit_block(const Block&) override { return {}; }
  } source;
  EXPECT_EQ(source.target_override(Block{}), std::nullopt);
  EXPECT_EQ(source.nonce_base(), 0U);
  EXPECT_EQ(NodeError::from_text("plain").message(), "plain");
  EXPECT_EQ(NodeError::capped(3).message(),
            "algorithm 3 has 40 of the last 100 blocks while the cap is in force; wait, or mine another");
}

}  // namespace
}  // namespace mrvd

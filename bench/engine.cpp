// The engine's hash rate, read through engine_status as a user sees it,
// against the bare hashing loop on the same number of threads. Each figure is
// measured in turns with its references over several rounds, so that a
// shared machine's drift falls on all of them alike. MRVD_BENCH_THREADS sets
// the thread count (default: every hardware thread), MRVD_BENCH_SECONDS and
// MRVD_BENCH_ROUNDS each turn's length and the number of rounds. The fast
// RandomX benchmark builds a 2 GB dataset per turn, one at a time.
#include "mrvd/miner/engine.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mrvd/consensus/header.hpp"
#include "mrvd/consensus/transaction.hpp"
#include "mrvd/miner/randomx_benchmark.hpp"
#include "mrvd/miner/sha256d_hasher.hpp"
#include "mrvd/pow_algos/randomx.hpp"

namespace mrvd {
namespace {

using Seconds = std::chrono::duration<double>;

Block unsolvable_block(std::uint8_t algorithm) {
  Block block;
  block.header.version = 1;
  block.header.prev_hash.bytes[0] = 0x11;
  block.header.time = 1791849600;
  block.header.bits = 0x03000001;  // a target of 1
  block.header.algorithm = static_cast<PowAlgorithm>(algorithm);
  block.header.mix_or_seed.bytes[0] = 0x5E;
  Transaction coinbase;
  coinbase.version = 1;
  coinbase.outputs.push_back(TxOutput{});
  block.transactions.push_back(coinbase);
  return block;
}

// The same template for ever, from memory.
class FixedSource final : public WorkSource {
 public:
  explicit FixedSource(Block block) : block_(std::move(block)) {}
  std::expected<Hash256, NodeError> best_block_hash() override { return block_.header.prev_hash; }
  std::expected<std::optional<std::uint64_t>, NodeError> tip_height() override { return std::nullopt; }
  std::expected<Block, NodeError> block_template(const AddressPayload&, std::uint8_t) override {
    return block_;
  }
  std::expected<void, NodeError> submit_block(const Block&) override { return {}; }

 private:
  Block block_;
};

class QuietHost final : public HostSensors {
 public:
  std::uint8_t on_battery() override { return 2; }
  std::optional<float> cpu_temperature() override { return std::nullopt; }
  std::optional<std::uint64_t> available_memory() override { return std::nullopt; }
};

double seconds_from_env(const char* name, double fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtod(value, nullptr);
}

std::uint64_t bench_threads() {
  const double asked = seconds_from_env("MRVD_BENCH_THREADS", 0);
  return asked >= 1 ? static_cast<std::uint64_t>(asked) : hardware_thread_count();
}

// Gibibytes of this process's memory on transparent huge pages now.
double huge_page_gib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.starts_with("AnonHugePages:")) return std::strtod(line.c_str() + 14, nullptr) / (1 << 20);
  }
  return 0;
}

// Hashes per second of a running engine over `seconds`, once it mines.
double engine_rate(std::uint8_t algorithm, std::uint64_t threads, double seconds, bool fast_randomx = false) {
  MinerSettings settings;
  settings.threads = threads;
  settings.algorithm = algorithm;
  settings.fast_randomx_allowed = fast_randomx;
  settings.large_pages = true;
  auto engine = start_cpu_engine(std::make_shared<FixedSource>(unsolvable_block(algorithm)),
                                 std::make_shared<QuietHost>(), settings);
  while (engine_status(engine).total_hashes == 0 || engine_status(engine).preparing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint64_t h0 = engine_status(engine).total_hashes;
  std::this_thread::sleep_for(Seconds(seconds));
  const std::uint64_t h1 = engine_status(engine).total_hashes;
  const double elapsed = Seconds(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(h1 - h0) / elapsed;
}

// Runs `body(stop)` on `threads` threads for `seconds`; sums what they count.
template <typename Body>
double bare_rate(std::uint64_t threads, double seconds, Body body) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> pool;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] { total += body(stop, i); });
  }
  std::this_thread::sleep_for(Seconds(seconds));
  stop = true;
  for (auto& thread : pool) thread.join();
  return static_cast<double>(total.load()) / Seconds(std::chrono::steady_clock::now() - t0).count();
}

// The hasher's own loop (side by side, no target check), on one of
// `threads` interleaved nonce sequences.
std::uint64_t bare_sha256d(const Block& block, std::atomic<bool>& stop, std::uint64_t i,
                           std::uint64_t threads) {
  const Sha256d work = *sha256d_prepare(block.header);
  std::uint64_t n = 0;
  std::array<std::uint64_t, kSha256dLanes> nonces;
  for (std::size_t lane = 0; lane < kSha256dLanes; ++lane) nonces[lane] = i + lane * threads;
  while (!stop.load(std::memory_order_relaxed)) {
    for (int k = 0; k < 512; ++k) {
      benchmark::DoNotOptimize(sha256d_hash_nonces(work, nonces));
      for (auto& nonce : nonces) nonce += kSha256dLanes * threads;
    }
    n += 512 * kSha256dLanes;
  }
  return n;
}

// Single SHA-256 compressions of the selected path: a third of their rate
// is what one stream of SHA-256d tries could reach (the single-stream floor).
std::uint64_t bare_compressions(std::atomic<bool>& stop) {
  std::array<std::uint8_t, 64> block{};
  block[0] = 0x61;
  Sha256Words words = kSha256InitialState;
  std::uint64_t n = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    for (int k = 0; k < 1024; ++k) {
      sha256_compress(words, block);
      benchmark::DoNotOptimize(words);
    }
    n += 1024;
  }
  return n;
}

// Three references: the hasher's loop on the same threads, that loop on one
// thread times the thread count (which also counts whatever the machine
// loses when all cores run together), and the single-stream floor per core.
void BM_EngineSha256d(benchmark::State& state) {
  const std::uint64_t threads = bench_threads();
  const double seconds = seconds_from_env("MRVD_BENCH_SECONDS", 5);
  // This machine's speed drifts by several percent within a minute, so the
  // rates are measured in turns, several rounds, and averaged.
  const int rounds = static_cast<int>(seconds_from_env("MRVD_BENCH_ROUNDS", 4));
  const Block block = unsolvable_block(0);
  for (auto _ : state) {
    double engine = 0;
    double bare = 0;
    double one = 0;
    double compressions = 0;
    for (int round = 0; round < rounds; ++round) {
      engine += engine_rate(0, threads, seconds) / rounds;
      bare += bare_rate(threads, seconds,
                        [&](std::atomic<bool>& stop, std::uint64_t i) {
                          return bare_sha256d(block, stop, i, threads);
                        }) /
              rounds;
      one += bare_rate(
                 1, seconds,
                 [&](std::atomic<bool>& stop, std::uint64_t i) { return bare_sha256d(block, stop, i, 1); }) /
             rounds;
      compressions +=
          bare_rate(1, seconds,
                    [](std::atomic<bool>& stop, std::uint64_t) { return bare_compressions(stop); }) /
          rounds;
    }
    const double floor = compressions / 3;
    const double n = static_cast<double>(threads);
    state.counters["engine_hps"] = engine;
    state.counters["bare_hps"] = bare;
    state.counters["ratio"] = engine / bare;
    state.counters["one_thread_hps"] = one;
    state.counters["ratio_to_one_x_threads"] = engine / (one * n);
    state.counters["bare_to_one_x_threads"] = bare / (one * n);
    state.counters["floor_hps"] = floor;
    state.counters["engine_per_thread_to_floor"] = engine / n / floor;
    state.counters["bare_per_thread_to_floor"] = bare / n / floor;
    state.counters["one_thread_to_floor"] = one / floor;
    state.counters["threads"] = n;
  }
}
BENCHMARK(BM_EngineSha256d)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_EngineRandomxLight(benchmark::State& state) {
  const std::uint64_t threads = bench_threads();
  const double seconds = seconds_from_env("MRVD_BENCH_SECONDS", 30);
  // In turns, as for SHA-256d: the machine drifts more than the gap measured.
  const int rounds = static_cast<int>(seconds_from_env("MRVD_BENCH_ROUNDS", 2));
  const Block block = unsolvable_block(2);
  auto cache = randomx_cache_new(block.header.mix_or_seed.span());
  if (!cache) {
    state.SkipWithError(pow_error_display(cache.error()).c_str());
    return;
  }
  ByteBuffer header;
  encode_header(block.header, header);
  const auto bare_body = [&](std::atomic<bool>& stop, std::uint64_t i) -> std::uint64_t {
    auto vm = randomx_vm_new_light(*cache);
    if (!vm) return 0;
    ByteBuffer input = header;
    std::uint64_t n = 0;
    std::uint64_t nonce = i;
    while (!stop.load(std::memory_order_relaxed)) {
      write_header_nonce(input, nonce);
      benchmark::DoNotOptimize(randomx_vm_hash(*vm, input));
      nonce += threads;
      ++n;
    }
    return n;
  };
  for (auto _ : state) {
    double engine = 0;
    double bare = 0;
    for (int round = 0; round < rounds; ++round) {
      engine += engine_rate(2, threads, seconds) / rounds;
      bare += bare_rate(threads, seconds, bare_body) / rounds;
    }
    state.counters["engine_hps"] = engine;
    state.counters["bare_hps"] = bare;
    state.counters["ratio"] = engine / bare;
    state.counters["threads"] = static_cast<double>(threads);
  }
}
BENCHMARK(BM_EngineRandomxLight)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The bare library loop over a dataset on `threads` threads, each with its own machine.
double bare_fast_rate(const std::shared_ptr<const RandomxDataset>& dataset, const ByteBuffer& header,
                      std::uint64_t threads, double seconds) {
  return bare_rate(threads, seconds, [&](std::atomic<bool>& stop, std::uint64_t i) -> std::uint64_t {
    auto vm = randomx_vm_new_full(dataset);
    if (!vm) return 0;
    ByteBuffer input = header;
    std::uint64_t n = 0;
    std::uint64_t nonce = i;
    while (!stop.load(std::memory_order_relaxed)) {
      for (std::size_t b = 0; b < 8; ++b)
        input[kHeaderNonceOffset + b] = static_cast<std::uint8_t>(nonce >> (8 * b));
      benchmark::DoNotOptimize(randomx_vm_hash(*vm, input));
      nonce += threads;
      ++n;
    }
    return n;
  });
}

// Fast mode: the engine and the `bench` subcommand's measurement (each
// building its dataset as the miner does, large pages wanted) against the
// bare loop over a dataset built with plain pages and over one built with
// large pages wanted. Every turn builds its own dataset and drops it after.
void BM_EngineRandomxFast(benchmark::State& state) {
  const std::uint64_t threads = bench_threads();
  const double seconds = seconds_from_env("MRVD_BENCH_SECONDS", 15);
  const int rounds = static_cast<int>(seconds_from_env("MRVD_BENCH_ROUNDS", 2));
  const Block block = unsolvable_block(2);
  auto cache = randomx_cache_new(block.header.mix_or_seed.span());
  if (!cache) {
    state.SkipWithError(pow_error_display(cache.error()).c_str());
    return;
  }
  ByteBuffer header;
  encode_header(block.header, header);
  // Each turn also notes how much of the process sat on huge pages while it
  // hashed (sampled from another thread half-way through).
  double huge[4] = {};
  const auto sampled = [&](int turn, auto measure) {
    std::thread sampler([&] {
      std::this_thread::sleep_for(Seconds(seconds / 2 + 8));  // past a dataset build
      huge[turn] = std::max(huge[turn], huge_page_gib());
    });
    const double rate = measure();
    sampler.join();
    return rate;
  };
  const auto bare = [&](bool large_pages) {
    auto dataset = randomx_dataset_new(**cache, threads, large_pages);
    return dataset ? bare_fast_rate(*dataset, header, threads, seconds) : 0.0;
  };
  QuietHost host;
  for (auto _ : state) {
    double rate[4] = {};
    bool all_fast = true;
    for (int round = 0; round < rounds; ++round) {
      // Every other round in reverse order, so that no turn always comes first.
      for (int step = 0; step < 4; ++step) {
        const int turn = round % 2 == 0 ? step : 3 - step;
        rate[turn] +=
            sampled(turn,
                    [&] {
                      switch (turn) {
                        case 0:
                          return engine_rate(2, threads, seconds, true);
                        case 1: {
                          const auto measured = randomx_benchmark(
                              threads, std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)),
                              true, true, host);
                          if (!measured) return 0.0;
                          all_fast = all_fast && measured->randomx_mode == RandomxMode::Fast;
                          return static_cast<double>(measured->hashes_per_second);
                        }
                        case 2:
                          return bare(false);
                        default:
                          return bare(true);
                      }
                    }) /
            rounds;
      }
    }
    const double engine = rate[0], bench = rate[1], plain = rate[2], paged = rate[3];
    state.counters["engine_huge_gib"] = huge[0];
    state.counters["bench_huge_gib"] = huge[1];
    state.counters["bare_plain_huge_gib"] = huge[2];
    state.counters["bare_huge_pages_huge_gib"] = huge[3];
    state.counters["engine_hps"] = engine;
    state.counters["bench_hps"] = bench;
    state.counters["bare_plain_hps"] = plain;
    state.counters["bare_huge_pages_hps"] = paged;
    state.counters["engine_to_bare_plain"] = engine / plain;
    state.counters["bench_to_bare_plain"] = bench / plain;
    state.counters["bare_huge_pages_to_plain"] = paged / plain;
    state.counters["engine_to_bare_huge_pages"] = engine / paged;
    state.counters["bench_fast_mode"] = all_fast ? 1 : 0;
    state.counters["threads"] = static_cast<double>(threads);
  }
}
BENCHMARK(BM_EngineRandomxFast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace mrvd

BENCHMARK_MAIN();

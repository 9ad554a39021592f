// The engine's hash rate, read through engine_status as a user sees it,
// against the bare hashing loop on the same number of threads.
#include "mrvd/miner/engine.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mrvd/consensus/header.hpp"
#include "mrvd/consensus/transaction.hpp"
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

// Hashes per second of a running engine over `seconds`, once it mines.
double engine_rate(std::uint8_t algorithm, std::uint64_t threads, double seconds) {
  MinerSettings settings;
  settings.threads = threads;
  settings.algorithm = algorithm;
  settings.fast_randomx_allowed = false;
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

// The midstate loop alone, on one of `threads` interleaved nonce sequences.
std::uint64_t bare_sha256d(const Block& block, std::atomic<bool>& stop, std::uint64_t i,
                           std::uint64_t threads) {
  Sha256d work = *sha256d_prepare(block.header);
  std::uint64_t n = 0;
  std::uint64_t nonce = i;
  while (!stop.load(std::memory_order_relaxed)) {
    for (int k = 0; k < 1024; ++k) {
      benchmark::DoNotOptimize(sha256d_hash_nonce(work, nonce));
      nonce += threads;
    }
    n += 1024;
  }
  return n;
}

// Two references: the bare loop on all threads at once (what the machine gives
// when every core hashes), and one thread's rate times the thread count (which
// also counts whatever the machine loses when all cores run together).
void BM_EngineSha256d(benchmark::State& state) {
  const std::uint64_t threads = hardware_thread_count();
  const double seconds = seconds_from_env("MRVD_BENCH_SECONDS", 5);
  // This machine's speed drifts by several percent within a minute, so the
  // three rates are measured in turns, several rounds, and averaged.
  const int rounds = static_cast<int>(seconds_from_env("MRVD_BENCH_ROUNDS", 4));
  const Block block = unsolvable_block(0);
  for (auto _ : state) {
    double engine = 0;
    double bare = 0;
    double one = 0;
    for (int round = 0; round < rounds; ++round) {
      engine += engine_rate(0, threads, seconds) / rounds;
      bare += bare_rate(threads, seconds, [&](std::atomic<bool>& stop, std::uint64_t i) {
                return bare_sha256d(block, stop, i, threads);
              }) /
              rounds;
      one += bare_rate(1, seconds, [&](std::atomic<bool>& stop, std::uint64_t i) {
               return bare_sha256d(block, stop, i, 1);
             }) /
             rounds;
    }
    state.counters["engine_hps"] = engine;
    state.counters["bare_hps"] = bare;
    state.counters["ratio"] = engine / bare;
    state.counters["one_thread_hps"] = one;
    state.counters["ratio_to_one_x_threads"] = engine / (one * static_cast<double>(threads));
    state.counters["bare_to_one_x_threads"] = bare / (one * static_cast<double>(threads));
    state.counters["threads"] = static_cast<double>(threads);
  }
}
BENCHMARK(BM_EngineSha256d)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_EngineRandomxLight(benchmark::State& state) {
  const std::uint64_t threads = hardware_thread_count();
  const double seconds = seconds_from_env("MRVD_BENCH_SECONDS", 30);
  // In turns, as for SHA-256d: the machine drifts more than the gap measured.
  const int rounds = static_cast<int>(seconds_from_env("MRVD_BENCH_ROUNDS", 2));
  const Block block = unsolvable_block(2);
  auto cache = randomx_cache_new(block.header.mix_or_seed.span());
  if (!cache) {
    state.SkipWithError(cache.error().message().c_str());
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

}  // namespace
}  // namespace mrvd

BENCHMARK_MAIN();

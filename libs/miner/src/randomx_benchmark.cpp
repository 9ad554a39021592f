/*
 * Measures the RandomX hash rate by preparing the cache or dataset as an engine would, then
 * letting threads hash until the time is up. Each thread makes its own machine and changes its own
 * copy of the input, while a stop flag and a hash counter are shared. All threads are joined
 * before the count and the elapsed time become a rate. Key and input are fixed, so runs with
 * different settings can be compared.
 */
#include "mrvd/miner/randomx_benchmark.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <variant>

#include "mrvd/consensus/genesis.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/consensus/network.hpp"
#include "mrvd/consensus/sha256.hpp"
#include "mrvd/miner/engine_shared.hpp"
#include "mrvd/miner/randomx_prepare.hpp"
#include "mrvd/platform/spawn_failure.hpp"
#include "mrvd/pow_algos/randomx.hpp"

namespace mrvd {

namespace {

// The stop flag is read and the counter raised once per 32 hashes, which keeps threads from
// contending for the counter. A group in progress is finished and counted after a stop.
constexpr std::uint64_t hashes_per_group = 32;

void benchmark_thread_main(const BenchmarkMachineMaker& make_machine, std::vector<std::uint8_t> input,
                           const std::atomic<bool>& stop, std::atomic<std::uint64_t>& counter,
                           std::uint64_t index, std::uint64_t stride) {
  std::optional<BenchmarkHasher> hash;
  try {
    hash = make_machine(index);
  } catch (const std::bad_alloc&) {
    // Out of memory for this machine: the thread counts nothing, like one
    // whose machine could not be made, instead of ending the process.
  }
  if (!hash) {
    return;
  }
  // Starting at the index and stepping by the thread count keeps the nonces apart: with 4 threads,
  // thread 1 tries 1, 5, 9 and so on.
  std::uint64_t nonce = index;
  while (!stop.load(std::memory_order_relaxed)) {
    for (std::uint64_t i = 0; i < hashes_per_group; ++i) {
      write_header_nonce(input, nonce);
      (*hash)(input);
      nonce += stride;
    }
    counter.fetch_add(hashes_per_group, std::memory_order_relaxed);
  }
}

std::expected<RandomxVm, PowError> make_vm(const RandomxSource& source) {
  if (const auto* full = std::get_if<RandomxSource::Full>(&source.kind)) {
    return randomx_vm_new_full(full->dataset);
  }
  return randomx_vm_new_light(std::get<RandomxSource::Light>(source.kind).cache);
}

}  // namespace

Hash256 randomx_benchmark_key() {
  constexpr std::string_view text = "MRVD RandomX benchmark";
  // The size leaves out the literal's terminating zero, so just the 22 characters are hashed.
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::uint8_t> randomx_benchmark_input() {
  std::vector<std::uint8_t> input;
  encode_header(genesis_block(network_params(Network::Mainnet)).header, input);
  return input;
}

std::expected<RandomxBenchmark, std::string> randomx_benchmark(std::uint64_t threads,
                                                               std::chrono::milliseconds duration,
                                                               bool fast_allowed, bool large_pages,
                                                               HostSensors& sensors, const RandomxApi& api) {
  threads = std::max<std::uint64_t>(threads, 1);
  // A record of its own, so the preparation runs exactly as an engine's does.
  EngineShared shared(nullptr, nullptr);
  if (auto prepared =
          randomx_prepare(shared, sensors, fast_allowed, large_pages, threads, randomx_benchmark_key(), api);
      !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  std::optional<RandomxSource> source;
  {
    // The source and the mode have separate locks, taken here one after the other and never
    // together, so no lock order has to be kept.
    const std::lock_guard lock(shared.randomx_state_lock);
    source = shared.randomx_source;
  }
  RandomxBenchmark result;
  {
    const std::lock_guard lock(shared.randomx_mode_lock);
    result.randomx_mode = shared.randomx_mode;
    result.randomx_qualifier = shared.randomx_qualifier;
  }
  if (!source || result.randomx_mode == RandomxMode::None) {
    return std::unexpected(std::string("RandomX wasn't prepared"));
  }
  // The benchmark's reference is enough to keep the cache or dataset alive.
  {
    const std::lock_guard lock(shared.randomx_state_lock);
    shared.randomx_source.reset();
  }

  // The lambda refers to source in this stack frame and is called from several threads at once.
  // That works because it only reads source, and run_benchmark_threads joins its threads before it
  // returns.
  const BenchmarkMachineMaker make_machine = [&source](std::uint64_t) -> std::optional<BenchmarkHasher> {
    auto vm = make_vm(*source);
    if (!vm) {
      return std::nullopt;
    }
    // The shared_ptr keeps the closure copyable even if a RandomxVm is not, and lets its const
    // call operator reach a machine that can be changed.
    return [machine = std::make_shared<RandomxVm>(std::move(*vm))](std::span<const std::uint8_t> input) {
      static_cast<void>(randomx_vm_hash(*machine, input));
    };
  };
  const auto count = run_benchmark_threads(make_machine, randomx_benchmark_input(), threads,
                                           [duration] { std::this_thread::sleep_for(duration); });
  if (!count) {
    return std::unexpected(count.error());
  }
  result.hashes_per_second = benchmark_rate(count->hashes, count->elapsed);
  return result;
}

// Returns whole hashes per second, rounded down: 320 hashes in 2500 ms give 128. A time of zero or
// less counts as 1 ms to avoid dividing by zero. The product is taken in 128 bits since hashes *
// 1000 can pass 64 bits, and a rate too large for the result is capped.
std::uint64_t benchmark_rate(std::uint64_t hashes, std::chrono::milliseconds elapsed) {
  __extension__ using u128 = unsigned __int128;
  const u128 millis = elapsed.count() > 0 ? static_cast<u128>(elapsed.count()) : 1;
  const u128 rate = static_cast<u128>(hashes) * 1000 / millis;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return rate > max ? max : static_cast<std::uint64_t>(rate);
}

std::expected<BenchmarkCount, std::string> run_benchmark_threads(const BenchmarkMachineMaker& make_machine,
                                                                 std::span<const std::uint8_t> input,
                                                                 std::uint64_t threads,
                                                                 const std::function<void()>& wait_for_end) {
  threads = std::max<std::uint64_t>(threads, 1);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> counter{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> running;
  bool spawned = true;
  try {
    running.reserve(threads);
    for (std::uint64_t i = 0; i < threads; ++i) {
      running.emplace_back(benchmark_thread_main, std::cref(make_machine),
                           std::vector<std::uint8_t>(input.begin(), input.end()), std::cref(stop),
                           std::ref(counter), i, threads);
    }
  } catch (const std::exception&) {
    // std::thread reports a refused thread as std::system_error; a thread
    // count too large for the list of threads fails the same way.
    spawned = false;
  }
  if (spawned) {
    wait_for_end();
  }
  // This runs after a failed spawn as well: threads already started use stop and counter from this
  // frame, and destroying a joinable std::thread would end the process.
  stop.store(true);
  for (auto& thread : running) {
    thread.join();
  }
  if (!spawned) {
    exit_on_failed_thread_spawn();
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Read after the joins, so the relaxed additions of all threads are included.
  return BenchmarkCount{counter.load(), elapsed};
}

}  // namespace mrvd

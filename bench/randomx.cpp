// RandomX hashes per second per thread through our wrapper (randomx_vm_hash)
// against a bare loop over the library (randomx_calculate_hash), in light
// mode. With --randomx_fast it also measures both in fast mode and times the
// 2 GB dataset build on 1, 4 and all hardware threads (needs about 4.5 GB
// while a build runs beside the shared dataset). On a busy machine compare
// with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include <randomx.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "mrvd/consensus/header.hpp"
#include "mrvd/pow_algos/randomx.hpp"

namespace {

constexpr std::string_view key_text = "mrvd-miner benchmark key";

std::span<const std::uint8_t> key() { return {reinterpret_cast<const std::uint8_t*>(key_text.data()), key_text.size()}; }

const std::shared_ptr<const mrvd::RandomxCache>& shared_cache() {
  static const auto cache = [] {
    auto made = mrvd::randomx_cache_new(key());
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().message().c_str());
      std::exit(1);
    }
    return *made;
  }();
  return cache;
}

std::shared_ptr<const mrvd::RandomxDataset> shared_dataset;

template <typename Hash>
void hash_loop(benchmark::State& state, Hash&& hash) {
  std::array<std::uint8_t, mrvd::kHeaderSize> header{};
  std::uint64_t nonce = static_cast<std::uint64_t>(state.thread_index()) << 40;
  for (auto _ : state) {
    mrvd::write_header_nonce(header, nonce++);
    benchmark::DoNotOptimize(hash(header));
  }
  state.SetItemsProcessed(state.iterations());
}

void wrapper_light(benchmark::State& state) {
  auto vm = mrvd::randomx_vm_new_light(shared_cache());
  if (!vm) return state.SkipWithError(vm.error().message().c_str());
  hash_loop(state, [&](const auto& header) { return mrvd::randomx_vm_hash(*vm, header); });
}

void bare_light(benchmark::State& state) {
  const auto flags = static_cast<randomx_flags>(shared_cache()->flags());
  randomx_cache* cache = randomx_alloc_cache(flags);
  if (cache == nullptr) return state.SkipWithError("the cache couldn't be allocated");
  randomx_init_cache(cache, key_text.data(), key_text.size());
  randomx_vm* vm = randomx_create_vm(flags, cache, nullptr);
  if (vm == nullptr) {
    randomx_release_cache(cache);
    return state.SkipWithError("the VM couldn't be created");
  }
  hash_loop(state, [&](const auto& header) {
    std::array<std::uint8_t, 32> out;
    randomx_calculate_hash(vm, header.data(), header.size(), out.data());
    return out;
  });
  randomx_destroy_vm(vm);
  randomx_release_cache(cache);
}

// The bare library loop over a machine made straight from the library.
void bare_vm_loop(benchmark::State& state, randomx_flags flags, randomx_cache* cache, randomx_dataset* dataset) {
  randomx_vm* vm = randomx_create_vm(flags, cache, dataset);
  if (vm == nullptr) return state.SkipWithError("the VM couldn't be created");
  hash_loop(state, [&](const auto& header) {
    std::array<std::uint8_t, 32> out;
    randomx_calculate_hash(vm, header.data(), header.size(), out.data());
    return out;
  });
  randomx_destroy_vm(vm);
}

// One cache read by every thread, as the miner's light mode does.
void bare_light_shared_cache(benchmark::State& state) {
  const auto& cache = shared_cache();
  bare_vm_loop(state, static_cast<randomx_flags>(cache->flags()), cache->handle(), nullptr);
}

void wrapper_fast(benchmark::State& state) {
  auto vm = mrvd::randomx_vm_new_full(shared_dataset);
  if (!vm) return state.SkipWithError(vm.error().message().c_str());
  hash_loop(state, [&](const auto& header) { return mrvd::randomx_vm_hash(*vm, header); });
}

void bare_fast(benchmark::State& state) {
  bare_vm_loop(state, static_cast<randomx_flags>(shared_dataset->flags()), nullptr, shared_dataset->handle());
}

void dataset_build(benchmark::State& state) {
  const auto threads = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto dataset = mrvd::randomx_dataset_new(*shared_cache(), threads, false);
    if (!dataset) return state.SkipWithError(dataset.error().message().c_str());
    benchmark::DoNotOptimize(dataset->get());
  }
  state.counters["threads"] = static_cast<double>(threads);
}

}  // namespace

int main(int argc, char** argv) {
  bool fast = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--randomx_fast") == 0) {
      fast = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());

  // The wrapper and the bare loop run one after the other on one thread, so
  // their rates compare directly.
  benchmark::RegisterBenchmark("randomx_light/wrapper", wrapper_light)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("randomx_light/bare", bare_light)->Unit(benchmark::kMillisecond);
  // The bare loop on every hardware thread: the figure `mrvd-miner bench`
  // (which uses all of them by default) is held against.
  const auto all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark("randomx_light/bare_all_threads", bare_light_shared_cache)
      ->Threads(all)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  if (fast) {
    for (const std::int64_t threads : {std::int64_t{1}, std::int64_t{4}, std::int64_t{all}}) {
      benchmark::RegisterBenchmark("randomx_dataset_build", dataset_build)
          ->Arg(threads)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kSecond);
    }
    auto dataset = mrvd::randomx_dataset_new(*shared_cache(), static_cast<std::uint64_t>(all), false);
    if (!dataset) {
      std::fprintf(stderr, "%s\n", dataset.error().message().c_str());
      return 1;
    }
    shared_dataset = *dataset;
    benchmark::RegisterBenchmark("randomx_fast/wrapper", wrapper_fast)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("randomx_fast/bare", bare_fast)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("randomx_fast/bare_all_threads", bare_fast)
        ->Threads(all)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  shared_dataset.reset();
  return 0;
}

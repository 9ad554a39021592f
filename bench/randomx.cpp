// RandomX hashes per second per thread through our wrapper (randomx_vm_hash)
// against a bare loop over the library (randomx_calculate_hash), in light
// mode. With --randomx_fast it also measures both in fast mode and times the
// 2 GB dataset build on 1, 4 and all hardware threads, with plain pages and
// with large pages wanted. Fast mode reads two datasets: one built with plain
// pages (the bare loop's reference) and one built as the miner builds it,
// large pages wanted (reserved large pages when the system has them, else
// transparent huge pages advised), which the wrapper and the bare loop "with
// huge pages" read. They are built when first needed, after the build
// timings, so at most about 4.5 GB are in use at once. On a busy machine
// compare with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true.
#include "mrvd/pow_algos/randomx.hpp"

#include <benchmark/benchmark.h>
#include <randomx.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "mrvd/consensus/header.hpp"

namespace {

constexpr std::string_view key_text = "mrvd-miner benchmark key";

std::span<const std::uint8_t> key() {
  return {reinterpret_cast<const std::uint8_t*>(key_text.data()), key_text.size()};
}

const std::shared_ptr<const mrvd::RandomxCache>& shared_cache() {
  static const auto cache = [] {
    auto made = mrvd::randomx_cache_new(key());
    if (!made) {
      std::fprintf(stderr, "%s\n", mrvd::pow_error_display(made.error()).c_str());
      std::exit(1);
    }
    return *made;
  }();
  return cache;
}

// Built on every hardware thread when first asked for; kept until the end.
std::shared_ptr<const mrvd::RandomxDataset> plain_dataset;
std::shared_ptr<const mrvd::RandomxDataset> paged_dataset;

const std::shared_ptr<const mrvd::RandomxDataset>& fast_dataset(bool large_pages) {
  static std::once_flag plain_once;
  static std::once_flag paged_once;
  auto& dataset = large_pages ? paged_dataset : plain_dataset;
  std::call_once(large_pages ? paged_once : plain_once, [&] {
    const auto all = static_cast<std::uint64_t>(std::max(1u, std::thread::hardware_concurrency()));
    auto made = mrvd::randomx_dataset_new(*shared_cache(), all, large_pages);
    if (!made) {
      std::fprintf(stderr, "%s\n", mrvd::pow_error_display(made.error()).c_str());
      std::exit(1);
    }
    dataset = *made;
  });
  return dataset;
}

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
  if (!vm) return state.SkipWithError(mrvd::pow_error_display(vm.error()).c_str());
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
void bare_vm_loop(benchmark::State& state, randomx_flags flags, randomx_cache* cache,
                  randomx_dataset* dataset) {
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

// Over the dataset the miner builds (large pages wanted).
void wrapper_fast(benchmark::State& state) {
  auto vm = mrvd::randomx_vm_new_full(fast_dataset(true));
  if (!vm) return state.SkipWithError(mrvd::pow_error_display(vm.error()).c_str());
  hash_loop(state, [&](const auto& header) { return mrvd::randomx_vm_hash(*vm, header); });
}

// The bare library loop over the dataset with plain pages.
void bare_fast(benchmark::State& state) {
  const auto& dataset = fast_dataset(false);
  bare_vm_loop(state, static_cast<randomx_flags>(dataset->flags()), nullptr, dataset->handle());
}

// The bare library loop over the dataset built with large pages wanted.
void bare_fast_huge_pages(benchmark::State& state) {
  const auto& dataset = fast_dataset(true);
  bare_vm_loop(state, static_cast<randomx_flags>(dataset->flags()), nullptr, dataset->handle());
}

// Arguments: threads, and 1 when large pages are wanted.
void dataset_build(benchmark::State& state) {
  const auto threads = static_cast<std::uint64_t>(state.range(0));
  const bool large_pages = state.range(1) != 0;
  for (auto _ : state) {
    auto dataset = mrvd::randomx_dataset_new(*shared_cache(), threads, large_pages);
    if (!dataset) return state.SkipWithError(mrvd::pow_error_display(dataset.error()).c_str());
    benchmark::DoNotOptimize(dataset->get());
  }
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["large_pages_wanted"] = large_pages ? 1 : 0;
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
      for (const std::int64_t large_pages : {std::int64_t{0}, std::int64_t{1}}) {
        benchmark::RegisterBenchmark("randomx_dataset_build", dataset_build)
            ->Args({threads, large_pages})
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
      }
    }
    benchmark::RegisterBenchmark("randomx_fast/wrapper", wrapper_fast)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("randomx_fast/bare", bare_fast)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("randomx_fast/bare_huge_pages", bare_fast_huge_pages)
        ->Unit(benchmark::kMicrosecond);
    // The figure `mrvd-miner bench` is held against, and how far huge pages take the bare loop.
    benchmark::RegisterBenchmark("randomx_fast/bare_all_threads", bare_fast)
        ->Threads(all)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("randomx_fast/bare_huge_pages_all_threads", bare_fast_huge_pages)
        ->Threads(all)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  plain_dataset.reset();
  paged_dataset.reset();
  return 0;
}

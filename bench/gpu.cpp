// KawPow on the machine's OpenCL device (any type, so that pocl's processor
// device stands in for a GPU): the epoch-0 dataset build, the search rate
// over 262,144-nonce launches as the GPU benchmark runs them, and for
// comparison the processor's kawpow_hash on every hardware thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <thread>

#include "mrvd/miner/gpu_device.hpp"
#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/testing/opencl_device.hpp"

namespace {

const mrvd::KawpowContext* epoch0() {
  static const auto context = mrvd::kawpow_context_new(0);
  return context ? &*context : nullptr;
}

// One device state for the program; the search rows reuse the dataset that
// the build row made.
std::optional<mrvd::GpuDeviceState>& device() {
  static std::optional<mrvd::GpuDeviceState> state;
  return state;
}

const char* open_device() {
  if (device()) return nullptr;
  const mrvd::OpenClApi* api = mrvd::testing::all_devices_opencl();
  if (api == nullptr) return "no OpenCL library";
  auto opened = mrvd::gpu_open_device(*api, 0);
  if (!opened) {
    static std::string error;
    error = opened.error();
    return error.c_str();
  }
  device().emplace(std::move(*opened));
  return nullptr;
}

void dag_epoch0(benchmark::State& state) {
  if (epoch0() == nullptr) return state.SkipWithError("no epoch-0 context");
  if (const char* error = open_device()) return state.SkipWithError(error);
  for (auto _ : state) {
    device()->dataset.reset();
    const auto built = mrvd::gpu_build_dag(*device(), *epoch0());
    if (!built) return state.SkipWithError(built.error().c_str());
    state.counters["items"] = static_cast<double>(*built);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(2 * mrvd::kawpow_dataset_items(*epoch0())));
}
BENCHMARK(dag_epoch0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The dataset kernel's rate over a light cache of epoch 0's size, without
// building the whole dataset: 131,072 items of 64 bytes.
void dag_items_rate(benchmark::State& state) {
  if (const char* error = open_device()) return state.SkipWithError(error);
  static const auto context = mrvd::testing::small_kawpow_context(7, 262'139, 65'536);
  for (auto _ : state) {
    device()->dataset.reset();
    const auto built = mrvd::gpu_build_dag(*device(), context);
    if (!built) return state.SkipWithError(built.error().c_str());
  }
  device()->dataset.reset();
  state.SetItemsProcessed(state.iterations() * 2 * 65'536);
}
BENCHMARK(dag_items_rate)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// The search over a small dataset that stays in the processor's caches:
// the kernel's own cost without the dataset's memory traffic.
void search_small_dataset(benchmark::State& state) {
  if (const char* error = open_device()) return state.SkipWithError(error);
  static const auto context = mrvd::testing::small_kawpow_context(9, 1'021, 4'099);
  mrvd::Hash256 header;
  header.bytes.fill(0x5A);
  const mrvd::U256 target{};
  if (auto warm = mrvd::gpu_kawpow_search(*device(), context, header, 9 * 7'500, target, 0, 4'096); !warm) {
    return state.SkipWithError(warm.error().c_str());
  }
  std::uint64_t start = 0;
  for (auto _ : state) {
    const auto found = mrvd::gpu_kawpow_search(*device(), context, header, 9 * 7'500, target, start, 65'536);
    if (!found) return state.SkipWithError(found.error().c_str());
    start += 65'536;
  }
  device()->dataset.reset();
  state.SetItemsProcessed(state.iterations() * 65'536);
}
BENCHMARK(search_small_dataset)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void search_epoch0(benchmark::State& state) {
  if (epoch0() == nullptr) return state.SkipWithError("no epoch-0 context");
  if (const char* error = open_device()) return state.SkipWithError(error);
  mrvd::Hash256 header;
  header.bytes.fill(0x5A);
  const mrvd::U256 target{};
  // The period's kernel and, without the build row, the dataset: not timed.
  if (auto warm = mrvd::gpu_kawpow_search(*device(), *epoch0(), header, 1, target, 0, 65'536); !warm) {
    return state.SkipWithError(warm.error().c_str());
  }
  std::uint64_t start = std::uint64_t{1} << 32;
  for (auto _ : state) {
    const auto found =
        mrvd::gpu_kawpow_search(*device(), *epoch0(), header, 1, target, start, mrvd::gpu_hashes_per_launch);
    if (!found) return state.SkipWithError(found.error().c_str());
    start += mrvd::gpu_hashes_per_launch;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mrvd::gpu_hashes_per_launch));
}
BENCHMARK(search_epoch0)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void cpu_hash_all_threads(benchmark::State& state) {
  if (epoch0() == nullptr) return state.SkipWithError("no epoch-0 context");
  mrvd::Hash256 header;
  header.bytes.fill(0x5A);
  std::uint64_t nonce = static_cast<std::uint64_t>(state.thread_index()) << 40;
  for (auto _ : state) {
    auto result = mrvd::kawpow_hash(*epoch0(), 1, header, nonce++);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(cpu_hash_all_threads)
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

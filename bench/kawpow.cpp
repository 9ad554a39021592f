// KawPow on the processor, on one thread: building the epoch-0 light context
// and one kawpow_hash call over it, on the selected instruction-set path;
// then the cache build and the hash on each path this processor has.
#include "mrvd/pow_algos/kawpow.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mrvd/pow_algos/kawpow_paths.hpp"

namespace {

// Each pass builds a context and destroys it at the end of the loop body, so the measured time
// covers freeing the memory as well as filling it.
void context_epoch0(benchmark::State& state) {
  for (auto _ : state) {
    auto context = mrvd::kawpow_context_new(0);
    if (!context) return state.SkipWithError(mrvd::pow_error_display(context.error()).c_str());
    benchmark::DoNotOptimize(context->core().light_cache);
  }
}
BENCHMARK(context_epoch0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Built on the first call and kept until the program ends, so the hash benchmarks share one
// context and the pointer stays valid between them. A failed build is kept too: every later call
// returns null without trying again.
const mrvd::KawpowContext* epoch0() {
  static const auto context = mrvd::kawpow_context_new(0);
  return context ? &*context : nullptr;
}

void hash_epoch0(benchmark::State& state) {
  // Fetched before the loop, since the timer starts only when the loop does; a first call that
  // builds the context adds nothing to the hash time.
  const mrvd::KawpowContext* context = epoch0();
  if (context == nullptr) return state.SkipWithError("the epoch-0 context couldn't be built");
  mrvd::Hash256 header;
  header.bytes[0] = 0x63;
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    // The nonce goes up on each pass, so no two passes hash the same input.
    auto result = mrvd::kawpow_hash(*context, 49, header, nonce++);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(hash_epoch0)->Unit(benchmark::kMillisecond);

// The light cache and L1 cache of epoch 0 built on one path, into memory
// allocated once outside the timing.
void caches_on_path(benchmark::State& state, mrvd::KawpowPath path) {
  const auto& functions = mrvd::kawpow_path_functions(path);
  const std::uint32_t n = mrvd::kawpow_light_cache_items(0);
  std::vector<mrvd::KawpowItem512> light(n);
  std::vector<std::uint32_t> l1(mrvd::kawpow_l1_cache_words);
  const mrvd::Hash256 seed = mrvd::kawpow_epoch_seed(0);
  for (auto _ : state) {
    // Every pass overwrites the same two buffers. The light buffer holds exactly the n items
    // passed here, so the two must change together.
    functions.build_caches(light.data(), n, seed, l1.data());
    benchmark::DoNotOptimize(light.data());
    benchmark::DoNotOptimize(l1.data());
  }
}

void hash_on_path(benchmark::State& state, mrvd::KawpowPath path) {
  const mrvd::KawpowContext* context = epoch0();
  if (context == nullptr) return state.SkipWithError("the epoch-0 context couldn't be built");
  const auto& functions = mrvd::kawpow_path_functions(path);
  std::array<std::uint8_t, 32> header{0x63};
  std::array<std::uint8_t, 32> mix{};
  std::array<std::uint8_t, 32> final_hash{};
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    functions.compute(context->core(), 49, header, nonce++, mix, final_hash);
    benchmark::DoNotOptimize(final_hash);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  for (const mrvd::KawpowPath path : mrvd::kawpow_all_paths) {
    // An unsupported path is never registered, because running its instructions could stop the
    // whole program.
    if (!mrvd::kawpow_path_supported(path)) continue;
    const std::string name(mrvd::kawpow_path_name(path));
    benchmark::RegisterBenchmark(("caches_epoch0/" + name).c_str(), caches_on_path, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("hash_epoch0/" + name).c_str(), hash_on_path, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so anything left is a mistyped
  // option and ends the run before any measuring.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

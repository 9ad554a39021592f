// KawPow on the processor: building the epoch-0 light context, and one
// kawpow_hash call over it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "mrvd/pow_algos/kawpow.hpp"

namespace {

void context_epoch0(benchmark::State& state) {
  for (auto _ : state) {
    auto context = mrvd::kawpow_context_new(0);
    if (!context) return state.SkipWithError(context.error().message().c_str());
    benchmark::DoNotOptimize(context->core().light_cache);
  }
}
BENCHMARK(context_epoch0)->Unit(benchmark::kMillisecond)->UseRealTime();

void hash_epoch0(benchmark::State& state) {
  static const auto context = mrvd::kawpow_context_new(0);
  if (!context) return state.SkipWithError(context.error().message().c_str());
  mrvd::Hash256 header;
  header.bytes[0] = 0x63;
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    auto result = mrvd::kawpow_hash(*context, 49, header, nonce++);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(hash_epoch0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// SHA-256d tries per second, per thread: the midstate hasher, one nonce at a
// time and side by side, against naive SHA-256d of the whole 217-byte header
// and against raw compressions of the selected SHA-256 path. One nonce at a
// time should reach 1.6 times the naive rate and 85% of a third of the
// compression rate (three per try, the single-stream floor); side by side
// should reach 1.6 times that floor. The ratios are printed after the table;
// on a busy machine run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true, so that the means compare.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "mrvd/common/codec.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/consensus/sha256.hpp"
#include "mrvd/miner/sha256d_hasher.hpp"

namespace {

constexpr const char* kMidstate = "sha256d_hash_nonce";
constexpr const char* kLanes = "sha256d_hash_nonces";
constexpr const char* kNaive = "naive_sha256d_header";
constexpr const char* kCompress = "sha256_compress";

mrvd::BlockHeader bench_header() {
  mrvd::BlockHeader header;
  header.version = 1;
  header.prev_hash.bytes.fill(0x11);
  header.commitment_root.bytes.fill(0x22);
  header.time = 1700000000;
  header.bits = 0x1D00FFFF;
  return header;
}

void midstate(benchmark::State& state) {
  auto work = mrvd::sha256d_prepare(bench_header());
  if (!work) {
    state.SkipWithError("no target");
    return;
  }
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mrvd::sha256d_hash_nonce(*work, nonce++));
  }
  state.SetItemsProcessed(state.iterations());
}

void lanes(benchmark::State& state) {
  auto work = mrvd::sha256d_prepare(bench_header());
  if (!work) {
    state.SkipWithError("no target");
    return;
  }
  std::array<std::uint64_t, mrvd::kSha256dLanes> nonces{};
  for (std::size_t lane = 0; lane < nonces.size(); ++lane) nonces[lane] = lane;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mrvd::sha256d_hash_nonces(*work, nonces));
    for (auto& nonce : nonces) nonce += mrvd::kSha256dLanes;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mrvd::kSha256dLanes));
}

void naive(benchmark::State& state) {
  mrvd::ByteBuffer encoded;
  mrvd::encode_header(bench_header(), encoded);
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < 8; ++i) {
      encoded[mrvd::kHeaderNonceOffset + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    ++nonce;
    benchmark::DoNotOptimize(mrvd::sha256d(encoded));
  }
  state.SetItemsProcessed(state.iterations());
}

void compress(benchmark::State& state) {
  std::array<std::uint8_t, 64> block{};
  block[0] = 0x61;
  mrvd::Sha256Words words = mrvd::kSha256InitialState;
  for (auto _ : state) {
    mrvd::sha256_compress(words, block);
    benchmark::DoNotOptimize(words);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(midstate)->Name(kMidstate)->Threads(1);
BENCHMARK(lanes)->Name(kLanes)->Threads(1);
BENCHMARK(naive)->Name(kNaive)->Threads(1);
BENCHMARK(compress)->Name(kCompress)->Threads(1);

// Keeps each benchmark's items-per-second while the console prints as usual.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the mean stands for the benchmark; without, its one run.
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (run.error_occurred || !(mean || run.run_type == Run::RT_Iteration)) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      if (mean || !means_.contains(name)) rates_[name] = rate->second.value;
      if (mean) means_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  [[nodiscard]] const std::map<std::string, double>& rates() const { return rates_; }

 private:
  std::map<std::string, double> rates_;
  std::set<std::string> means_;
};

void print_ratios(const std::map<std::string, double>& rates) {
  const auto m = rates.find(kMidstate), n = rates.find(kNaive), c = rates.find(kCompress);
  fmt::print("SHA-256 path: {}\n",
             mrvd::sha256_selected_path() == mrvd::Sha256Path::ShaNi ? "sha-ni" : "portable");
  if (const auto l = rates.find(kLanes); l != rates.end() && c != rates.end()) {
    const double lanes_vs_compress = l->second / (c->second / 3.0);
    fmt::print("side-by-side tries ({} lanes) / (compressions / 3): {:.3f} (goal 1.600) {}\n",
               mrvd::kSha256dLanes, lanes_vs_compress, lanes_vs_compress >= 1.6 ? "ok" : "BELOW GOAL");
  }
  if (m == rates.end() || n == rates.end() || c == rates.end()) {
    fmt::print("ratios need all three benchmarks to run\n");
    return;
  }
  const double vs_naive = m->second / n->second;
  const double vs_compress = m->second / (c->second / 3.0);
  fmt::print("midstate tries / naive tries: {:.3f} (floor 1.600) {}\n", vs_naive,
             vs_naive >= 1.6 ? "ok" : "BELOW FLOOR");
  fmt::print("midstate tries / (compressions / 3): {:.3f} (floor 0.850) {}\n", vs_compress,
             vs_compress >= 0.85 ? "ok" : "BELOW FLOOR");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratios(reporter.rates());
  return 0;
}

#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mrvd/common/hash256.hpp"
#include "mrvd/miner/engine.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/pow_algos/randomx_api.hpp"

namespace mrvd {

// The result of one RandomX benchmark run.
struct RandomxBenchmark {
  std::uint64_t hashes_per_second = 0;           // counted hashes x 1000 / elapsed milliseconds
  RandomxMode randomx_mode = RandomxMode::None;  // Fast or LowMemory, as the preparation chose
  // With Fast: large pages in use. With LowMemory: fast mode was allowed but
  // free memory or the dataset allocation prevented it.
  bool randomx_qualifier = false;

  friend bool operator==(const RandomxBenchmark&, const RandomxBenchmark&) = default;
};

// Measures this processor's RandomX speed without a node: prepares RandomX as
// an engine would (same fast-mode rule and large-page request) for a fixed
// key, hashes the main network's genesis header on `threads` threads (0
// counts as 1) for `duration`, and reports the rate and the mode. Blocks the
// caller for the preparation and the run; everything it builds is released
// before it returns. A thread whose machine cannot be made counts nothing and
// the run still succeeds. Errors: the preparation's text (such as "RandomX:
// the cache couldn't be allocated"), "RandomX wasn't prepared". A hashing
// thread that cannot be started ends the program (see run_benchmark_threads).
// `api` stands in for the RandomX library in tests.
[[nodiscard]] std::expected<RandomxBenchmark, std::string> randomx_benchmark(
    std::uint64_t threads, std::chrono::milliseconds duration, bool fast_allowed, bool large_pages,
    HostSensors& sensors, const RandomxApi& api = randomx_library_api());

// The benchmark's key: SHA-256 of the 22 bytes "MRVD RandomX benchmark".
[[nodiscard]] Hash256 randomx_benchmark_key();

// The benchmark's input: the 217-byte header of the main network's genesis
// block. Hashing threads change only its nonce bytes, 177 to 184.
[[nodiscard]] std::vector<std::uint8_t> randomx_benchmark_input();

// The parts below are the benchmark's thread machinery, open for tests.

// One hashing thread's machine: hashes the bytes it is given (the result is
// not used). Called from its own thread only.
using BenchmarkHasher = std::function<void(std::span<const std::uint8_t>)>;
// Makes thread `index`'s machine on that thread; none when it cannot (or
// when it throws std::bad_alloc), and the thread then counts nothing. Called
// from several threads at once.
using BenchmarkMachineMaker = std::function<std::optional<BenchmarkHasher>(std::uint64_t index)>;

struct BenchmarkCount {
  std::uint64_t hashes = 0;              // in groups of 32
  std::chrono::milliseconds elapsed{0};  // from before the threads start until all have ended
};

// Starts `threads` hashing threads (thread i: nonces i, i + threads, ...,
// each written little-endian into bytes 177 to 184 of its own copy of
// `input`, 32 hashes between looks at the stop flag), runs `wait_for_end` on
// the calling thread (the benchmark sleeps its duration there), then stops
// the threads and waits for all. A thread that cannot be started is the
// program's fatal error: the threads already started are stopped and joined,
// then exit_on_failed_thread_spawn ends the process ("error: failed to spawn
// thread", exit code 2).
[[nodiscard]] std::expected<BenchmarkCount, std::string> run_benchmark_threads(
    const BenchmarkMachineMaker& make_machine, std::span<const std::uint8_t> input, std::uint64_t threads,
    const std::function<void()>& wait_for_end);

// hashes x 1000 / elapsed whole milliseconds (0 counted as 1), truncating,
// saturated to the largest 64-bit value.
[[nodiscard]] std::uint64_t benchmark_rate(std::uint64_t hashes, std::chrono::milliseconds elapsed);

}  // namespace mrvd

// A worker's batches run on its own copies: once a job is set up, a pass
// that finds nothing allocates no memory. This program counts every
// allocation made through operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "fakes.hpp"
#include "mrvd/miner/engine_shared.hpp"
#include "mrvd/miner/randomx_prepare.hpp"
#include "mrvd/miner/worker.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Kept out of line, so the compiler does not pair an inlined free with a new.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (counting.load()) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace mrvd {
namespace {

using fakes::FakeClock;
using fakes::FakeRandomx;
using fakes::FakeSensors;
using fakes::FakeSource;
using fakes::make_block;

// Allocations made by `pass` after the first pass has set the job up.
long allocations_in_second_pass(Worker& worker) {
  EXPECT_TRUE(worker.pass());
  allocations = 0;
  counting = true;
  EXPECT_TRUE(worker.pass());
  counting = false;
  return allocations.load();
}

TEST(WorkerBatch, AllocatesNothing) {
  FakeRandomx::reset();
  auto clock = std::make_shared<FakeClock>();
  auto source = std::make_shared<FakeSource>();
  for (const std::uint8_t algorithm : {0, 2}) {
    auto shared = std::make_shared<EngineShared>(nullptr, clock);
    shared->randomx_api = &FakeRandomx::api();
    Block block = make_block(algorithm, 0x03000001);  // a target of 1: no hit
    JobWork work;
    if (algorithm == 0) {
      work.kind = *sha256d_prepare(block.header);
    } else {
      JobWork::Randomx randomx;
      ByteBuffer header;
      encode_header(block.header, header);
      std::copy(header.begin(), header.end(), randomx.header.begin());
      randomx.seed = block.header.mix_or_seed;
      work.kind = randomx;
      FakeSensors sensors;
      ASSERT_EQ(randomx_prepare(*shared, sensors, false, false, 1, randomx.seed, FakeRandomx::api()),
                (std::expected<void, std::string>{}));
    }
    shared->job_slot = std::make_shared<const MiningJob>(MiningJob{block, clock->now(), work, 1, 0, false});
    Worker worker(shared, source, 0, 1);
    EXPECT_EQ(allocations_in_second_pass(worker), 0) << int(algorithm);
    EXPECT_GT(shared->total_hashes.load(), 0U);
  }
}

}  // namespace
}  // namespace mrvd

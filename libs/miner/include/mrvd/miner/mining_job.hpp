#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include "mrvd/common/hash256.hpp"
#include "mrvd/common/u256.hpp"
#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/miner/clock.hpp"
#include "mrvd/miner/sha256d_hasher.hpp"

namespace mrvd {

// What the workers of one job hash, by kind (its own tags, not PowAlgorithm's).
struct JobWork {
  // Tag 0: the SHA-256d midstate work.
  using Sha256d = mrvd::Sha256d;
  // Tag 1: the header encoding whose nonce bytes the worker rewrites.
  struct Randomx {
    std::array<std::uint8_t, kHeaderSize> header{};
    U256 target;
    Hash256 seed;
  };
  // Tag 2: the KawPow inputs the GPU lane searches with.
  struct Kawpow {
    std::uint64_t height = 0;
    Hash256 header_hash;
    U256 target;
  };

  std::variant<Sha256d, Randomx, Kawpow> kind;
};

// One published unit of work; immutable once published and shared between
// the job slot, the workers and the supervisor.
struct MiningJob {
  Block block;  // the template as the node sent it
  Clock::TimePoint created;
  JobWork work;
  std::uint64_t id = 0;  // 1 for the first new job; a re-published job keeps its id
  std::uint64_t nonce_base = 0;
  bool continue_after_hit = false;  // the source overrode the target for this block
};

}  // namespace mrvd

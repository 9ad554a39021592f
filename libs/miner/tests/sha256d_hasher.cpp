/*
 * Checks the SHA-256d mining code against a plain double hash of the whole encoded header. Each
 * test prepares work from a header with sha256d_prepare, then hashes nonces one at a time or a
 * lane-wide batch at once and compares the digests with naive_sha256d, or looks at the prepared
 * fields or the target check directly. The headers come from one fixed table, whose order matters
 * because several tests pick entries by index. Work is prepared once and reused for many nonces,
 * so the tests also check that hashing leaves nothing behind in it.
 */
#include "mrvd/miner/sha256d_hasher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mrvd/common/codec.hpp"
#include "mrvd/common/hex.hpp"
#include "mrvd/testing/allocations.hpp"

namespace mrvd {
namespace {

// The reference result: it encodes the full header again for each nonce and uses no prepared
// state. The header is taken by value, so setting the nonce leaves the caller's copy alone.
Hash256 naive_sha256d(BlockHeader header, std::uint64_t nonce) {
  header.nonce = nonce;
  ByteBuffer encoded;
  encode_header(header, encoded);
  return sha256d(encoded);
}

// Entry 0 is nearly all zeros, entry 1 nearly all ones, and entries 2 to 7 are random. Tests that
// index 2, 3 or 4 rely on getting a random header, so new entries belong at the end.
std::vector<BlockHeader> header_table() {
  std::vector<BlockHeader> headers;
  BlockHeader zero;
  // Zero bits give no target, and sha256d_prepare would then return no work, so even the zero
  // header needs a valid value here.
  zero.bits = 0x207FFFFF;
  headers.push_back(zero);

  BlockHeader ones;
  ones.version = 0xFFFFFFFF;
  for (Hash256* h : {&ones.prev_hash, &ones.commitment_root, &ones.filter_header, &ones.state_root,
                     &ones.extra_hash, &ones.mix_or_seed}) {
    h->bytes.fill(0xFF);
  }
  ones.time = 0xFFFFFFFFFFFFFFFF;
  ones.bits = 0x1D00FFFF;
  ones.algorithm = static_cast<PowAlgorithm>(0xFF);
  headers.push_back(ones);

  // The fixed seed gives the same six headers on every run, so a failure can be repeated.
  std::mt19937_64 rng(2106);
  for (int i = 0; i < 6; ++i) {
    BlockHeader h;
    h.version = static_cast<std::uint32_t>(rng());
    for (Hash256* hash :
         {&h.prev_hash, &h.commitment_root, &h.filter_header, &h.state_root, &h.extra_hash, &h.mix_or_seed}) {
      for (auto& b : hash->bytes) b = static_cast<std::uint8_t>(rng());
    }
    h.time = rng();
    // The mask keeps the compact form's sign bit, 0x800000, clear, and the final 1 keeps the
    // mantissa from being zero. The results run from 0x1C000001 to 0x1C7FFFFF, all of them valid
    // targets.
    h.bits = 0x1C000000 | static_cast<std::uint32_t>(rng() & 0x7FFFFF) | 1;
    h.algorithm = PowAlgorithm::Sha256d;
    h.nonce = rng();  // replaced by each try's nonce
    headers.push_back(h);
  }
  return headers;
}

TEST(Sha256dHasher, EqualsNaiveSha256dForEveryHeaderAndNonce) {
  // 0xFF to 0x100 carries across a byte and 0xFFFFFFFF to 0x100000000 across the 32-bit halves.
  // 0x0102030405060708 has eight different bytes, so a wrong byte order shows in the digest.
  const std::uint64_t nonces[] = {0,
                                  1,
                                  0xFF,
                                  0x100,
                                  0xFFFFFFFF,
                                  0x100000000,
                                  0x0102030405060708,
                                  0x8000000000000000,
                                  0xFFFFFFFFFFFFFFFE,
                                  0xFFFFFFFFFFFFFFFF};
  for (const BlockHeader& header : header_table()) {
    auto work = sha256d_prepare(header);
    ASSERT_TRUE(work) << std::hex << header.bits;
    for (const std::uint64_t nonce : nonces) {
      EXPECT_EQ(to_hex(sha256d_hash_nonce(*work, nonce).bytes), to_hex(naive_sha256d(header, nonce).bytes))
          << std::hex << "bits " << header.bits << " nonce " << nonce;
    }
    // A nonce hashed again after others gives the same digest: nothing of an
    // earlier try stays behind in the work.
    EXPECT_EQ(sha256d_hash_nonce(*work, 1), naive_sha256d(header, 1));
  }
}

// The SHA-NI path is listed only where the processor has those instructions; running them
// elsewhere would crash the test.
std::vector<Sha256Path> lane_paths() {
  std::vector<Sha256Path> paths = {Sha256Path::Portable};
  if (sha256_shani_supported()) paths.push_back(Sha256Path::ShaNi);
  return paths;
}

const char* path_name(Sha256Path path) {
  return path == Sha256Path::ShaNi ? "sha-ni" : "portable";
}

// Every lane of every path against naive SHA-256d: each lane in turn holds the
// edge nonces (those whose bytes are all 0x00 or 0xFF, or change at a byte
// boundary) while the others hold neighbouring ones, and a long run of
// consecutive nonces crosses every lane many times.
TEST(Sha256dHasher, SideBySideNoncesEqualNaiveSha256dOnEveryPathAndLane) {
  if (sha256_shani_supported()) {
    ASSERT_NE(sha256d_lanes_function(Sha256Path::Portable), sha256d_lanes_function(Sha256Path::ShaNi))
        << "the portable path would go untested";
  }
  const std::uint64_t edges[] = {0,
                                 1,
                                 0xFF,
                                 0x100,
                                 0xFFFFFFFF,
                                 0x100000000,
                                 0x0102030405060708,
                                 0x8000000000000000,
                                 0xFFFFFFFFFFFFFFFE,
                                 0xFFFFFFFFFFFFFFFF};
  for (const Sha256Path path : lane_paths()) {
    const Sha256dLanesFn hash = sha256d_lanes_function(path);
    for (const BlockHeader& header : header_table()) {
      const auto work = sha256d_prepare(header);
      ASSERT_TRUE(work);
      // A failed ASSERT_EQ returns from this lambda only, so the loops below still go on to the
      // next batch.
      const auto check = [&](const std::array<std::uint64_t, kSha256dLanes>& nonces) {
        std::array<Hash256, kSha256dLanes> digests;
        hash(*work, nonces.data(), digests.data());
        for (std::size_t lane = 0; lane < kSha256dLanes; ++lane) {
          ASSERT_EQ(to_hex(digests[lane].bytes), to_hex(naive_sha256d(header, nonces[lane]).bytes))
              << path_name(path) << std::hex << " bits " << header.bits << " lane " << lane << " nonce "
              << nonces[lane];
        }
      };
      for (const std::uint64_t edge : edges) {
        for (std::size_t at = 0; at < kSha256dLanes; ++at) {
          std::array<std::uint64_t, kSha256dLanes> nonces;
          // Puts the edge nonce in lane `at` and its neighbours around it. With edge 0 and at 1,
          // lane 0 gets 0xFFFFFFFFFFFFFFFF and lane 1 gets 0.
          for (std::size_t lane = 0; lane < kSha256dLanes; ++lane) nonces[lane] = edge + lane - at;  // wraps
          check(nonces);
        }
      }
      for (std::uint64_t first = 0; first < 64 * kSha256dLanes; first += kSha256dLanes) {
        std::array<std::uint64_t, kSha256dLanes> nonces;
        // The run starts 101 below the wrap, so the nonce is 0 where first + lane is 101, and the
        // batches cover both sides of it without a gap.
        for (std::size_t lane = 0; lane < kSha256dLanes; ++lane) nonces[lane] = ~0ULL - 100 + first + lane;
        check(nonces);
      }
    }
  }
}

TEST(Sha256dHasher, SideBySideHashingLeavesTheWorkAsItWas) {
  auto work = sha256d_prepare(header_table()[4]);
  ASSERT_TRUE(work);
  const Sha256d before = *work;
  std::array<std::uint64_t, kSha256dLanes> nonces;
  for (std::size_t lane = 0; lane < kSha256dLanes; ++lane) nonces[lane] = 0xA5A5A5A5A5A5A5A5ULL + lane;
  (void)sha256d_hash_nonces(*work, nonces);
  EXPECT_EQ(work->tail_blocks, before.tail_blocks);
  EXPECT_EQ(work->early_rounds, before.early_rounds);
  EXPECT_EQ(work->closing_schedule, before.closing_schedule);
  // And a nonce written by the one-at-a-time path changes nothing it reads.
  (void)sha256d_hash_nonce(*work, 0x1234);
  // Reads lane 1 rather than lane 0, so the digest must belong to that lane's own nonce.
  EXPECT_EQ(sha256d_hash_nonces(*work, nonces)[1], naive_sha256d(header_table()[4], nonces[1]));
}

TEST(Sha256dHasher, PrepareKeepsTheMidstateTailAndTarget) {
  BlockHeader header = header_table()[2];
  const auto work = sha256d_prepare(header);
  ASSERT_TRUE(work);
  ByteBuffer encoded;
  encode_header(header, encoded);

  Sha256 streamed;
  // 128 bytes are two whole 64-byte SHA-256 blocks, so the streamed state is exactly the midstate,
  // with no partial block pending.
  streamed.update(std::span(encoded).first(128));
  EXPECT_EQ(work->midstate, streamed.state());
  EXPECT_EQ(work->absorbed, 128u);
  EXPECT_TRUE(std::equal(work->tail().begin(), work->tail().end(), encoded.begin() + 128));
  EXPECT_EQ(work->target, target_from_compact(header.bits)->to_be_bytes());
}

// An exponent of 3 leaves the mantissa unshifted, so 0x03000001 means a target of 1, held in the
// last byte because the bytes are big-endian.
TEST(Sha256dHasher, TargetWithOnlyBitZeroIsThirtyOneZerosThenOne) {
  BlockHeader header;
  header.bits = 0x03000001;
  const auto work = sha256d_prepare(header);
  ASSERT_TRUE(work);
  EXPECT_EQ(to_hex(work->target), "0000000000000000000000000000000000000000000000000000000000000001");
}

TEST(Sha256dHasher, NoWorkWhenTheBitsGiveNoTarget) {
  // In order: the sign bit over a zero mantissa, a zero mantissa, a mantissa shifted right until
  // nothing is left, 1 shifted to 2^256 and so past 256 bits, and all zero.
  for (const std::uint32_t bits : {0x04800000u, 0x04000000u, 0x00123456u, 0x23000001u, 0u}) {
    BlockHeader header;
    header.bits = bits;
    EXPECT_FALSE(sha256d_prepare(header)) << std::hex << bits;
  }
}

TEST(Sha256dHasher, DigestAtTheTargetIsAHit) {
  BlockHeader header;
  header.bits = 0x1D00FFFF;
  const auto work = sha256d_prepare(header);
  ASSERT_TRUE(work);
  Hash256 equal = Hash256::from_bytes(work->target);
  EXPECT_TRUE(sha256d_meets_target(*work, equal));
  Hash256 above = equal;
  // For these bits only target bytes 4 and 5 are non-zero, both 0xFF. Setting byte 31 therefore
  // makes the digest larger by exactly one, the smallest possible miss.
  above.bytes[31] = 1;
  EXPECT_FALSE(sha256d_meets_target(*work, above));
  Hash256 below = equal;
  // Lowers byte 5 from 0xFF to 0xFE, which puts the digest below the target.
  below.bytes[5] = 0xFE;
  EXPECT_TRUE(sha256d_meets_target(*work, below));
}

// The first differing byte decides, whatever the bytes after it hold; byte 7
// and byte 8 sit either side of the word the check reads first.
TEST(Sha256dHasher, FirstDifferingByteDecidesTheTargetCheck) {
  BlockHeader header;
  header.bits = 0x1D00FFFF;
  auto work = sha256d_prepare(header);
  ASSERT_TRUE(work);
  // Distinct, non-zero target bytes, so that a byte one above or below each exists.
  for (std::size_t i = 0; i < 32; ++i) work->target[i] = static_cast<std::uint8_t>(0x80 + i);
  struct Case {
    std::size_t at;
    int step;  // +1: the digest's byte is one above the target's there
  };
  // The steps at byte 6 and byte 7 also catch a word compared in little-endian order, where byte 7
  // would outweigh byte 6. For byte 7 and step 1, 0x87 becomes 0x88 and the rest 0x00, which must
  // still be a miss.
  for (const Case c : {Case{0, 1}, Case{0, -1}, Case{6, 1}, Case{7, 1}, Case{7, -1}, Case{8, 1}, Case{8, -1},
                       Case{15, 1}, Case{31, 1}, Case{31, -1}}) {
    Hash256 digest = Hash256::from_bytes(work->target);
    digest.bytes[c.at] = static_cast<std::uint8_t>(digest.bytes[c.at] + c.step);
    // Later bytes pull the other way, so a check that read them first would fail.
    for (std::size_t j = c.at + 1; j < 32; ++j) digest.bytes[j] = c.step > 0 ? 0x00 : 0xFF;
    EXPECT_EQ(sha256d_meets_target(*work, digest), c.step < 0) << "byte " << c.at << " step " << c.step;
  }
}

TEST(Sha256dHasher, TargetCheckAgreesWithAByteByByteComparison) {
  BlockHeader header;
  header.bits = 0x1D00FFFF;
  auto work = sha256d_prepare(header);
  ASSERT_TRUE(work);
  std::mt19937_64 random(7);
  for (int round = 0; round < 20000; ++round) {
    // Few distinct byte values, so that long equal runs are common.
    for (auto& byte : work->target) byte = static_cast<std::uint8_t>(random() % 3);
    Hash256 digest;
    for (auto& byte : digest.bytes) byte = static_cast<std::uint8_t>(random() % 3);
    // Two random 32-byte values would practically never be equal, so every fourth round forces the
    // equal case.
    if (round % 4 == 0) digest = Hash256::from_bytes(work->target);
    // The arrays are big-endian, so lexicographic order is numeric order. The comparison is
    // strict, and equality is added because a digest equal to the target counts as a hit.
    const bool expected = std::lexicographical_compare(digest.bytes.begin(), digest.bytes.end(),
                                                       work->target.begin(), work->target.end()) ||
                          digest.bytes == work->target;
    ASSERT_EQ(sha256d_meets_target(*work, digest), expected)
        << to_hex(digest.bytes) << " vs " << to_hex(work->target);
  }
}

TEST(Sha256dHasher, HashingANonceAllocatesNothing) {
  auto work = sha256d_prepare(header_table()[3]);
  ASSERT_TRUE(work);
  // Any one-time set-up happens here.
  (void)sha256d_hash_nonce(*work, 0);
  (void)sha256d_hash_nonces(*work, {});
  // The watch starts after the warm-up calls, so their set-up isn't counted.
  testing::AllocationWatch watch;
  // Folding a byte of each digest uses the results, so the compiler has no reason to drop the
  // calls.
  std::uint8_t fold = 0;
  for (std::uint64_t nonce = 0; nonce < 10000; ++nonce) fold ^= sha256d_hash_nonce(*work, nonce).bytes[0];
  for (std::uint64_t nonce = 0; nonce < 10000; ++nonce)
    fold ^= sha256d_hash_nonces(*work, {nonce})[0].bytes[0];
  EXPECT_EQ(watch.count(), 0u);
  (void)fold;
}

}  // namespace
}  // namespace mrvd

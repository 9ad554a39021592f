/*
 * Computes SipHash-2-4, a 64-bit hash keyed by two 64-bit words. The key seeds four state words,
 * input is absorbed eight bytes at a time, and a final block with the length is added before the
 * state is mixed down to one word.
 */
#include "mrvd/consensus/siphash.hpp"

#include <bit>
#include <cstddef>

namespace mrvd {
namespace {

struct SipState {
  std::uint64_t v0;
  std::uint64_t v1;
  std::uint64_t v2;
  std::uint64_t v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // The word enters v3 before the two rounds and v0 after them; both XORs are part of the
  // algorithm.
  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  }
  return value;
}

}  // namespace

std::uint64_t siphash_2_4(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) noexcept {
  SipState s{
      .v0 = k0 ^ 0x736f6d6570736575ULL,
      .v1 = k1 ^ 0x646f72616e646f6dULL,
      .v2 = k0 ^ 0x6c7967656e657261ULL,
      .v3 = k1 ^ 0x7465646279746573ULL,
  };
  // Rounds down to a multiple of eight: 13 bytes give 8 here and leave 5 for the last block.
  const std::size_t whole = data.size() & ~static_cast<std::size_t>(7);
  for (std::size_t i = 0; i < whole; i += 8) {
    s.compress(load_le64(data.data() + i));
  }
  // Last block: the remaining bytes, zero-filled, with the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  // At most seven bytes remain, so they never reach the top byte that holds the length.
  for (std::size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  }
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace mrvd

#include "mrvd/pow_algos/keccak.hpp"

#include <bit>
#include <cstddef>

namespace mrvd {

namespace {

constexpr std::array<std::uint64_t, 24> round_constants{
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000, 0x000000000000808B,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008A, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000A, 0x000000008000808B, 0x800000000000008B, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rho offsets and pi destinations, walked along the pi cycle from lane 1.
constexpr std::array<int, 24> rho_offsets{1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                          27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> pi_lanes{10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                                       15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

template <typename Word, int Rounds>
void keccak_f(std::array<Word, 25>& a) noexcept {
  constexpr int bits = static_cast<int>(sizeof(Word) * 8);
  for (int round = 0; round < Rounds; ++round) {
    std::array<Word, 5> c{};
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const Word d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    Word carried = a[1];
    for (int i = 0; i < 24; ++i) {
      const int lane = pi_lanes[i];
      const Word next = a[lane];
      a[lane] = std::rotl(carried, rho_offsets[i] % bits);
      carried = next;
    }
    for (int y = 0; y < 25; y += 5) {
      const std::array<Word, 5> row{a[y], a[y + 1], a[y + 2], a[y + 3], a[y + 4]};
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= static_cast<Word>(round_constants[round]);
  }
}

std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

template <std::size_t DigestSize>
std::array<std::uint8_t, DigestSize> keccak(std::span<const std::uint8_t> input) noexcept {
  constexpr std::size_t rate = 200 - 2 * DigestSize;
  std::array<std::uint64_t, 25> state{};
  const std::uint8_t* data = input.data();
  std::size_t left = input.size();
  while (left >= rate) {
    for (std::size_t i = 0; i < rate / 8; ++i) state[i] ^= load_le64(data + 8 * i);
    keccak_f1600(state);
    data += rate;
    left -= rate;
  }
  std::array<std::uint8_t, rate> last{};
  for (std::size_t i = 0; i < left; ++i) last[i] = data[i];
  last[left] ^= 0x01;
  last[rate - 1] ^= 0x80;
  for (std::size_t i = 0; i < rate / 8; ++i) state[i] ^= load_le64(last.data() + 8 * i);
  keccak_f1600(state);

  std::array<std::uint8_t, DigestSize> out{};
  for (std::size_t i = 0; i < DigestSize; ++i) out[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
  return out;
}

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& state) noexcept { keccak_f<std::uint64_t, 24>(state); }

void keccak_f800(std::array<std::uint32_t, 25>& state) noexcept { keccak_f<std::uint32_t, 22>(state); }

std::array<std::uint8_t, 32> keccak256(std::span<const std::uint8_t> input) noexcept { return keccak<32>(input); }

std::array<std::uint8_t, 64> keccak512(std::span<const std::uint8_t> input) noexcept { return keccak<64>(input); }

std::array<std::uint32_t, 16> keccak512_words(const std::array<std::uint32_t, 16>& input) noexcept {
  // 64 bytes fit the 72-byte rate: one block, padding in lanes 8 and 8's top byte.
  std::array<std::uint64_t, 25> state{};
  for (std::size_t i = 0; i < 8; ++i) {
    state[i] = static_cast<std::uint64_t>(input[2 * i]) | static_cast<std::uint64_t>(input[2 * i + 1]) << 32;
  }
  state[8] = 0x8000000000000001;
  keccak_f1600(state);
  std::array<std::uint32_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint32_t>(state[i]);
    out[2 * i + 1] = static_cast<std::uint32_t>(state[i] >> 32);
  }
  return out;
}

}  // namespace mrvd

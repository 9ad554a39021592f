#include "mrvd/pow_algos/keccak.hpp"

#include <bit>
#include <cstddef>
#include <utility>

namespace mrvd {

namespace {

constexpr std::array<std::uint64_t, 24> round_constants{
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000, 0x000000000000808B,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008A, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000A, 0x000000008000808B, 0x800000000000008B, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rho rotation of lane x + 5y, and where pi moves it: (x, y) -> (y, 2x + 3y).
constexpr std::array<int, 25> rho_offsets{0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
constexpr std::array<std::size_t, 25> pi_destinations = [] {
  std::array<std::size_t, 25> out{};
  for (std::size_t x = 0; x < 5; ++x) {
    for (std::size_t y = 0; y < 5; ++y) out[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
  }
  return out;
}();

// Calls f with each index as a constant, so every table lookup above is
// resolved at compile time and the lanes stay in registers.
template <std::size_t... I, typename F>
inline void unrolled(std::index_sequence<I...>, F&& f) {
  (f(std::integral_constant<std::size_t, I>{}), ...);
}

template <typename Word, int Rounds>
void keccak_f(std::array<Word, 25>& state) noexcept {
  constexpr int bits = static_cast<int>(sizeof(Word) * 8);
  std::array<Word, 25> a = state;
  for (int round = 0; round < Rounds; ++round) {
    std::array<Word, 5> c;
    unrolled(std::make_index_sequence<5>{}, [&](auto x) { c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20]; });
    std::array<Word, 5> d;
    unrolled(std::make_index_sequence<5>{}, [&](auto x) { d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1); });
    std::array<Word, 25> b;
    unrolled(std::make_index_sequence<25>{}, [&](auto i) {
      b[pi_destinations[i]] = std::rotl(static_cast<Word>(a[i] ^ d[i % 5]), rho_offsets[i] % bits);
    });
    unrolled(std::make_index_sequence<25>{}, [&](auto i) {
      constexpr std::size_t row = i - i % 5;
      a[i] = b[i] ^ (~b[row + (i + 1) % 5] & b[row + (i + 2) % 5]);
    });
    a[0] ^= static_cast<Word>(round_constants[static_cast<std::size_t>(round)]);
  }
  state = a;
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

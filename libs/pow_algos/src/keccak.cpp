/*
 * Hashes bytes with Keccak-256 and Keccak-512, and forwards permutation calls to the function
 * table of the path selected for this processor. The byte hashes run the sponge here, which
 * reaches that table once per block through keccak_f1600.
 */
#include "mrvd/pow_algos/keccak.hpp"

#include <cstddef>

#include "mrvd/pow_algos/kawpow_paths.hpp"

namespace mrvd {

namespace {

std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The rate is 136 bytes for a 32-byte digest and 72 for a 64-byte one, so the digest fits in one
// squeeze.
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
  // This is the original Keccak padding, where SHA-3 would start with 0x06. The loop leaves left
  // below rate, so there is room: 136 input bytes to keccak256 add a block of padding alone, and
  // 135 put both markers in one byte, 0x81.
  last[left] ^= 0x01;
  last[rate - 1] ^= 0x80;
  for (std::size_t i = 0; i < rate / 8; ++i) state[i] ^= load_le64(last.data() + 8 * i);
  keccak_f1600(state);

  std::array<std::uint8_t, DigestSize> out{};
  for (std::size_t i = 0; i < DigestSize; ++i)
    out[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
  return out;
}

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& state) noexcept {
  kawpow_selected_functions().keccak_f1600(state);
}

void keccak_f800(std::array<std::uint32_t, 25>& state) noexcept {
  kawpow_selected_functions().keccak_f800(state);
}

std::array<std::uint8_t, 32> keccak256(std::span<const std::uint8_t> input) noexcept {
  return keccak<32>(input);
}

std::array<std::uint8_t, 64> keccak512(std::span<const std::uint8_t> input) noexcept {
  return keccak<64>(input);
}

std::array<std::uint32_t, 16> keccak512_words(const std::array<std::uint32_t, 16>& input) noexcept {
  return kawpow_selected_functions().keccak512_words(input);
}

}  // namespace mrvd

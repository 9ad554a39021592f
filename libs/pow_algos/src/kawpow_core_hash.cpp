#include <algorithm>
#include <bit>
#include <utility>

#include "mrvd/pow_algos/kawpow_core.hpp"
#include "mrvd/pow_algos/keccak.hpp"

namespace mrvd {

namespace {

constexpr std::uint32_t fnv_offset_basis = 0x811c9dc5;
constexpr std::size_t lanes = 16;
constexpr std::size_t registers = 32;
constexpr std::uint32_t rounds = 64;
constexpr int cache_accesses = 11;
constexpr int math_operations = 18;
constexpr std::size_t dataset_words_per_lane = 4;

// "rAVENCOINKAWPOW", one letter per word.
constexpr std::array<std::uint32_t, 15> kawpow_padding{0x72, 0x41, 0x56, 0x45, 0x4E, 0x43, 0x4F, 0x49,
                                                       0x4E, 0x4B, 0x41, 0x57, 0x50, 0x4F, 0x57};

constexpr std::uint32_t fnv1a(std::uint32_t u, std::uint32_t v) noexcept { return (u ^ v) * 0x01000193u; }

struct Kiss99 {
  std::uint32_t z, w, jsr, jcong;

  std::uint32_t operator()() noexcept {
    z = 36969 * (z & 0xffff) + (z >> 16);
    w = 18000 * (w & 0xffff) + (w >> 16);
    jcong = 69069 * jcong + 1234567;
    jsr ^= jsr << 17;
    jsr ^= jsr >> 13;
    jsr ^= jsr << 5;
    return (((z << 16) + w) ^ jcong) + jsr;
  }
};

struct ProgramState {
  Kiss99 rng;
  std::array<std::uint32_t, registers> dst_order;
  std::array<std::uint32_t, registers> src_order;
  std::size_t dst_counter = 0;
  std::size_t src_counter = 0;

  explicit ProgramState(std::uint64_t period) noexcept {
    const auto lo = static_cast<std::uint32_t>(period);
    const auto hi = static_cast<std::uint32_t>(period >> 32);
    rng.z = fnv1a(fnv_offset_basis, lo);
    rng.w = fnv1a(rng.z, hi);
    rng.jsr = fnv1a(rng.w, lo);
    rng.jcong = fnv1a(rng.jsr, hi);
    for (std::uint32_t i = 0; i < registers; ++i) dst_order[i] = src_order[i] = i;
    for (std::uint32_t i = registers; i > 1; --i) {
      std::swap(dst_order[i - 1], dst_order[rng() % i]);
      std::swap(src_order[i - 1], src_order[rng() % i]);
    }
  }

  std::uint32_t next_dst() noexcept { return dst_order[dst_counter++ % registers]; }
  std::uint32_t next_src() noexcept { return src_order[src_counter++ % registers]; }
};

using Mix = std::array<std::array<std::uint32_t, registers>, lanes>;

void merge(std::uint32_t& a, std::uint32_t b, std::uint32_t selector) noexcept {
  const int x = static_cast<int>((selector >> 16) % 31 + 1);
  switch (selector % 4) {
    case 0:
      a = a * 33 + b;
      break;
    case 1:
      a = (a ^ b) * 33;
      break;
    case 2:
      a = std::rotl(a, x) ^ b;
      break;
    default:
      a = std::rotr(a, x) ^ b;
      break;
  }
}

std::uint32_t math(std::uint32_t a, std::uint32_t b, std::uint32_t selector) noexcept {
  switch (selector % 11) {
    case 0:
      return a + b;
    case 1:
      return a * b;
    case 2:
      return static_cast<std::uint32_t>((std::uint64_t{a} * b) >> 32);
    case 3:
      return std::min(a, b);
    case 4:
      return std::rotl(a, static_cast<int>(b % 32));
    case 5:
      return std::rotr(a, static_cast<int>(b % 32));
    case 6:
      return a & b;
    case 7:
      return a | b;
    case 8:
      return a ^ b;
    case 9:
      return static_cast<std::uint32_t>(std::countl_zero(a) + std::countl_zero(b));
    default:
      return static_cast<std::uint32_t>(std::popcount(a) + std::popcount(b));
  }
}

std::array<std::uint32_t, 8> load_words(std::span<const std::uint8_t, 32> bytes) noexcept {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t i = 0; i < 8; ++i) {
    words[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return words;
}

void store_words(const std::array<std::uint32_t, 25>& state, std::span<std::uint8_t, 32> out) noexcept {
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
}

void round(const KawpowEpochContext& context, std::uint32_t r, Mix& mix, ProgramState state) noexcept {
  const auto items = static_cast<std::uint32_t>(context.full_dataset_num_items) / 2;
  const std::uint32_t item_index = mix[r % lanes][0] % items;
  const KawpowItem2048 item = kawpow_dataset_item_2048(context, item_index);

  for (int i = 0; i < math_operations; ++i) {
    if (i < cache_accesses) {
      const std::uint32_t src = state.next_src();
      const std::uint32_t dst = state.next_dst();
      const std::uint32_t sel = state.rng();
      for (auto& lane : mix) merge(lane[dst], context.l1_cache[lane[src] % kawpow_l1_cache_words], sel);
    }
    const std::uint32_t rnd = state.rng() % (registers * (registers - 1));
    const std::uint32_t src1 = rnd % registers;
    std::uint32_t src2 = rnd / registers;
    if (src2 >= src1) ++src2;
    const std::uint32_t sel1 = state.rng();
    const std::uint32_t dst = state.next_dst();
    const std::uint32_t sel2 = state.rng();
    for (auto& lane : mix) merge(lane[dst], math(lane[src1], lane[src2], sel1), sel2);
  }

  std::array<std::uint32_t, dataset_words_per_lane> dsts{};
  std::array<std::uint32_t, dataset_words_per_lane> sels{};
  for (std::size_t i = 0; i < dataset_words_per_lane; ++i) {
    dsts[i] = i == 0 ? 0 : state.next_dst();
    sels[i] = state.rng();
  }
  for (std::uint32_t l = 0; l < lanes; ++l) {
    const std::size_t offset = ((l ^ r) % lanes) * dataset_words_per_lane;
    for (std::size_t i = 0; i < dataset_words_per_lane; ++i) merge(mix[l][dsts[i]], item[offset + i], sels[i]);
  }
}

}  // namespace

void kawpow_compute(const KawpowEpochContext& context, std::int32_t block_number,
                    std::span<const std::uint8_t, 32> header_hash, std::uint64_t nonce,
                    std::span<std::uint8_t, 32> mix_out, std::span<std::uint8_t, 32> final_out) noexcept {
  const auto header = load_words(header_hash);

  std::array<std::uint32_t, 25> state{};
  std::copy(header.begin(), header.end(), state.begin());
  state[8] = static_cast<std::uint32_t>(nonce);
  state[9] = static_cast<std::uint32_t>(nonce >> 32);
  std::copy(kawpow_padding.begin(), kawpow_padding.end(), state.begin() + 10);
  keccak_f800(state);
  std::array<std::uint32_t, 8> state2{};
  std::copy(state.begin(), state.begin() + 8, state2.begin());

  Mix mix{};
  const std::uint32_t z = fnv1a(fnv_offset_basis, state2[0]);
  const std::uint32_t w = fnv1a(z, state2[1]);
  for (std::uint32_t l = 0; l < lanes; ++l) {
    const std::uint32_t jsr = fnv1a(w, l);
    Kiss99 rng{z, w, jsr, fnv1a(jsr, l)};
    for (auto& reg : mix[l]) reg = rng();
  }

  const ProgramState program(static_cast<std::uint64_t>(static_cast<std::uint32_t>(block_number)) /
                             kawpow_period_length);
  for (std::uint32_t r = 0; r < rounds; ++r) round(context, r, mix, program);

  std::array<std::uint32_t, 8> mix_hash;
  mix_hash.fill(fnv_offset_basis);
  for (std::size_t l = 0; l < lanes; ++l) {
    std::uint32_t lane_hash = fnv_offset_basis;
    for (const std::uint32_t reg : mix[l]) lane_hash = fnv1a(lane_hash, reg);
    mix_hash[l % 8] = fnv1a(mix_hash[l % 8], lane_hash);
  }

  std::array<std::uint32_t, 25> final_state{};
  std::copy(state2.begin(), state2.end(), final_state.begin());
  std::copy(mix_hash.begin(), mix_hash.end(), final_state.begin() + 8);
  std::copy(kawpow_padding.begin(), kawpow_padding.begin() + 9, final_state.begin() + 16);
  std::array<std::uint32_t, 25> mix_words{};
  std::copy(mix_hash.begin(), mix_hash.end(), mix_words.begin());
  keccak_f800(final_state);

  store_words(mix_words, mix_out);
  store_words(final_state, final_out);
}

}  // namespace mrvd

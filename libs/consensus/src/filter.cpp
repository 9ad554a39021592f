/*
 * Builds a compact filter over a block's output payloads and spent outpoints, and chains filter
 * hashes into a header. Items are collected in a set, hashed with a key taken from the previous
 * block hash, scaled to a range that grows with the item count, sorted and Golomb-Rice coded. A
 * lookup must use the same key and range, or its values can't be compared with the coded ones.
 */
#include "mrvd/consensus/filter.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <variant>
#include <vector>

#include "mrvd/consensus/golomb.hpp"
#include "mrvd/consensus/hash.hpp"
#include "mrvd/consensus/siphash.hpp"

namespace mrvd {
namespace {

struct FilterKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    // The cast comes before the shift because a byte would otherwise be promoted to int, too
    // narrow for shifts up to 56. Bytes 01 02 followed by zeros give 513.
    value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  }
  return value;
}

FilterKey filter_key(const Hash256& prev_hash) {
  const Hash256 digest = tagged_hash(domain_tag::filter_key, prev_hash.bytes);
  return FilterKey{load_le64(digest.bytes.data()), load_le64(digest.bytes.data() + 8)};
}

// High 64 bits of the 128-bit product, from 32-bit halves.
std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a_lo = a & 0xffffffff;
  const std::uint64_t a_hi = a >> 32;
  const std::uint64_t b_lo = b & 0xffffffff;
  const std::uint64_t b_hi = b >> 32;
  const std::uint64_t lo_lo = a_lo * b_lo;
  const std::uint64_t hi_lo = a_hi * b_lo;
  const std::uint64_t lo_hi = a_lo * b_hi;
  const std::uint64_t hi_hi = a_hi * b_hi;
  // Can't overflow: the largest product plus two 32-bit maxima is exactly 2^64 - 1.
  const std::uint64_t cross = (lo_lo >> 32) + (hi_lo & 0xffffffff) + lo_hi;
  return hi_hi + (hi_lo >> 32) + (cross >> 32);
}

// Scales the hash to 0 up to range - 1 without a division: a hash of 2^63 with range 1000 gives
// 500.
std::uint64_t item_value(const FilterKey& key, std::span<const std::uint8_t> item, std::uint64_t range) {
  return multiply_high(siphash_2_4(key.k0, key.k1, item), range);
}

}  // namespace

FilterItemSet filter_items(const Block& block) {
  FilterItemSet items;
  for (const Transaction& tx : block.transactions) {
    for (const TxOutput& output : tx.outputs) {
      if (!std::holds_alternative<OutputKind::Data>(output.kind.value)) {
        items.emplace(output.payload.begin(), output.payload.end());
      }
    }
    for (const TxInput& input : tx.inputs) {
      ByteBuffer outpoint;
      outpoint.reserve(36);
      write_hash32(outpoint, input.prev_out.txid);
      write_u32(outpoint, input.prev_out.index);
      items.insert(std::move(outpoint));
    }
  }
  return items;
}

std::uint64_t filter_item_hash(const Hash256& prev_hash, std::span<const std::uint8_t> item,
                               std::uint64_t range) {
  return item_value(filter_key(prev_hash), item, range);
}

GcsFilter build_gcs_filter(const Hash256& prev_hash, const FilterItemSet& items) {
  GcsFilter filter;
  filter.n = static_cast<std::uint32_t>(
      std::min<std::size_t>(items.size(), std::numeric_limits<std::uint32_t>::max()));
  // Leaves n at zero and the bytes empty.
  if (items.empty()) {
    return filter;
  }
  const std::uint64_t range = static_cast<std::uint64_t>(filter.n) * kGolombRangeMultiplier;
  const FilterKey key = filter_key(prev_hash);
  std::vector<std::uint64_t> values;
  values.reserve(items.size());
  for (const ByteBuffer& item : items) {
    values.push_back(item_value(key, item, range));
  }
  // The encoder stores gaps between neighbours, so order matters: 3, 10, 10 become 3, 7, 0, while
  // a falling value would wrap to a huge gap.
  std::sort(values.begin(), values.end());
  filter.bytes = golomb_rice_encode(values, kGolombRiceBits);
  return filter;
}

Hash256 filter_hash(const GcsFilter& filter) {
  ByteBuffer bytes;
  bytes.reserve(8 + filter.bytes.size());
  write_u32(bytes, filter.n);
  write_var_bytes(bytes, filter.bytes);
  return tagged_hash(domain_tag::filter, bytes);
}

// Keyed by the previous block's hash, since this block's own hash depends on the result.
Hash256 block_filter_header(const Block& block, const Hash256& prev_filter_header) {
  const Hash256 hash = filter_hash(build_gcs_filter(block.header.prev_hash, filter_items(block)));
  std::array<std::uint8_t, 64> bytes;
  std::copy(hash.bytes.begin(), hash.bytes.end(), bytes.begin());
  std::copy(prev_filter_header.bytes.begin(), prev_filter_header.bytes.end(), bytes.begin() + 32);
  return tagged_hash(domain_tag::filter_header, bytes);
}

}  // namespace mrvd

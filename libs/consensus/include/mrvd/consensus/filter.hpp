#pragma once

// The block filter: a Golomb-coded set of a block's output payloads and spent
// outpoints, keyed by the previous block hash, and the filter header chain.

#include <cstdint>
#include <set>
#include <span>

#include "mrvd/common/codec.hpp"
#include "mrvd/common/hash256.hpp"
#include "mrvd/consensus/block.hpp"

namespace mrvd {

// The distinct items of a block (32-byte payloads, 36-byte outpoints),
// ordered byte-wise; the order does not affect the filter.
using FilterItemSet = std::set<ByteBuffer>;

// N (the item count, capped at 0xffffffff) and the Golomb-Rice coded bytes.
struct GcsFilter {
  std::uint32_t n = 0;
  ByteBuffer bytes;

  friend bool operator==(const GcsFilter&, const GcsFilter&) = default;
};

// Every output payload except those of data outputs, and every spent
// outpoint (txid then little-endian index), of all transactions.
[[nodiscard]] FilterItemSet filter_items(const Block& block);

// An item's value below `range` (F = N x 784931): the high 64 bits of
// SipHash-2-4(item) x F, keyed by the first 16 bytes of the tagged hash of
// `prev_hash` under "MRVD/filter-key/v1".
[[nodiscard]] std::uint64_t filter_item_hash(const Hash256& prev_hash, std::span<const std::uint8_t> item,
                                             std::uint64_t range);

// The coded set of `items` under the key of `prev_hash`.
[[nodiscard]] GcsFilter build_gcs_filter(const Hash256& prev_hash, const FilterItemSet& items);

// Tagged hash under "MRVD/filter/v1" of N, the byte length and the bytes.
[[nodiscard]] Hash256 filter_hash(const GcsFilter& filter);

// Tagged hash under "MRVD/filter-header/v1" of the block's filter hash (keyed
// by the header's prev_hash) and `prev_filter_header`.
[[nodiscard]] Hash256 block_filter_header(const Block& block, const Hash256& prev_filter_header);

}  // namespace mrvd

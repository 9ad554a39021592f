#pragma once

// The tagged Merkle tree of the chain.

#include <span>

#include "mrvd/common/hash256.hpp"

namespace mrvd {

// Root over `leaves`: each leaf is tagged "MRVD/merkle/leaf", pairs are
// joined under "MRVD/merkle/node", and a last entry without a partner moves
// up unchanged. No leaves give 32 zero bytes; one leaf gives its tagged hash.
[[nodiscard]] Hash256 merkle_root(std::span<const Hash256> leaves);

}  // namespace mrvd

#pragma once

#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/network.hpp"

namespace mrvd {

// A new copy of the network's genesis block, owned by the caller: one empty
// version-2 transaction, no other records, and a header built from the
// record's time, bits and nonce with its commitment root, filter header and
// state root computed. Reads nothing but `params`.
[[nodiscard]] Block genesis_block(const NetworkParams& params);

}  // namespace mrvd

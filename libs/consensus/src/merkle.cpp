#include "mrvd/consensus/merkle.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "mrvd/consensus/hash.hpp"

namespace mrvd {

Hash256 merkle_root(std::span<const Hash256> leaves) {
  if (leaves.empty()) {
    return Hash256{};
  }
  std::vector<Hash256> level;
  level.reserve(leaves.size());
  for (const Hash256& leaf : leaves) {
    level.push_back(tagged_hash(domain_tag::merkle_leaf, leaf.bytes));
  }
  while (level.size() > 1) {
    std::vector<Hash256> next;
    next.reserve((level.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      std::array<std::uint8_t, 64> pair;
      std::copy(level[i].bytes.begin(), level[i].bytes.end(), pair.begin());
      std::copy(level[i + 1].bytes.begin(), level[i + 1].bytes.end(), pair.begin() + 32);
      next.push_back(tagged_hash(domain_tag::merkle_node, pair));
    }
    if (level.size() % 2 == 1) {
      next.push_back(level.back());
    }
    level = std::move(next);
  }
  return level.front();
}

}  // namespace mrvd

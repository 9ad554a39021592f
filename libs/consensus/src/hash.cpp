/*
 * Hashes data behind two copies of the tag's SHA-256 digest, so equal data under different tags
 * gives different digests.
 */
#include "mrvd/consensus/hash.hpp"

namespace mrvd {

Hash256 tagged_hash(std::string_view tag, std::span<const std::uint8_t> data) {
  const auto tag_bytes = std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size());
  const Hash256 tag_digest = sha256(tag_bytes);
  Sha256 hasher;
  hasher.update(tag_digest.bytes).update(tag_digest.bytes).update(data);
  return hasher.finish();
}

}  // namespace mrvd

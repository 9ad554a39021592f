// Decode, encode, decode: whatever decodes must write back to the bytes it was
// read from and decode again to an equal block; its deep copy must be equal too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "mrvd/common/codec.hpp"
#include "mrvd/consensus/block.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  mrvd::ByteReader reader(input);
  auto block = mrvd::decode_block(reader);
  if (!block) return 0;
  const std::size_t consumed = size - reader.remaining();

  std::vector<std::uint8_t> encoded;
  mrvd::encode_block(*block, encoded);
  if (encoded.size() != consumed || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();

  mrvd::ByteReader again(encoded);
  auto second = mrvd::decode_block(again);
  if (!second || again.remaining() != 0 || !(*second == *block)) std::abort();
  if (!(mrvd::clone_block_for_submit(*block) == *block)) std::abort();
  return 0;
}

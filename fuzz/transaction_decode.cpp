// Decode, encode, decode: whatever decodes must write back to the bytes it was
// read from and decode again to an equal transaction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "mrvd/common/codec.hpp"
#include "mrvd/consensus/transaction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  mrvd::ByteReader reader(input);
  auto tx = mrvd::decode_tx(reader);
  if (!tx) return 0;
  const std::size_t consumed = size - reader.remaining();

  std::vector<std::uint8_t> encoded;
  mrvd::encode_tx_full(*tx, encoded);
  if (encoded.size() != consumed || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();

  mrvd::ByteReader again(encoded);
  auto second = mrvd::decode_tx(again);
  if (!second || again.remaining() != 0 || !(*second == *tx)) std::abort();
  return 0;
}

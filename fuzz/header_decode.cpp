// Decodes arbitrary bytes as a block header; a header that decodes must
// encode back to the bytes it came from and decode again to the same value.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mrvd/common/codec.hpp"
#include "mrvd/consensus/header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mrvd::ByteReader reader(std::span<const std::uint8_t>(data, size));
  const auto header = mrvd::decode_header(reader);
  if (!header) {
    if (size >= mrvd::kHeaderSize) std::abort();  // enough bytes always decode
    return 0;
  }
  if (reader.remaining() != size - mrvd::kHeaderSize) std::abort();

  mrvd::ByteBuffer encoded;
  mrvd::encode_header(*header, encoded);
  if (encoded.size() != mrvd::kHeaderSize || std::memcmp(encoded.data(), data, mrvd::kHeaderSize) != 0) {
    std::abort();
  }
  mrvd::ByteReader again(encoded);
  const auto redecoded = mrvd::decode_header(again);
  if (!redecoded || !(*redecoded == *header) || !again.empty()) std::abort();
  return 0;
}

/*
 * Converts between bytes and hex text. Both decoders settle the text's length first and then share
 * one loop that turns digit pairs into bytes.
 */
#include "mrvd/common/hex.hpp"

namespace mrvd {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Returns -1 for a character that is no hex digit, since 0 to 15 are all real values.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs two characters in text for each byte of out, as no index is checked here. On failure out
// may be partly filled, so both callers discard it.
bool decode_into(std::string_view text, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::optional<ByteBuffer> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  ByteBuffer bytes(text.size() / 2);
  if (!decode_into(text, bytes)) return std::nullopt;
  return bytes;
}

std::optional<Hash256> hash_from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Hash256 hash;
  if (!decode_into(text, hash.bytes)) return std::nullopt;
  return hash;
}

}  // namespace mrvd

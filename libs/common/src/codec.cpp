/*
 * Reads and writes little-endian integers, hashes and length-prefixed byte strings, and turns
 * decoding errors into text. Readers take bytes from the front of a shared ByteReader and hand the
 * first error back to the caller, so they must be called in the order the fields were written.
 * Variable-length data starts with a 32-bit count, which is held against the caller's maximum
 * before the body is taken or copied.
 */
#include "mrvd/common/codec.hpp"

#include <fmt/format.h>

namespace mrvd {

std::string CodecError::message() const {
  struct Render {
    std::string operator()(const UnexpectedEnd&) const { return "unexpected end of input"; }
    std::string operator()(const LengthExceeds& e) const {
      return fmt::format("length {} exceeds maximum {}", e.length, e.maximum);
    }
    std::string operator()(const TrailingBytes&) const { return "trailing bytes after value"; }
    std::string operator()(const Invalid& e) const { return fmt::format("invalid value: {}", e.text); }
  };
  // Each alternative that value can hold needs an overload in Render, or this call does not
  // compile.
  return std::visit(Render{}, value);
}

namespace {

// Byte i lands at bit 8 * i, so 04 03 02 01 reads as 0x01020304. Casting to T before the shift
// keeps the upper bytes of a 64-bit value.
template <class T>
CodecResult<T> read_le(ByteReader& reader) {
  auto bytes = reader.take(sizeof(T));
  if (!bytes) return std::unexpected(bytes.error());
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>((*bytes)[i]) << (8 * i);
  return value;
}

template <class T>
void write_le(ByteBuffer& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

CodecResult<std::uint8_t> read_u8(ByteReader& reader) {
  return read_le<std::uint8_t>(reader);
}
CodecResult<std::uint32_t> read_u32(ByteReader& reader) {
  return read_le<std::uint32_t>(reader);
}
CodecResult<std::uint64_t> read_u64(ByteReader& reader) {
  return read_le<std::uint64_t>(reader);
}

CodecResult<Hash256> read_hash32(ByteReader& reader) {
  auto bytes = read_array<32>(reader);
  if (!bytes) return std::unexpected(bytes.error());
  return Hash256{*bytes};
}

CodecResult<std::size_t> read_len_max(ByteReader& reader, std::size_t max) {
  auto count = read_u32(reader);
  if (!count) return std::unexpected(count.error());
  if (*count > max) return std::unexpected(CodecError::length_exceeds(*count, max));
  return static_cast<std::size_t>(*count);
}

CodecResult<ByteBuffer> read_var_bytes(ByteReader& reader, std::size_t max) {
  auto length = read_len_max(reader, max);
  if (!length) return std::unexpected(length.error());
  auto bytes = reader.take(*length);
  if (!bytes) return std::unexpected(bytes.error());
  // Copies the body, so the result does not depend on the reader's input staying alive.
  return ByteBuffer(bytes->begin(), bytes->end());
}

void write_u8(ByteBuffer& out, std::uint8_t value) {
  out.push_back(value);
}
void write_u32(ByteBuffer& out, std::uint32_t value) {
  write_le(out, value);
}
void write_u64(ByteBuffer& out, std::uint64_t value) {
  write_le(out, value);
}
void write_hash32(ByteBuffer& out, const Hash256& hash) {
  write_bytes(out, hash.bytes);
}

void write_bytes(ByteBuffer& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_len(ByteBuffer& out, std::uint64_t n) {
  // Saturates because a plain cast would wrap: 0x100000000 would be written as a count of 0.
  write_u32(out, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n));
}

void write_var_bytes(ByteBuffer& out, std::span<const std::uint8_t> bytes) {
  write_len(out, bytes.size());
  write_bytes(out, bytes);
}

}  // namespace mrvd

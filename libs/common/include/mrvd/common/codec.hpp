#pragma once

// The chain's byte codec: little-endian fixed-width integers, 32-byte hashes,
// fixed byte arrays and 32-bit count/length prefixes checked against a
// per-field maximum. Decoders are all-or-nothing: they return a CodecError and
// no partial value, never throw and never read past their input.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "mrvd/common/hash256.hpp"

namespace mrvd {

// The growable buffer that encoders append to; owned by the caller.
using ByteBuffer = std::vector<std::uint8_t>;

// The one error that every decoder reports. The cases keep the order of their
// codes (0 to 3), which code() returns.
struct CodecError {
  struct UnexpectedEnd {
    friend bool operator==(const UnexpectedEnd&, const UnexpectedEnd&) = default;
  };
  struct LengthExceeds {
    std::uint64_t length = 0;
    std::uint64_t maximum = 0;
    friend bool operator==(const LengthExceeds&, const LengthExceeds&) = default;
  };
  struct TrailingBytes {
    friend bool operator==(const TrailingBytes&, const TrailingBytes&) = default;
  };
  // `text` names what is wrong, for example "vote must be 0 or 1".
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };

  std::variant<UnexpectedEnd, LengthExceeds, TrailingBytes, Invalid> value;

  [[nodiscard]] static CodecError unexpected_end() { return {UnexpectedEnd{}}; }
  [[nodiscard]] static CodecError length_exceeds(std::uint64_t length, std::uint64_t maximum) {
    return {LengthExceeds{length, maximum}};
  }
  [[nodiscard]] static CodecError trailing_bytes() { return {TrailingBytes{}}; }
  [[nodiscard]] static CodecError invalid(std::string text) { return {Invalid{std::move(text)}}; }

  // 0 UnexpectedEnd, 1 LengthExceeds, 2 TrailingBytes, 3 Invalid.
  [[nodiscard]] int code() const { return static_cast<int>(value.index()); }
  // "unexpected end of input", "length {} exceeds maximum {}",
  // "trailing bytes after value" or "invalid value: {}".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const CodecError&, const CodecError&) = default;
};

template <class T>
using CodecResult = std::expected<T, CodecError>;

// A read position over bytes owned by the caller; it owns nothing, and the
// bytes must outlive it. Each successful read consumes from the front; a
// failed read leaves the position wherever it stopped (callers discard it).
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> input) : rest_(input) {}

  [[nodiscard]] std::size_t remaining() const { return rest_.size(); }
  [[nodiscard]] bool empty() const { return rest_.empty(); }
  // The bytes not yet consumed.
  [[nodiscard]] std::span<const std::uint8_t> rest() const { return rest_; }

  // Consumes n bytes and returns a view of them, or UnexpectedEnd when fewer remain.
  [[nodiscard]] CodecResult<std::span<const std::uint8_t>> take(std::size_t n) {
    if (rest_.size() < n) return std::unexpected(CodecError::unexpected_end());
    auto taken = rest_.first(n);
    rest_ = rest_.subspan(n);
    return taken;
  }

 private:
  std::span<const std::uint8_t> rest_;
};

// ---- Reads ----

[[nodiscard]] CodecResult<std::uint8_t> read_u8(ByteReader& reader);
[[nodiscard]] CodecResult<std::uint32_t> read_u32(ByteReader& reader);
[[nodiscard]] CodecResult<std::uint64_t> read_u64(ByteReader& reader);
[[nodiscard]] CodecResult<Hash256> read_hash32(ByteReader& reader);
// A view of the next n bytes inside the input.
[[nodiscard]] inline CodecResult<std::span<const std::uint8_t>> read_bytes(ByteReader& reader,
                                                                           std::size_t n) {
  return reader.take(n);
}

// A fixed array of N bytes, copied out of the input.
template <std::size_t N>
[[nodiscard]] CodecResult<std::array<std::uint8_t, N>> read_array(ByteReader& reader) {
  auto bytes = reader.take(N);
  if (!bytes) return std::unexpected(bytes.error());
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}
[[nodiscard]] inline CodecResult<std::array<std::uint8_t, 48>> read_array_48(ByteReader& r) {
  return read_array<48>(r);
}
[[nodiscard]] inline CodecResult<std::array<std::uint8_t, 64>> read_array_64(ByteReader& r) {
  return read_array<64>(r);
}
[[nodiscard]] inline CodecResult<std::array<std::uint8_t, 80>> read_array_80(ByteReader& r) {
  return read_array<80>(r);
}
[[nodiscard]] inline CodecResult<std::array<std::uint8_t, 96>> read_array_96(ByteReader& r) {
  return read_array<96>(r);
}

// A 4-byte count; LengthExceeds (count, max) when it is above max. A count
// equal to max is accepted.
[[nodiscard]] CodecResult<std::size_t> read_len_max(ByteReader& reader, std::size_t max);

// A 4-byte length then that many bytes, copied into a new string. The length
// is checked against max before the remaining bytes are counted, so an
// oversized prefix reports LengthExceeds even with nothing after it.
// (read_len_max followed by read_bytes reads the same way, without the copy.)
[[nodiscard]] CodecResult<ByteBuffer> read_var_bytes(ByteReader& reader, std::size_t max);

// How many elements a list decoder may reserve for a declared count: never
// more than the remaining input could hold if each element took element_size
// bytes, so a forged count cannot make it allocate beyond the input's size.
[[nodiscard]] constexpr std::size_t list_reservation(std::size_t count, std::size_t remaining,
                                                     std::size_t element_size) {
  return std::min(count, remaining / (element_size == 0 ? 1 : element_size));
}

// A list field: a count of at most max, then that many elements, each read by
// decode_element (a callable taking the ByteReader& and returning
// CodecResult<T>). Room is reserved by list_reservation with sizeof(T); the
// first failing element fails the list.
template <class T, class DecodeElement>
requires std::invocable<DecodeElement&, ByteReader&>
[[nodiscard]] CodecResult<std::vector<T>> read_list(ByteReader& reader, std::size_t max,
                                                    DecodeElement&& decode_element) {
  auto count = read_len_max(reader, max);
  if (!count) return std::unexpected(count.error());
  std::vector<T> items;
  items.reserve(list_reservation(*count, reader.remaining(), sizeof(T)));
  for (std::size_t i = 0; i < *count; ++i) {
    auto item = decode_element(reader);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// Decodes one value that must fill the whole buffer: bytes left after it give
// TrailingBytes and the value is dropped. Record decoders themselves leave
// trailing bytes in the reader; only a whole-buffer caller uses this.
template <class DecodeValue>
requires std::invocable<DecodeValue&, ByteReader&>
[[nodiscard]] auto decode_whole(std::span<const std::uint8_t> bytes, DecodeValue&& decode_value)
    -> std::invoke_result_t<DecodeValue&, ByteReader&> {
  ByteReader reader(bytes);
  auto value = decode_value(reader);
  if (value && !reader.empty()) return std::unexpected(CodecError::trailing_bytes());
  return value;
}

// ---- Writes (append to the buffer; none fails) ----

void write_u8(ByteBuffer& out, std::uint8_t value);
void write_u32(ByteBuffer& out, std::uint32_t value);
void write_u64(ByteBuffer& out, std::uint64_t value);
void write_hash32(ByteBuffer& out, const Hash256& hash);
// The bytes as they are, with no prefix (fixed arrays).
void write_bytes(ByteBuffer& out, std::span<const std::uint8_t> bytes);
// A 4-byte count: n, or 0xFFFFFFFF when n does not fit.
void write_len(ByteBuffer& out, std::uint64_t n);
// write_len of the length (saturating), then every byte.
void write_var_bytes(ByteBuffer& out, std::span<const std::uint8_t> bytes);

}  // namespace mrvd

#include "mrvd/consensus/golomb.hpp"

#include <cstddef>

namespace mrvd {
namespace {

// Appends bits most significant first; a byte is added as soon as its first
// bit is written, so trailing bits of the last byte stay zero.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void write_bit(bool bit) {
    if (used_ == 0) {
      out_.push_back(0);
    }
    if (bit) {
      out_.back() |= static_cast<std::uint8_t>(0x80u >> used_);
    }
    used_ = (used_ + 1) & 7;
  }

  void write_bits(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      write_bit(((value >> i) & 1) != 0);
    }
  }

  void write_ones(std::uint64_t count) {
    for (; count > 0; --count) {
      write_bit(true);
    }
  }

 private:
  std::vector<std::uint8_t>& out_;
  unsigned used_ = 0;
};

}  // namespace

std::vector<std::uint8_t> golomb_rice_encode(std::span<const std::uint64_t> sorted_values,
                                             unsigned rice_bits) {
  std::vector<std::uint8_t> out;
  BitWriter writer(out);
  std::uint64_t prev = 0;
  for (const std::uint64_t value : sorted_values) {
    const std::uint64_t delta = value - prev;
    writer.write_ones(delta >> rice_bits);
    writer.write_bit(false);
    writer.write_bits(delta, rice_bits);
    prev = value;
  }
  return out;
}

}  // namespace mrvd

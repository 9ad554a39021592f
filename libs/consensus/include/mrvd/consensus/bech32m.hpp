#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mrvd {

// Longest text the codec accepts (the bech32 layout allows 90; addresses
// here may be longer).
inline constexpr std::size_t kBech32mMaxLength = 1023;

// Why a text is not bech32m, or why a text cannot be written.
struct Bech32mError {
  enum class Kind : std::uint8_t {
    NotAscii,              // a byte above 0x7f
    MixedCase,             // both upper-case and lower-case letters
    NoSeparator,           // no "1"
    InvalidDataCharacter,  // a character after the separator outside the alphabet
    InvalidHrp,            // human-readable part breaks its rules
    TooLong,               // more than kBech32mMaxLength characters
    ChecksumTooShort,      // fewer than 6 characters after the separator
    BadChecksum,           // polymod residue is not the bech32m constant
    InvalidDataValue,      // encoding: a data value of 32 or more
  };
  Kind kind;

  [[nodiscard]] std::string message() const;
  friend bool operator==(const Bech32mError&, const Bech32mError&) = default;
};

// A decoded text: the human-readable part in lower case and the data
// characters as 5-bit values, checksum removed.
struct Bech32mText {
  std::string hrp;
  std::vector<std::uint8_t> data;
};

// Human-readable part rules: 1 to 83 characters, each 33..126, not both
// upper-case and lower-case letters.
[[nodiscard]] bool is_valid_hrp(std::string_view hrp) noexcept;

// Decodes a bech32m text (either case, not mixed). The separator is the last
// "1". All-or-nothing: no partial value on failure.
[[nodiscard]] std::expected<Bech32mText, Bech32mError> bech32m_decode(std::string_view text);

// Writes `hrp` in lower case, "1", the data characters and the checksum.
// Fails on a bad hrp, a data value above 31, or a result longer than
// kBech32mMaxLength.
[[nodiscard]] std::expected<std::string, Bech32mError> bech32m_encode(std::string_view hrp,
                                                                      std::span<const std::uint8_t> data);

// 8-bit bytes to 5-bit groups, most significant bit first; the last group
// is padded with zero bits.
[[nodiscard]] std::vector<std::uint8_t> regroup_8_to_5(std::span<const std::uint8_t> bytes);

// 5-bit groups (values below 32) to bytes, most significant bit first; bits
// left over that do not fill a byte are dropped without a check.
[[nodiscard]] std::vector<std::uint8_t> regroup_5_to_8(std::span<const std::uint8_t> groups);

}  // namespace mrvd

/*
 * Encodes and decodes Bech32m text and regroups bits between bytes and 5-bit values. A text is a
 * prefix, the separator "1", one character per 5-bit value and six checksum characters. Encoding
 * and decoding run the same checksum state over the expanded prefix and then the values, so what
 * one writes the other accepts. The regrouping functions stand apart from the checksum: a caller
 * with bytes regroups them before encoding and after decoding.
 */
#include "mrvd/consensus/bech32m.hpp"

#include <array>

namespace mrvd {
namespace {

// Bech32m's final checksum state; plain Bech32 ends at 1, so its texts fail the comparison in
// bech32m_decode.
constexpr std::uint32_t kBech32mConstant = 0x2bc830a3;
constexpr std::size_t kChecksumLength = 6;
constexpr std::size_t kMaxHrpLength = 83;
// A character's position is its value: 'q' is 0 and 'l' is 31. The digit 1 is absent, which lets
// the decoder take the last '1' as the separator.
constexpr std::string_view kAlphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Alphabet index of a character of either case, or -1.
constexpr std::array<std::int8_t, 128> make_reverse_alphabet() {
  std::array<std::int8_t, 128> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    const char c = kAlphabet[i];
    table[static_cast<unsigned char>(c)] = static_cast<std::int8_t>(i);
    if (c >= 'a' && c <= 'z') {
      table[static_cast<unsigned char>(c - 'a' + 'A')] = static_cast<std::int8_t>(i);
    }
  }
  return table;
}
constexpr auto kReverseAlphabet = make_reverse_alphabet();

constexpr bool is_lower(char c) noexcept {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_upper(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}
constexpr char to_lower(char c) noexcept {
  return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

bool has_mixed_case(std::string_view text) noexcept {
  bool lower = false;
  bool upper = false;
  for (const char c : text) {
    lower = lower || is_lower(c);
    upper = upper || is_upper(c);
  }
  return lower && upper;
}

// Shifts the 30-bit state up by one 5-bit value and adds the next one; the five bits pushed out at
// the top select which generator words are folded back in. From state 1, value 3 gives (1 << 5) ^
// 3 = 35 with nothing folded in.
std::uint32_t polymod_step(std::uint32_t chk, std::uint8_t value) noexcept {
  constexpr std::array<std::uint32_t, 5> kGenerator{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                    0x2a1462b3};
  const std::uint32_t top = chk >> 25;
  chk = ((chk & 0x1ffffff) << 5) ^ value;
  for (std::size_t i = 0; i < kGenerator.size(); ++i) {
    if ((top >> i) & 1) {
      chk ^= kGenerator[i];
    }
  }
  return chk;
}

// Polymod state after the standard expansion of the (lower-case) hrp:
// the high bits of each character, a zero, then the low bits.
std::uint32_t polymod_hrp(std::string_view hrp) noexcept {
  // For 'm' (109), the first loop feeds 3 and the second 13; lower-casing first gives both
  // spellings of a prefix the same checksum.
  std::uint32_t chk = 1;
  for (const char c : hrp) {
    chk = polymod_step(chk, static_cast<std::uint8_t>(static_cast<unsigned char>(to_lower(c)) >> 5));
  }
  chk = polymod_step(chk, 0);
  for (const char c : hrp) {
    chk = polymod_step(chk, static_cast<std::uint8_t>(static_cast<unsigned char>(to_lower(c)) & 31));
  }
  return chk;
}

}  // namespace

std::string Bech32mError::message() const {
  switch (kind) {
    case Kind::NotAscii:
      return "text is not US-ASCII";
    case Kind::MixedCase:
      return "text mixes upper-case and lower-case letters";
    case Kind::NoSeparator:
      return "text has no separator \"1\"";
    case Kind::InvalidDataCharacter:
      return "invalid data character after the separator";
    case Kind::InvalidHrp:
      return "invalid human-readable part";
    case Kind::TooLong:
      return "text is longer than " + std::to_string(kBech32mMaxLength) + " characters";
    case Kind::ChecksumTooShort:
      return "checksum is shorter than 6 characters";
    case Kind::BadChecksum:
      return "bech32m checksum does not match";
    case Kind::InvalidDataValue:
      return "data value does not fit in 5 bits";
  }
  return "unknown bech32m error";
}

bool is_valid_hrp(std::string_view hrp) noexcept {
  if (hrp.empty() || hrp.size() > kMaxHrpLength) {
    return false;
  }
  for (const char c : hrp) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126) {
      return false;
    }
  }
  return !has_mixed_case(hrp);
}

std::expected<Bech32mText, Bech32mError> bech32m_decode(std::string_view text) {
  using Kind = Bech32mError::Kind;
  // Must precede the table lookup below, since kReverseAlphabet has only 128 entries.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) {
      return std::unexpected(Bech32mError{Kind::NotAscii});
    }
  }
  if (has_mixed_case(text)) {
    return std::unexpected(Bech32mError{Kind::MixedCase});
  }
  // The prefix may itself contain '1', so the search runs from the end.
  const std::size_t separator = text.rfind('1');
  if (separator == std::string_view::npos) {
    return std::unexpected(Bech32mError{Kind::NoSeparator});
  }
  const std::string_view hrp = text.substr(0, separator);
  const std::string_view chars = text.substr(separator + 1);
  for (const char c : chars) {
    if (kReverseAlphabet[static_cast<unsigned char>(c)] < 0) {
      return std::unexpected(Bech32mError{Kind::InvalidDataCharacter});
    }
  }
  if (!is_valid_hrp(hrp)) {
    return std::unexpected(Bech32mError{Kind::InvalidHrp});
  }
  if (text.size() > kBech32mMaxLength) {
    return std::unexpected(Bech32mError{Kind::TooLong});
  }
  // Guarantees that dropping the six checksum values further down cannot wrap below zero; exactly
  // six characters give empty data.
  if (chars.size() < kChecksumLength) {
    return std::unexpected(Bech32mError{Kind::ChecksumTooShort});
  }

  std::vector<std::uint8_t> values;
  values.reserve(chars.size());
  // The checksum characters go through the state too; a matching text ends exactly at the
  // constant.
  std::uint32_t chk = polymod_hrp(hrp);
  for (const char c : chars) {
    const auto value = static_cast<std::uint8_t>(kReverseAlphabet[static_cast<unsigned char>(c)]);
    chk = polymod_step(chk, value);
    values.push_back(value);
  }
  if (chk != kBech32mConstant) {
    return std::unexpected(Bech32mError{Kind::BadChecksum});
  }
  values.resize(values.size() - kChecksumLength);

  Bech32mText result;
  result.hrp.reserve(hrp.size());
  for (const char c : hrp) {
    result.hrp.push_back(to_lower(c));
  }
  result.data = std::move(values);
  return result;
}

std::expected<std::string, Bech32mError> bech32m_encode(std::string_view hrp,
                                                        std::span<const std::uint8_t> data) {
  using Kind = Bech32mError::Kind;
  if (!is_valid_hrp(hrp)) {
    return std::unexpected(Bech32mError{Kind::InvalidHrp});
  }
  if (hrp.size() + 1 + data.size() + kChecksumLength > kBech32mMaxLength) {
    return std::unexpected(Bech32mError{Kind::TooLong});
  }
  std::uint32_t chk = polymod_hrp(hrp);
  std::string text;
  text.reserve(hrp.size() + 1 + data.size() + kChecksumLength);
  for (const char c : hrp) {
    text.push_back(to_lower(c));
  }
  text.push_back('1');
  for (const std::uint8_t value : data) {
    // Checked before the value indexes the alphabet; the text built so far is discarded.
    if (value >= 32) {
      return std::unexpected(Bech32mError{Kind::InvalidDataValue});
    }
    chk = polymod_step(chk, value);
    text.push_back(kAlphabet[value]);
  }
  // Six zero steps make room for the checksum. After the XOR with the constant, feeding these six
  // values in place of the zeros brings the decoder's state to the constant.
  for (std::size_t i = 0; i < kChecksumLength; ++i) {
    chk = polymod_step(chk, 0);
  }
  chk ^= kBech32mConstant;
  for (std::size_t i = 0; i < kChecksumLength; ++i) {
    text.push_back(kAlphabet[(chk >> (5 * (kChecksumLength - 1 - i))) & 31]);
  }
  return text;
}

std::vector<std::uint8_t> regroup_8_to_5(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> groups;
  groups.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t accumulator = 0;
  unsigned bits = 0;
  for (const std::uint8_t byte : bytes) {
    // Up to four bits wait from the previous byte, so 12 bits are enough. The byte 0xff gives 31
    // and leaves three bits, which the padding below turns into 28.
    accumulator = ((accumulator << 8) | byte) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      groups.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 31));
    }
  }
  if (bits > 0) {
    groups.push_back(static_cast<std::uint8_t>((accumulator << (5 - bits)) & 31));
  }
  return groups;
}

std::vector<std::uint8_t> regroup_5_to_8(std::span<const std::uint8_t> groups) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(groups.size() * 5 / 8);
  std::uint32_t accumulator = 0;
  unsigned bits = 0;
  for (const std::uint8_t group : groups) {
    // Up to seven bits wait, so five more fit in 12 and at most one byte is ready per group. The
    // groups 31 and 28 give 0xff, and the two bits left over are dropped.
    accumulator = ((accumulator << 5) | (group & 31)) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xff));
    }
  }
  return bytes;
}

}  // namespace mrvd

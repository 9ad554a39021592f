/*
 * Turns a 32-byte output key into Bech32m address text and back. Both directions check the network
 * prefix first and share one content layout, a version byte followed by the key, which is
 * regrouped between bytes and 5-bit values on the way. Decoding stops at the first check that
 * fails, so the order of the checks decides which error a caller sees. Errors are returned as
 * values, and their texts are built separately by a visitor.
 */
#include "mrvd/consensus/address.hpp"

#include <algorithm>
#include <vector>

#include "mrvd/common/text.hpp"
#include "mrvd/consensus/bech32m.hpp"

namespace mrvd {
namespace {

constexpr std::uint8_t kAddressVersion = 0;
constexpr std::size_t kContentLength = 33;  // version byte and payload

// Inherits the call operator of each lambda, so std::visit picks one by the type of the stored
// case; a case that no lambda accepts fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

std::string address_error_display(const AddressError& error) {
  return std::visit(
      Overloaded{
          [](const AddressError::NotAddress&) -> std::string {
            return "not a valid Morvaine address (bad characters or checksum)";
          },
          [](const AddressError::WrongNetwork& e) -> std::string {
            return "address is for a different network (expected prefix `" + e.expected_prefix + "`)";
          },
          [](const AddressError::UnsupportedVersion& e) -> std::string {
            return "unsupported address version " + std::to_string(e.version);
          },
          [](const AddressError::WrongLength&) -> std::string {
            return "address payload has the wrong length";
          },
          [](const AddressError::InvalidPrefix&) -> std::string { return "invalid network prefix"; },
      },
      error.value);
}

std::string AddressError::message() const {
  return address_error_display(*this);
}

std::expected<AddressPayload, AddressError> decode_address(std::string_view text,
                                                           std::string_view expected_prefix) {
  if (!is_valid_hrp(expected_prefix)) {
    return std::unexpected(AddressError{AddressError::InvalidPrefix{}});
  }
  auto decoded = bech32m_decode(text);
  if (!decoded) {
    return std::unexpected(AddressError{AddressError::NotAddress{}});
  }
  if (!equals_ignoring_ascii_case(decoded->hrp, expected_prefix)) {
    return std::unexpected(AddressError{AddressError::WrongNetwork{std::string(expected_prefix)}});
  }
  const std::vector<std::uint8_t> content = regroup_5_to_8(decoded->data);
  // Zero or one 5-bit value makes no whole byte, so this must come before content[0] is read.
  if (content.empty()) {
    return std::unexpected(AddressError{AddressError::WrongLength{}});
  }
  // The version is tested before the length, so content of another version and size reports its
  // version.
  if (content[0] != kAddressVersion) {
    return std::unexpected(AddressError{AddressError::UnsupportedVersion{content[0]}});
  }
  if (content.size() != kContentLength) {
    return std::unexpected(AddressError{AddressError::WrongLength{}});
  }
  AddressPayload payload{};
  std::copy(content.begin() + 1, content.end(), payload.begin());
  return payload;
}

std::expected<std::string, AddressError> encode_address(std::string_view prefix,
                                                        const AddressPayload& payload) {
  if (!is_valid_hrp(prefix)) {
    return std::unexpected(AddressError{AddressError::InvalidPrefix{}});
  }
  std::array<std::uint8_t, kContentLength> content{};
  content[0] = kAddressVersion;
  std::copy(payload.begin(), payload.end(), content.begin() + 1);
  // 33 bytes are 264 bits, which take 53 groups of five with one zero bit of padding.
  auto text = bech32m_encode(prefix, regroup_8_to_5(content));
  if (!text) {
    // Unreachable: a valid prefix and 53 data characters always fit.
    return std::unexpected(AddressError{AddressError::InvalidPrefix{}});
  }
  return std::move(*text);
}

}  // namespace mrvd

#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace mrvd {

// The 32-byte key that an output pays to; its text form is a payout address.
// The same alias is declared beside `TxOutput`, which carries it.
using AddressPayload = std::array<std::uint8_t, 32>;

// A payout address that does not decode (or a prefix that cannot be used).
struct AddressError {
  struct NotAddress {
    friend bool operator==(const NotAddress&, const NotAddress&) = default;
  };
  struct WrongNetwork {
    std::string expected_prefix;  // as the caller gave it
    friend bool operator==(const WrongNetwork&, const WrongNetwork&) = default;
  };
  struct UnsupportedVersion {
    std::uint8_t version;
    friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
  };
  struct WrongLength {
    friend bool operator==(const WrongLength&, const WrongLength&) = default;
  };
  struct InvalidPrefix {
    friend bool operator==(const InvalidPrefix&, const InvalidPrefix&) = default;
  };

  std::variant<NotAddress, WrongNetwork, UnsupportedVersion, WrongLength, InvalidPrefix> value;

  [[nodiscard]] std::string message() const;
  friend bool operator==(const AddressError&, const AddressError&) = default;
};

// The display text of an error, e.g. "unsupported address version 1".
[[nodiscard]] std::string address_error_display(const AddressError& error);

// Decodes a bech32m payout address for the network whose prefix is
// `expected_prefix`. The text is used as given (callers trim first).
[[nodiscard]] std::expected<AddressPayload, AddressError> decode_address(std::string_view text,
                                                                         std::string_view expected_prefix);

// The lower-case address text of `payload` under `prefix`; fails only with
// InvalidPrefix.
[[nodiscard]] std::expected<std::string, AddressError> encode_address(std::string_view prefix,
                                                                      const AddressPayload& payload);

}  // namespace mrvd

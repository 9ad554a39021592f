// Payout addresses come from flags, the environment and the settings file:
// decoding any text must give a payload or an AddressError, never a crash,
// and every accepted address must survive encode and decode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mrvd/consensus/address.hpp"
#include "mrvd/consensus/bech32m.hpp"

namespace {

constexpr std::string_view kPrefixes[] = {"mrvd", "tmrvd", "rmrvd"};

void check_round_trip(std::string_view text, std::string_view prefix) {
  const auto payload = mrvd::decode_address(text, prefix);
  if (!payload) {
    if (payload.error().message().empty()) std::abort();
    return;
  }
  const auto encoded = mrvd::encode_address(prefix, *payload);
  if (!encoded) std::abort();
  const auto again = mrvd::decode_address(*encoded, prefix);
  if (!again || *again != *payload) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The whole input against each network's prefix.
  for (const std::string_view prefix : kPrefixes) {
    check_round_trip(input, prefix);
  }

  // A caller-chosen prefix: the text up to the first newline.
  if (const std::size_t newline = input.find('\n'); newline != std::string_view::npos) {
    check_round_trip(input.substr(newline + 1), input.substr(0, newline));
  }

  // The generic layer: a decoded text re-encodes to its lower-case form.
  if (const auto decoded = mrvd::bech32m_decode(input)) {
    const auto encoded = mrvd::bech32m_encode(decoded->hrp, decoded->data);
    if (!encoded || encoded->size() != input.size()) std::abort();
    for (std::size_t i = 0; i < input.size(); ++i) {
      const char c = input[i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if ((*encoded)[i] != lower) std::abort();
    }
  }
  return 0;
}

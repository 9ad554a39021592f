#pragma once

#include <array>
#include <cstdint>

namespace mrvd {

// The 32-byte key that an output pays to; its text form is a payout address.
using AddressPayload = std::array<std::uint8_t, 32>;

}  // namespace mrvd

#pragma once

// Hexadecimal text of byte strings, in byte order (no reversal).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mrvd/common/codec.hpp"
#include "mrvd/common/hash256.hpp"

namespace mrvd {

// Lower-case hex, two digits per byte, byte 0 first.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// Decodes hex of either case; absent for an odd length or a non-hex character.
[[nodiscard]] std::optional<ByteBuffer> from_hex(std::string_view text);

// Exactly 64 hex digits of either case; the first two digits give byte 0.
[[nodiscard]] std::optional<Hash256> hash_from_hex(std::string_view text);

}  // namespace mrvd

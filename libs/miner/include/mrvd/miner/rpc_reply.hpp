#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mrvd/common/codec.hpp"
#include "mrvd/consensus/block.hpp"
#include "mrvd/miner/interfaces.hpp"

namespace mrvd {

// Reads one JSON-RPC reply body as the node client does: malformed UTF-8 is
// replaced by U+FFFD, then the text is parsed. An error object with a text
// message fails with "the node said: {}" (sanitized, 200 characters); text
// that is not JSON fails with "the node sent a malformed reply"; otherwise
// the result member, or null when there is none.
[[nodiscard]] std::expected<nlohmann::json, NodeError> read_rpc_reply(std::string_view body);

// A template's bytes: one block that fills them exactly.
[[nodiscard]] std::expected<Block, CodecError> decode_block_template(std::span<const std::uint8_t> bytes);

}  // namespace mrvd

/*
 * Turns the body of a node's reply into its result value, or into a NodeError if it isn't JSON or
 * carries an error object with a text message; also decodes template bytes into a block.
 */
#include "mrvd/miner/rpc_reply.hpp"

#include <fmt/format.h>

#include "mrvd/common/text.hpp"
#include "mrvd/miner/rpc_client.hpp"

namespace mrvd {

std::expected<nlohmann::json, NodeError> read_rpc_reply(std::string_view body) {
  using nlohmann::json;
  // The JSON parser refuses invalid UTF-8, so a single bad byte would otherwise cost the whole
  // reply.
  const std::string text = replace_invalid_utf8(body);
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::unexpected(NodeError::from_text("the node sent a malformed reply"));
  if (doc.is_object()) {
    const auto error = doc.find("error");
    if (error != doc.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        return std::unexpected(NodeError::from_text(fmt::format(
            "the node said: {}", sanitize_untrusted_text(message->get_ref<const std::string&>(), 200))));
      }
    }
    const auto result = doc.find("result");
    if (result != doc.end()) return std::move(*result);
  }
  // Callers that need a value refuse this null in their own type checks.
  return json(nullptr);
}

std::expected<Block, CodecError> decode_block_template(std::span<const std::uint8_t> bytes) {
  return decode_whole(bytes, [](ByteReader& reader) { return decode_block(reader); });
}

}  // namespace mrvd

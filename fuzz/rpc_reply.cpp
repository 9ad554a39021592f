// The node client's reading of a reply body, and of a template's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mrvd/common/hex.hpp"
#include "mrvd/miner/rpc_client.hpp"
#include "mrvd/miner/rpc_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto reply = mrvd::read_rpc_reply(body);
  if (reply && reply->is_object()) {
    const auto hex = reply->find("hex");
    if (hex != reply->end() && hex->is_string()) {
      if (auto bytes = mrvd::from_hex(hex->get_ref<const std::string&>())) {
        if (auto block = mrvd::decode_block_template(*bytes)) {
          mrvd::ByteBuffer again;
          mrvd::encode_block(*block, again);
          if (again != *bytes) std::abort();
        }
      }
    }
  }
  // Kept characters never exceed the maximum, plus the ellipsis.
  const std::string clean = mrvd::sanitize_untrusted_text(body, 200);
  std::size_t code_points = 0;
  for (const char c : clean) code_points += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  if (code_points > 201) std::abort();
  return 0;
}

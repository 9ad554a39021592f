#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mrvd/miner/interfaces.hpp"

namespace mrvd {

namespace detail {
struct RpcTransport;
}

// The node's JSON-RPC client over plain HTTP; the program's WorkSource.
// Immutable once built and safe to call from any number of threads at once:
// each call blocks its thread for at most the time-outs (connect 5 s, whole
// request 10 s). Every failure is a NodeError Message with a short text;
// the node's own messages are sanitized on the way.
class RpcClient final : public WorkSource {
 public:
  // `url` is the POST target of every call (http:// only; redirects are not
  // followed and no proxy is used). `token` is sent as "Bearer {token}",
  // even when empty. `address_prefix` writes the payout key as an address.
  RpcClient(std::string url, std::string token, std::string_view address_prefix);
  ~RpcClient() override;

  [[nodiscard]] const std::string& url() const { return url_; }

  friend std::expected<std::string, NodeError> node_network(RpcClient& client);

  [[nodiscard]] std::expected<Hash256, NodeError> best_block_hash() override;
  // Always present on success.
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, NodeError> tip_height() override;
  [[nodiscard]] std::expected<Block, NodeError> block_template(const AddressPayload& payout_key,
                                                               std::uint8_t algorithm) override;
  // A null result is accepted; a text result is the node's rejection reason.
  [[nodiscard]] std::expected<void, NodeError> submit_block(const Block& block) override;

 private:
  std::string url_;
  std::string token_;
  std::string address_prefix_;
  std::unique_ptr<detail::RpcTransport> transport_;
};

// Builds the client; cannot fail. Call it before starting any thread (the
// HTTP library's one-time set-up runs here).
[[nodiscard]] std::shared_ptr<RpcClient> rpc_client_new(std::string url, std::string token,
                                                        std::string_view address_prefix);

// The network the node says it is on (getblockchaininfo "network"), verbatim.
[[nodiscard]] std::expected<std::string, NodeError> node_network(RpcClient& client);

// Drops control characters (U+0000-U+001F, U+007F-U+009F) and the
// bidirectional marks (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069),
// keeps at most `max_chars` code points and appends U+2026 when more would
// have been kept. Malformed UTF-8 reads as U+FFFD.
[[nodiscard]] std::string sanitize_untrusted_text(std::string_view text, std::size_t max_chars);

// The node's default data folder for a network's folder name:
// {APPDATA}/Morvaine/node/{name}, else {USERPROFILE}/AppData/Roaming/Morvaine/node/{name};
// absent when neither variable holds an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> default_node_datadir(std::string_view folder_name);

}  // namespace mrvd

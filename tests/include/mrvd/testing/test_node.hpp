#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mrvd/common/hash256.hpp"
#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/network.hpp"

namespace mrvd::testing {

// A scripted answer. Queued answers are used in order: each request takes
// the first queued answer whose method matches it (or that names none), and
// is otherwise answered the way a regtest node would.
struct NodeAnswer {
  std::optional<std::string> method;  // the RPC method it answers; any when absent
  int status = 200;
  std::string body;
  bool chunked = false;                                      // sent with Transfer-Encoding: chunked
  std::chrono::milliseconds delay{0};                        // waited before answering
  bool close_without_answer = false;                         // the connection is closed with no response
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  // When set, only this many bytes of the body are sent (the headers announce
  // it whole); the node then waits `stall_after_cut` and closes the connection.
  std::optional<std::size_t> cut_body_after;
  std::chrono::milliseconds stall_after_cut{0};

  // {"result":<result>,"error":null}
  [[nodiscard]] static NodeAnswer result(nlohmann::json result, std::optional<std::string> method = {});
  // {"result":null,"error":{"code":-1,"message":<message>}} with the status.
  [[nodiscard]] static NodeAnswer rpc_error(std::string message, int status = 500,
                                            std::optional<std::string> method = {});
  // Any status and body, sent as they are.
  [[nodiscard]] static NodeAnswer raw(int status, std::string body, std::optional<std::string> method = {});
  // A valid JSON reply {"result":null,...} padded to exactly `bytes` bytes.
  [[nodiscard]] static NodeAnswer sized(std::size_t bytes, bool chunked = false);
  // Nothing for `delay`, then the normal answer of the node.
  [[nodiscard]] static NodeAnswer stall(std::chrono::milliseconds delay,
                                        std::optional<std::string> method = {});
  // Closes the connection without a response.
  [[nodiscard]] static NodeAnswer hang_up(std::optional<std::string> method = {});
  // A normal-looking reply whose body stops after `bytes` bytes: the node
  // waits `stall` and then closes the connection.
  [[nodiscard]] static NodeAnswer cut_short(std::size_t bytes, bool chunked = false,
                                            std::chrono::milliseconds stall = std::chrono::milliseconds(0));

  bool normal = false;  // answer as the node would (after `delay`)
};

// One request as the node received it.
struct RecordedRequest {
  std::string request_line;                                  // "POST / HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
  std::string body;
  std::string rpc_method;  // the body's "method", empty when the body is not such JSON
  nlohmann::json params;   // the body's "params", null when absent
  std::chrono::steady_clock::time_point at;

  // The first header of that name (ASCII case ignored).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct TestNodeOptions {
  Network network = Network::Regtest;
  std::uint32_t bits = 0x207fffff;  // compact target of the templates (very easy)
  // The algorithm byte templates carry (3 for KawPow, whose templates leave
  // mix_or_seed zero); absent: the algorithm asked for.
  std::optional<std::uint8_t> algorithm;
  Hash256 randomx_seed = Hash256{{1, 2, 3, 4}};  // in RandomX templates' mix_or_seed
  std::uint64_t height = 0;                      // the tip's height at start: templates are for height + 1
  // Every submitblock is judged and answered only after this long, as a
  // node busy validating would.
  std::chrono::milliseconds submit_delay{0};
  // Every submitblock that decodes is refused as "rejected" and the tip
  // stays, as a node whose rules the miner's blocks break would.
  bool refuse_blocks = false;
};

// A JSON-RPC node on 127.0.0.1 (an ephemeral port) that answers
// getblockchaininfo, getbestblockhash, getblocktemplate and submitblock as a
// node of the regression-test network would. Templates are real blocks: the
// tip as previous block, the options' bits and algorithm byte (and RandomX
// seed), a coinbase paying the address asked for whose lock time is the new
// block's height. A submitted block is accepted when it decodes, equals a
// template of the current tip but for its nonce (and, in KawPow work, its mix
// hash) and meets the target: SHA-256d read big-endian; RandomX in light
// mode read little-endian; KawPow recomputed on the processor at the block
// number of the coinbase's lock time (one light context per epoch, about a
// second to build at epoch 0), its mix hash equal to the header's and its
// final hash read big-endian. The tip then advances. Otherwise the answer is
// a rejection reason: "duplicate", "bad-prevblk", "rejected", "bad-mix-hash"
// or "high-hash" (or an error for bytes that do not decode). Every request
// is recorded. All members are safe from any thread.
class TestNode {
 public:
  explicit TestNode(TestNodeOptions options = {});
  ~TestNode();
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:{port}/"
  [[nodiscard]] std::string url() const;

  void set_bits(std::uint32_t bits);
  void set_algorithm(std::optional<std::uint8_t> algorithm);
  void set_randomx_seed(const Hash256& seed);
  // The "network" getblockchaininfo reports (the network's name by default).
  void set_network_name(std::string name);

  void push_answer(NodeAnswer answer);
  // Answers still queued.
  [[nodiscard]] std::size_t pending_answers() const;

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t request_count(std::string_view rpc_method) const;

  [[nodiscard]] std::vector<Block> accepted_blocks() const;
  [[nodiscard]] std::uint64_t blocks_accepted() const;
  // Rejection reasons given to submitted blocks, in order.
  [[nodiscard]] std::vector<std::string> rejections() const;
  [[nodiscard]] std::uint64_t height() const;
  [[nodiscard]] Hash256 tip() const;
  // A block found elsewhere: the tip moves on and earlier templates go stale.
  void advance_tip();

  // Stops listening and drops every connection (clients are refused) ...
  void go_away();
  // ... and listens again on the same port.
  void come_back();

  // Polls `condition` every 5 ms until it holds or `timeout` passes.
  [[nodiscard]] static bool wait_until(const std::function<bool()>& condition,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mrvd::testing

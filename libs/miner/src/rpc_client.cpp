/*
 * Talks to a node over JSON-RPC on plain HTTP and turns its answers into hashes, heights, blocks
 * or a NodeError. Each request goes through rpc_call, which borrows a curl handle from the
 * client's pool, posts the body, collects a size-limited reply and hands it to read_rpc_reply. The
 * callers then check the type of the returned JSON themselves, so an answer of the wrong shape
 * becomes an error text. The pool is the only state that changes between calls, and it has its own
 * lock. The end of the file finds the node's data folder from the environment.
 */
#include "mrvd/miner/rpc_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "mrvd/common/codec.hpp"
#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/miner/rpc_reply.hpp"
#include "mrvd/platform/environment.hpp"
#include "mrvd/platform/paths.hpp"

namespace mrvd {
namespace {

using nlohmann::json;

// 10,485,760 bytes: a reply of exactly this size is still accepted, one byte more is refused.
constexpr std::size_t reply_limit = 10 * 1024 * 1024;
constexpr long connect_timeout_ms = 5000;
constexpr long request_timeout_ms = 10000;

// libcurl wants its global set-up done once before other use; call_once also makes several clients
// built at the same time on different threads wait for the one set-up.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Easy handles kept between calls so that connections are reused; a handle
// is used by one call, on one thread, at a time.
class HandlePool {
 public:
  // Takes the handle returned last, or makes a new one when none is idle. The result is null if
  // libcurl can't create a handle, so the caller has to check it.
  CurlEasy take() {
    {
      const std::lock_guard lock(lock_);
      if (!idle_.empty()) {
        CurlEasy handle = std::move(idle_.back());
        idle_.pop_back();
        return handle;
      }
    }
    return CurlEasy(curl_easy_init());
  }
  // The reset clears every option, among them pointers into the finished call's stack, but keeps
  // the live connections. With eight handles already idle, the extra one is destroyed here and its
  // connections close. The handle must not be null.
  void give_back(CurlEasy handle) {
    curl_easy_reset(handle.get());
    const std::lock_guard lock(lock_);
    if (idle_.size() < 8) idle_.push_back(std::move(handle));
  }

 private:
  std::mutex lock_;
  std::vector<CurlEasy> idle_;
};

struct ReplyBuffer {
  std::string body;
  bool too_big = false;
};

// libcurl calls this for each piece of the reply as it arrives. The limit is checked before
// appending, so the body never grows past reply_limit; returning a count other than n aborts the
// transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<ReplyBuffer*>(user);
  const std::size_t n = size * count;
  if (reply->body.size() + n > reply_limit) {
    reply->too_big = true;
    return 0;  // makes libcurl stop reading with CURLE_WRITE_ERROR
  }
  reply->body.append(data, n);
  return n;
}

// The buffer holds the more detailed text but stays empty for some errors, so the generic text for
// the code is the fallback.
std::string curl_description(CURLcode code, const char* error_buffer) {
  if (error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

NodeError text_error(std::string text) {
  return NodeError::from_text(std::move(text));
}

}  // namespace

namespace detail {
struct RpcTransport {
  HandlePool pool;
};
}  // namespace detail

namespace {

// One JSON-RPC call: the body is exactly {"method":...,"params":...}.
std::expected<nlohmann::json, NodeError> rpc_call(detail::RpcTransport& transport, const std::string& url,
                                                  const std::string& token, std::string_view method,
                                                  const nlohmann::json& params) {
  // A line break in the token would let it add headers of its own to the request.
  if (token.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(text_error("could not reach the node: the RPC token contains a line break"));
  }
  // Both parts are dumped as JSON, so quotes and backslashes in them are escaped and can't break
  // the body's structure.
  const std::string body = fmt::format("{{\"method\":{},\"params\":{}}}", json(method).dump(), params.dump());

  CurlEasy handle = transport.pool.take();
  if (!handle) return std::unexpected(text_error("could not reach the node: the HTTP client couldn't start"));
  CURL* h = handle.get();

  const std::string authorization = "Authorization: Bearer " + token;
  curl_slist* raw_headers = curl_slist_append(nullptr, authorization.c_str());
  // An empty value removes the header libcurl would otherwise add by itself.
  if (raw_headers != nullptr) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  // Without this, libcurl may send "Expect: 100-continue" with a larger body, such as a submitted
  // block, and wait for the node's go-ahead before sending it.
  if (raw_headers != nullptr) raw_headers = curl_slist_append(raw_headers, "Expect:");
  CurlList headers(raw_headers);
  if (!headers) return std::unexpected(text_error("could not reach the node: out of memory"));

  ReplyBuffer reply;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Plain HTTP only, never a redirect: the token must not travel to another host.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy turns proxies off, including those named in the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for its timeouts, which would not work in a process where
  // several threads make calls.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request_timeout_ms);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer and makes no copy, so body has to live until curl_easy_perform
  // returns; the same goes for the header list.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  // Stays 0 when no response arrived at all, which later separates "could not reach" from "could
  // not read". An HTTP error status alone is no failure here: its body is still read for the
  // node's own message.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string description = code == CURLE_OK ? std::string() : curl_description(code, error_buffer);
  // error_buffer lives on this stack frame while the handle goes on to other calls, so the pointer
  // must be gone before the handle is given back.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  transport.pool.give_back(std::move(handle));

  if (code != CURLE_OK) {
    // Checked first, because a stop asked for by collect_body reaches us as a plain write error
    // whose text would not mention the size.
    if (reply.too_big) {
      return std::unexpected(text_error(fmt::format(
          "could not read the node's reply: the response is too big (over {} bytes)", reply_limit)));
    }
    if (status == 0)
      return std::unexpected(text_error(fmt::format("could not reach the node: {}", description)));
    return std::unexpected(text_error(fmt::format("could not read the node's reply: {}", description)));
  }

  return read_rpc_reply(reply.body);
}

}  // namespace

RpcClient::RpcClient(std::string url, std::string token, std::string_view address_prefix)
    : url_(std::move(url)),
      token_(std::move(token)),
      address_prefix_(address_prefix),
      transport_(std::make_unique<detail::RpcTransport>()) {
  // The transport built above starts with an empty pool, so this still runs before the first curl
  // handle is made.
  global_init_once();
}

RpcClient::~RpcClient() = default;

std::expected<Hash256, NodeError> RpcClient::best_block_hash() {
  auto result = rpc_call(*transport_, url_, token_, "getbestblockhash", json::array());
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->is_string()) {
    if (auto hash = hash_from_hex(result->get_ref<const std::string&>())) return *hash;
  }
  return std::unexpected(text_error("the node sent a malformed block hash"));
}

// A missing or unusable height is an error here; an empty optional is never returned, though the
// return type has room for one.
std::expected<std::optional<std::uint64_t>, NodeError> RpcClient::tip_height() {
  auto result = rpc_call(*transport_, url_, token_, "getblockchaininfo", json::array());
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->is_object()) {
    const auto height = result->find("height");
    // Only a plain non-negative integer: 5.0, -1 and "5" are refused.
    if (height != result->end() && height->is_number_unsigned()) {
      return std::optional<std::uint64_t>(height->get<std::uint64_t>());
    }
  }
  return std::unexpected(text_error("the node did not say its height"));
}

// Encodes the payout address and looks up the algorithm's name before any request, so a bad
// setting fails without network traffic. The node must answer with an object whose "hex" string
// decodes to a block; each step that fails gives its own error.
std::expected<Block, NodeError> RpcClient::block_template(const AddressPayload& payout_key,
                                                          std::uint8_t algorithm) {
  auto address = encode_address(address_prefix_, payout_key);
  if (!address) return std::unexpected(text_error(address_error_display(address.error())));
  const auto name = pow_algorithm_name(static_cast<PowAlgorithm>(algorithm));
  if (!name) return std::unexpected(text_error(fmt::format("unknown algorithm {}", algorithm)));
  auto result =
      rpc_call(*transport_, url_, token_, "getblocktemplate", json::array({*address, std::string(*name)}));
  if (!result) return std::unexpected(std::move(result.error()));
  std::optional<ByteBuffer> bytes;
  if (result->is_object()) {
    const auto hex = result->find("hex");
    if (hex != result->end() && hex->is_string()) bytes = from_hex(hex->get_ref<const std::string&>());
  }
  if (!bytes) return std::unexpected(text_error("the node sent malformed work"));
  auto block = decode_block_template(*bytes);
  if (!block)
    return std::unexpected(
        text_error(fmt::format("the node sent malformed work: {}", block.error().message())));
  return std::move(*block);
}

// Sends the encoded block as one hex string. An error object from the node has already become a
// NodeError in rpc_call, so only the result value is left to judge here.
std::expected<void, NodeError> RpcClient::submit_block(const Block& block) {
  ByteBuffer bytes;
  encode_block(block, bytes);
  auto result = rpc_call(*transport_, url_, token_, "submitblock", json::array({to_hex(bytes)}));
  if (!result) return std::unexpected(std::move(result.error()));
  // null is acceptance; a text is the node's reason for refusing the block.
  if (result->is_string()) {
    return std::unexpected(
        text_error(fmt::format("the node rejected the block: {}",
                               sanitize_untrusted_text(result->get_ref<const std::string&>(), 200))));
  }
  return {};
}

std::shared_ptr<RpcClient> rpc_client_new(std::string url, std::string token,
                                          std::string_view address_prefix) {
  return std::make_shared<RpcClient>(std::move(url), std::move(token), address_prefix);
}

// Asks for the same "getblockchaininfo" as tip_height but reads "network". The name is returned
// just as the node sent it, not shortened or filtered.
std::expected<std::string, NodeError> node_network(RpcClient& client) {
  auto result = rpc_call(*client.transport_, client.url_, client.token_, "getblockchaininfo", json::array());
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->is_object()) {
    const auto network = result->find("network");
    if (network != result->end() && network->is_string()) return network->get<std::string>();
  }
  return std::unexpected(text_error("the node did not say which network it is on"));
}

std::optional<std::filesystem::path> default_node_datadir(std::string_view folder_name) {
  // A value that is unset, empty or relative counts as missing; a relative one would make the
  // folder depend on the current directory.
  const auto absolute_env = [](const char* name) -> std::optional<std::filesystem::path> {
    const auto value = environment_variable(name);
    if (!value || value->empty() || !is_absolute_path_text(*value)) return std::nullopt;
    return path_from_utf8(*value);
  };
  std::optional<std::filesystem::path> base = absolute_env("APPDATA");
  if (!base) {
    // Rebuilds the usual place of APPDATA from the user's profile folder when APPDATA itself can't
    // be used.
    if (auto profile = absolute_env("USERPROFILE")) base = *profile / "AppData" / "Roaming";
  }
  if (!base) return std::nullopt;
  return *base / "Morvaine" / "node" / path_from_utf8(folder_name);
}

}  // namespace mrvd

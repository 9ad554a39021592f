/*
 * Runs a small HTTP/1.1 JSON-RPC server in the test's own process, with one thread accepting
 * connections and another thread per connection. A connection thread reads a request, records it,
 * takes a scripted answer from the queue or works one out from the simulated chain, and sends it,
 * then waits for the next request on the same connection. The test's calls and the connection
 * threads meet in one State, whose chain data and queues are guarded by a single mutex; proof
 * checks run outside that mutex under locks of their own. Stopping relies on a flag that the
 * polling and waiting loops look at about every 10 ms, and the threads are joined before their
 * sockets are closed.
 */
#include "mrvd/testing/test_node.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "mrvd/common/codec.hpp"
#include "mrvd/common/hex.hpp"
#include "mrvd/common/u256.hpp"
#include "mrvd/consensus/address.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/consensus/sha256.hpp"
#include "mrvd/consensus/transaction.hpp"
#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/pow_algos/randomx.hpp"

#ifdef _WIN32
// Winsock under the POSIX names used below; Windows socket handles fit in an int.
#define SOCK_CLOEXEC 0
// Winsock raises no signal when a peer has gone, so the flag can be nothing here.
#define MSG_NOSIGNAL 0
#define SHUT_RDWR SD_BOTH
#define poll WSAPoll
namespace {
// The flags argument is dropped: SOCK_CLOEXEC is 0 on this side, so there is nothing to pass on.
int accept4(int fd, sockaddr* address, socklen_t* size, int) {
  return static_cast<int>(::accept(static_cast<SOCKET>(fd), address, size));
}
void close_socket(int fd) {
  ::closesocket(static_cast<SOCKET>(fd));
}
// The static's initialiser runs once per process, even when several nodes start on different
// threads. Its result is not checked here: without a started Winsock the socket call in listen_on
// fails and throws.
void start_sockets() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
}  // namespace
#else
namespace {
void close_socket(int fd) {
  ::close(fd);
}
void start_sockets() {}
}  // namespace
#endif

namespace mrvd::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Divides a block number into its epoch: blocks 0 to 7499 are epoch 0, and block 7500 starts epoch
// 1.
constexpr std::uint64_t kawpow_epoch_blocks = 7500;

// Only A to Z change, whatever the locale; other bytes pass through, so offsets found in the
// result also hold in the original text.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A scripted status outside this list still gets a well-formed status line, with the word "Status"
// as its phrase.
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Both keys are present in every body built here; the side that does not apply is passed as null.
std::string answer_body(const json& result, const json& error) {
  return json{{"result", result}, {"error", error}}.dump();
}

// send may take only part of the data, so the loop drops what was sent and goes on with the rest.
// A call interrupted by a signal is retried; any other failure gives false, and the caller ends
// the connection. MSG_NOSIGNAL matters on POSIX, where writing to a client that has hung up would
// otherwise kill the test process with SIGPIPE.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Maps the name in a getblocktemplate request to the algorithm byte of the header; the names must
// match exactly, in lower case.
std::optional<std::uint8_t> algorithm_from_name(std::string_view name) {
  if (name == "sha256d") return 0;
  if (name == "scrypt") return 1;
  if (name == "randomx") return 2;
  if (name == "kawpow") return 3;
  return std::nullopt;
}

}  // namespace

NodeAnswer NodeAnswer::result(json result, std::optional<std::string> method) {
  NodeAnswer answer;
  answer.method = std::move(method);
  answer.body = answer_body(result, nullptr);
  return answer;
}

// The method is left empty unless given, so the error then goes to whichever request comes next.
NodeAnswer NodeAnswer::rpc_error(std::string message, int status, std::optional<std::string> method) {
  NodeAnswer answer;
  answer.method = std::move(method);
  answer.status = status;
  answer.body = answer_body(nullptr, json{{"code", -1}, {"message", std::move(message)}});
  return answer;
}

NodeAnswer NodeAnswer::raw(int status, std::string body, std::optional<std::string> method) {
  NodeAnswer answer;
  answer.method = std::move(method);
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

// The fixed text around the padding takes 37 bytes, so sized(100) holds 63 letters x and anything
// below 37 throws. The count covers the JSON body alone; chunked sending adds its framing on top.
NodeAnswer NodeAnswer::sized(std::size_t bytes, bool chunked) {
  const std::string head = R"({"result":null,"error":null,"pad":")";
  const std::string tail = R"("})";
  if (bytes < head.size() + tail.size()) throw std::invalid_argument("sized answer too small");
  NodeAnswer answer;
  answer.body = head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  answer.chunked = chunked;
  return answer;
}

// Marks the answer as normal, so serve ignores the status and body fields and asks answer_normally
// once the delay is over.
NodeAnswer NodeAnswer::stall(std::chrono::milliseconds delay, std::optional<std::string> method) {
  NodeAnswer answer;
  answer.method = std::move(method);
  answer.delay = delay;
  answer.normal = true;
  return answer;
}

NodeAnswer NodeAnswer::hang_up(std::optional<std::string> method) {
  NodeAnswer answer;
  answer.method = std::move(method);
  answer.close_without_answer = true;
  return answer;
}

// The whole body is 28 bytes, so cut_short(10) announces a Content-Length of 28 and sends 10. A
// count at or above the encoded length sends everything, and the connection still closes
// afterwards.
NodeAnswer NodeAnswer::cut_short(std::size_t bytes, bool chunked, std::chrono::milliseconds stall) {
  NodeAnswer answer;
  answer.body = answer_body(nullptr, nullptr);
  answer.chunked = chunked;
  answer.cut_body_after = bytes;
  answer.stall_after_cut = stall;
  return answer;
}

// Both names are lowered before comparing. With repeated headers the earliest received wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (lower_ascii(key) == wanted) return value;
  }
  return std::nullopt;
}

// Shared by the test's thread, the acceptor and the connection threads, which all hold a plain
// pointer to it; it must outlive them, which the TestNode destructor ensures by joining them
// first.
struct TestNode::State {
  // The setters change bits, algorithm and seed under the lock, and network_name likewise. The
  // submit delay has no setter, so serve reads it without locking.
  TestNodeOptions options;
  std::string network_name;

  mutable std::mutex lock;  // everything below but the sockets
  std::deque<NodeAnswer> answers;
  std::vector<RecordedRequest> requests;
  std::vector<Block> accepted;
  std::vector<std::string> rejections;
  std::uint64_t height = 0;
  Hash256 tip;
  // Submitted blocks are compared with these, so a template issued before set_bits changed the
  // options stays valid until the tip moves.
  std::vector<Block> templates;  // issued for the current tip

  // Guards the RandomX machine and its seed. It is separate from the main lock so that a slow
  // check does not hold up other requests; checks of this kind run one at a time.
  std::mutex randomx_lock;
  std::optional<Hash256> vm_seed;
  std::optional<RandomxVm> vm;

  std::mutex kawpow_lock;
  // Keeping one context means that blocks of the same epoch pay for building it once.
  std::optional<KawpowContext> kawpow_context;  // of the last epoch checked

  std::uint16_t port = 0;
  // Set by stop_listening and cleared by listen_on; every loop in the threads tests it.
  std::atomic<bool> stopping{false};
  std::mutex sockets_lock;
  int listen_fd = -1;
  std::thread acceptor;
  struct Connection {
    int fd = -1;
    std::thread thread;
  };
  // An entry stays here after its exchange has ended, keeping the descriptor open until
  // stop_listening joins the thread and closes it.
  std::list<Connection> connections;

  void listen_on(std::uint16_t wanted_port);
  void stop_listening();
  void accept_loop(int fd);
  void serve(int fd);
  std::optional<NodeAnswer> take_answer(const std::string& method);
  std::string answer_normally(const std::string& method, const json& params, int& status);
  json block_template(const json& params, std::string& error);
  json submit_block(const json& params, std::string& error);
  std::optional<std::string> check_proof(const Block& block, const U256& target);
  std::optional<std::string> check_kawpow(const Block& block, const U256& target);
  void move_tip(const Hash256& new_tip);
};

TestNode::TestNode(TestNodeOptions options) : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->network_name = std::string(network_name(options.network));
  state_->height = options.height;
  // The starting tip is the hash of these 7 bytes whatever the starting height, so every node
  // begins from the same tip.
  state_->tip = sha256d(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("genesis"), 7));
  state_->listen_on(0);
}

// The threads use the State, so they must have ended before it is freed. After go_away this second
// stop finds nothing left to join or close.
TestNode::~TestNode() {
  state_->stop_listening();
}

// Called with port 0 to let the system choose one, or with a known port to return to it. The
// previous acceptor must already be joined, since assigning to a std::thread that is still
// joinable ends the program.
void TestNode::State::listen_on(std::uint16_t wanted_port) {
  start_sockets();
  const int fd = static_cast<int>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd < 0) throw std::runtime_error("test node: socket failed");
  // Address reuse lets come_back bind the same port on POSIX while old connections still linger in
  // TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wanted_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0) {
    close_socket(fd);
    throw std::runtime_error(std::string("test node: cannot listen: ") + std::strerror(errno));
  }
  // Reads back the port really bound, which is the only way to learn it when 0 was asked for.
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  stopping.store(false);
  listen_fd = fd;
  // The socket is already listening, so a client can connect as soon as listen_on returns, even
  // before this thread first runs.
  acceptor = std::thread([this, fd] { accept_loop(fd); });
}

void TestNode::State::stop_listening() {
  stopping.store(true);
  // The acceptor goes first: once it has ended, no connection can be added behind the swap below,
  // and nobody polls the listening socket when it is closed.
  if (acceptor.joinable()) acceptor.join();
  std::list<Connection> open;
  {
    const std::lock_guard guard(sockets_lock);
    if (listen_fd >= 0) close_socket(listen_fd);
    listen_fd = -1;
    // The list is moved out so that the joins below run without holding sockets_lock.
    open.swap(connections);
    for (auto& connection : open) ::shutdown(connection.fd, SHUT_RDWR);
  }
  // Shutting the sockets down has woken threads blocked in send. Each descriptor is closed only
  // after its thread is joined; closed earlier, its number could be reused while the thread still
  // used it.
  for (auto& connection : open) {
    if (connection.thread.joinable()) connection.thread.join();
    close_socket(connection.fd);
  }
}

void TestNode::State::accept_loop(int fd) {
  while (!stopping.load()) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    // The 10 ms limit bounds how long a stop waits for this loop, as the flag is tested again
    // after each timeout.
    if (::poll(&p, 1, 10) <= 0) continue;
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const std::lock_guard guard(sockets_lock);
    auto& connection = connections.emplace_back();
    connection.fd = client;
    connection.thread = std::thread([this, client] { serve(client); });
  }
}

// Handles requests one after another until the client leaves, the node stops or a scripted answer
// ends the connection. Bytes beyond the current request stay in the buffer and start the next one.
void TestNode::State::serve(int fd) {
  // The descriptor is closed when the node stops; ending the exchange here
  // lets the client see the connection end at once.
  struct HangUp {
    int fd;
    ~HangUp() { ::shutdown(fd, SHUT_RDWR); }
  } hang_up{fd};
  std::string buffer;
  char chunk[65536];
  while (!stopping.load()) {
    // Read one request: headers, then a body of Content-Length bytes.
    std::size_t header_end = std::string::npos;
    std::size_t content_length = 0;
    bool have_headers = false;
    while (!stopping.load()) {
      if (!have_headers) {
        header_end = buffer.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          have_headers = true;
          const std::string head = lower_ascii(buffer.substr(0, header_end));
          const auto at = head.find("\r\ncontent-length:");
          // The marker is 17 characters long, counting its leading line break, and that break
          // keeps the request line from matching. stoull skips the space before the number;
          // without the header the length stays 0.
          if (at != std::string::npos) content_length = std::stoull(head.substr(at + 17));
        }
      }
      // The 4 is the blank line that ends the headers: with headers ending at 100 and a body of
      // 20, the request is complete at 124 bytes.
      if (have_headers && buffer.size() >= header_end + 4 + content_length) break;
      pollfd p{};
      p.fd = fd;
      p.events = POLLIN;
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (stopping.load()) return;

    RecordedRequest request;
    request.at = std::chrono::steady_clock::now();
    const std::string head = buffer.substr(0, header_end);
    request.body = buffer.substr(header_end + 4, content_length);
    buffer.erase(0, header_end + 4 + content_length);
    std::size_t line_start = 0;
    bool first = true;
    // Splits the head into lines. The last has no line break after it, so its end is the end of
    // the head, and the step of 2 then leaves the loop.
    while (line_start <= head.size()) {
      std::size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      const std::string line = head.substr(line_start, line_end - line_start);
      if (first) {
        request.request_line = line;
        first = false;
      } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        const auto start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? std::string() : value.substr(start);
        request.headers.emplace_back(line.substr(0, colon), value);
      }
      line_start = line_end + 2;
    }
    // With exceptions turned off, a malformed body gives a discarded value that is not an object,
    // so the method stays empty and the request is still recorded.
    const json doc = json::parse(request.body, nullptr, false);
    if (doc.is_object() && doc.contains("method") && doc["method"].is_string()) {
      request.rpc_method = doc["method"].get<std::string>();
      if (doc.contains("params")) request.params = doc["params"];
    }
    {
      const std::lock_guard guard(lock);
      // Recorded before an answer is chosen, so requests that are stalled, hung up on or refused
      // are counted too.
      requests.push_back(request);
    }

    std::optional<NodeAnswer> scripted = take_answer(request.rpc_method);
    int status = 200;
    std::string body;
    bool chunked = false;
    std::string extra_headers;
    std::optional<std::size_t> cut_body_after;
    std::chrono::milliseconds stall_after_cut{0};
    if (scripted) {
      cut_body_after = scripted->cut_body_after;
      stall_after_cut = scripted->stall_after_cut;
      for (const auto& [name, value] : scripted->headers) extra_headers += name + ": " + value + "\r\n";
      // Waits in 10 ms steps so that a stop is noticed, which rounds the delay up: 25 ms takes
      // three steps, about 30 ms.
      for (auto waited = 0ms; waited < scripted->delay && !stopping.load(); waited += 10ms) {
        std::this_thread::sleep_for(10ms);
      }
      if (stopping.load()) return;
      if (scripted->close_without_answer) return;
      chunked = scripted->chunked;
      if (scripted->normal) {
        body = answer_normally(request.rpc_method, request.params, status);
      } else {
        status = scripted->status;
        body = scripted->body;
      }
    } else {
      // Only unscripted submissions wait for submit_delay; a scripted answer has its own delay.
      if (request.rpc_method == "submitblock") {
        for (auto waited = 0ms; waited < options.submit_delay && !stopping.load(); waited += 10ms) {
          std::this_thread::sleep_for(10ms);
        }
        if (stopping.load()) return;
      }
      body = answer_normally(request.rpc_method, request.params, status);
    }

    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                           "\r\nContent-Type: application/json\r\n" + extra_headers;
    std::string wire_body;
    if (chunked) {
      response += "Transfer-Encoding: chunked\r\n\r\n";
      // Each chunk holds at most 65536 bytes after its size in hex: a body of 70000 goes out as
      // chunks marked 10000 and 1170. An empty body sends just the closing zero chunk.
      for (std::size_t at = 0; at < body.size(); at += 65536) {
        const std::string piece = body.substr(at, 65536);
        char size_line[32];
        std::snprintf(size_line, sizeof(size_line), "%zx\r\n", piece.size());
        wire_body += size_line + piece + "\r\n";
      }
      wire_body += "0\r\n\r\n";
    } else {
      // The length is taken from the whole body before any cut, so a cut body falls short of what
      // was announced.
      response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      wire_body = std::move(body);
    }
    if (cut_body_after) {
      // Chunked bodies are cut in their encoded form.
      wire_body.resize(std::min(*cut_body_after, wire_body.size()));
      if (!send_all(fd, response + wire_body)) return;
      for (auto waited = 0ms; waited < stall_after_cut && !stopping.load(); waited += 10ms) {
        std::this_thread::sleep_for(10ms);
      }
      return;
    }
    if (!send_all(fd, response + wire_body)) return;
  }
}

// An answer that names another method is passed over and keeps its place. With one for submitblock
// queued ahead of one for any method, a getblocktemplate request takes the second.
std::optional<NodeAnswer> TestNode::State::take_answer(const std::string& method) {
  const std::lock_guard guard(lock);
  for (auto it = answers.begin(); it != answers.end(); ++it) {
    if (!it->method || *it->method == method) {
      NodeAnswer answer = std::move(*it);
      answers.erase(it);
      return answer;
    }
  }
  return std::nullopt;
}

// The lock is taken inside the branches because block_template and submit_block take it
// themselves, and std::mutex cannot be locked twice by one thread. A rejected block is an ordinary
// result with status 200; only a filled error string gives an error body, with 500 unless the
// status is already 404.
std::string TestNode::State::answer_normally(const std::string& method, const json& params, int& status) {
  status = 200;
  std::string error;
  json result;
  if (method == "getblockchaininfo") {
    const std::lock_guard guard(lock);
    result = json{{"chain", network_name},
                  {"network", network_name},
                  {"height", height},
                  {"bestblockhash", to_hex(tip.span())}};
  } else if (method == "getbestblockhash") {
    const std::lock_guard guard(lock);
    result = to_hex(tip.span());
  } else if (method == "getblocktemplate") {
    result = block_template(params, error);
  } else if (method == "submitblock") {
    result = submit_block(params, error);
  } else {
    status = 404;
    error = "Method not found";
  }
  if (!error.empty()) {
    if (status == 200) status = 500;
    return answer_body(nullptr, json{{"code", -1}, {"message", error}});
  }
  return answer_body(result, nullptr);
}

json TestNode::State::block_template(const json& params, std::string& error) {
  if (!params.is_array() || params.size() != 2 || !params[0].is_string() || !params[1].is_string()) {
    error = "getblocktemplate takes an address and an algorithm";
    return nullptr;
  }
  const std::lock_guard guard(lock);
  const auto payout =
      decode_address(params[0].get<std::string>(), network_params(options.network).address_prefix);
  if (!payout) {
    error = "Invalid address: " + address_error_display(payout.error());
    return nullptr;
  }
  const auto asked = algorithm_from_name(params[1].get<std::string>());
  if (!asked) {
    error = "unknown algorithm";
    return nullptr;
  }
  Block block;
  block.header.version = 1;
  block.header.prev_hash = tip;
  block.header.commitment_root.bytes[0] = static_cast<std::uint8_t>(height);
  // Time comes from the height and not from a clock, so asking twice with the same address and
  // options gives the same block.
  block.header.time = network_params(options.network).genesis_time + height + 1;
  block.header.bits = options.bits;
  // The override changes only the byte written in the header; the name asked for must still be a
  // known one.
  const std::uint8_t algorithm = options.algorithm.value_or(*asked);
  block.header.algorithm = static_cast<PowAlgorithm>(algorithm);
  if (algorithm == 2) block.header.mix_or_seed = options.randomx_seed;
  Transaction coinbase;
  coinbase.version = 1;
  TxOutput output;
  output.value = 5'000'000'000ULL;
  output.payload = *payout;
  coinbase.outputs.push_back(output);
  // check_kawpow later reads this as the block number, so it must equal the height of the new
  // block.
  coinbase.lock_time = static_cast<std::uint32_t>(height + 1);
  block.transactions.push_back(coinbase);

  ByteBuffer bytes;
  encode_block(block, bytes);
  // Repeated polling gives equal blocks, which are kept once, so the list grows only with distinct
  // templates.
  if (std::find(templates.begin(), templates.end(), block) == templates.end()) templates.push_back(block);
  return json{{"hex", to_hex(bytes)}, {"height", height + 1}};
}

// Returns null for an accepted block and the reason as a string for a refused one; error is filled
// only when the parameters or bytes cannot be read.
json TestNode::State::submit_block(const json& params, std::string& error) {
  if (!params.is_array() || params.size() != 1 || !params[0].is_string()) {
    error = "submitblock takes the block's hex";
    return nullptr;
  }
  const auto bytes = from_hex(params[0].get<std::string>());
  if (!bytes) {
    error = "Block decode failed";
    return nullptr;
  }
  auto block = decode_whole(*bytes, [](ByteReader& reader) { return decode_block(reader); });
  if (!block) {
    error = "Block decode failed";
    return nullptr;
  }
  // Writes to the shared rejections list, so it may be called only while the guard below holds the
  // lock.
  const auto reject = [&](std::string reason) {
    rejections.push_back(reason);
    return json(std::move(reason));
  };

  std::unique_lock guard(lock);
  if (options.refuse_blocks) return reject("rejected");
  // Comes before the tip check: an accepted block has moved the tip past its own parent, so
  // sending it again would otherwise be answered as "bad-prevblk".
  for (const auto& done : accepted) {
    if (done == *block) return reject("duplicate");
  }
  if (block->header.prev_hash != tip) return reject("bad-prevblk");
  const bool kawpow = block->header.algorithm == PowAlgorithm::Kawpow;
  const auto matches = [&](const Block& issued) {
    // Copies the fields a miner may change into the issued template and compares the rest whole,
    // so a change to the time, bits or coinbase is refused.
    Block expected = issued;
    expected.header.nonce = block->header.nonce;
    if (kawpow) expected.header.mix_or_seed = block->header.mix_or_seed;
    return expected == *block;
  };
  if (std::none_of(templates.begin(), templates.end(), matches)) return reject("rejected");
  const auto target = target_from_compact(block->header.bits);
  if (!target) return reject("bad-diffbits");
  // Proof checks can take a second or more, so the lock is let go meanwhile and other requests and
  // the test's calls go on.
  guard.unlock();
  const auto proof_failure = check_proof(*block, *target);
  guard.lock();
  if (proof_failure) return reject(*proof_failure);
  // The tip may have moved while the lock was free. Of two valid blocks checked at the same time,
  // the first to get the lock back is accepted and the other is refused here.
  if (block->header.prev_hash != tip) return reject("bad-prevblk");
  accepted.push_back(*block);
  ByteBuffer header;
  encode_header(block->header, header);
  move_tip(sha256d(header));
  return nullptr;
}

// Gives nothing when the proof holds, else the rejection reason. A hash equal to the target
// passes. Runs without the main lock, so it works only from its arguments and the cached machines.
std::optional<std::string> TestNode::State::check_proof(const Block& block, const U256& target) {
  ByteBuffer header;
  encode_header(block.header, header);
  switch (block.header.algorithm) {
    case PowAlgorithm::Sha256d: {
      const Hash256 digest = sha256d(header);
      if (U256::from_be_bytes(digest.span()) > target) return "high-hash";
      return std::nullopt;
    }
    case PowAlgorithm::Randomx: {
      const std::lock_guard guard(randomx_lock);
      if (!vm || vm_seed != block.header.mix_or_seed) {
        // The old machine is freed before the new one is built, so the two never take memory
        // together. If building fails, vm stays empty and the next check tries again.
        vm.reset();
        auto cache = randomx_cache_new(block.header.mix_or_seed.span());
        if (!cache) return "randomx-unavailable";
        auto machine = randomx_vm_new_light(std::move(*cache));
        if (!machine) return "randomx-unavailable";
        vm.emplace(std::move(*machine));
        vm_seed = block.header.mix_or_seed;
      }
      const Hash256 hash = randomx_vm_hash(*vm, header);
      if (U256::from_le_bytes(hash.span()) > target) return "high-hash";
      return std::nullopt;
    }
    case PowAlgorithm::Kawpow:
      return check_kawpow(block, target);
    default:
      return "unsupported-algorithm";
  }
}

std::optional<std::string> TestNode::State::check_kawpow(const Block& block, const U256& target) {
  // The block number that KawPow hashes with is the height the coinbase's
  // lock time carries.
  if (block.transactions.empty()) return "bad-cb-missing";
  // This local hides the member of the same name: the block's own number is meant, not the node's
  // height, which needs the main lock.
  const std::uint64_t height = block.transactions.front().lock_time;
  const std::uint64_t epoch = height / kawpow_epoch_blocks;
  const std::lock_guard guard(kawpow_lock);
  if (!kawpow_context || kawpow_context->epoch() != epoch) {
    kawpow_context.reset();
    auto context = kawpow_context_new(epoch);
    if (!context) {
      return std::holds_alternative<PowError::KawpowContextAlloc>(context.error().kind) ? "kawpow-unavailable"
                                                                                        : "bad-kawpow-height";
    }
    kawpow_context.emplace(std::move(*context));
  }
  const auto hash =
      kawpow_hash(*kawpow_context, height, kawpow_header_hash(block.header), block.header.nonce);
  if (!hash) return "bad-kawpow-height";
  // In KawPow work the mix_or_seed field carries the mix hash the miner claims; it must match the
  // one recomputed here before the target is looked at.
  if (hash->mix_hash != block.header.mix_or_seed) return "bad-mix-hash";
  if (U256::from_be_bytes(hash->final_hash.span()) > target) return "high-hash";
  return std::nullopt;
}

// The caller must hold the lock. Clearing the templates together with the tip change keeps the
// list to blocks built on the current tip.
void TestNode::State::move_tip(const Hash256& new_tip) {
  tip = new_tip;
  ++height;
  templates.clear();
}

std::uint16_t TestNode::port() const {
  return state_->port;
}

std::string TestNode::url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/";
}

void TestNode::set_bits(std::uint32_t bits) {
  const std::lock_guard guard(state_->lock);
  state_->options.bits = bits;
}

void TestNode::set_algorithm(std::optional<std::uint8_t> algorithm) {
  const std::lock_guard guard(state_->lock);
  state_->options.algorithm = algorithm;
}

void TestNode::set_randomx_seed(const Hash256& seed) {
  const std::lock_guard guard(state_->lock);
  state_->options.randomx_seed = seed;
}

void TestNode::set_network_name(std::string name) {
  const std::lock_guard guard(state_->lock);
  state_->network_name = std::move(name);
}

void TestNode::push_answer(NodeAnswer answer) {
  const std::lock_guard guard(state_->lock);
  state_->answers.push_back(std::move(answer));
}

std::size_t TestNode::pending_answers() const {
  const std::lock_guard guard(state_->lock);
  return state_->answers.size();
}

std::vector<RecordedRequest> TestNode::requests() const {
  const std::lock_guard guard(state_->lock);
  return state_->requests;
}

std::size_t TestNode::request_count(std::string_view rpc_method) const {
  const std::lock_guard guard(state_->lock);
  // Counts the recorded requests, scripted ones included; an empty name counts those whose body
  // held no readable method.
  return static_cast<std::size_t>(
      std::count_if(state_->requests.begin(), state_->requests.end(),
                    [&](const RecordedRequest& r) { return r.rpc_method == rpc_method; }));
}

std::vector<Block> TestNode::accepted_blocks() const {
  const std::lock_guard guard(state_->lock);
  return state_->accepted;
}

std::uint64_t TestNode::blocks_accepted() const {
  const std::lock_guard guard(state_->lock);
  return state_->accepted.size();
}

std::vector<std::string> TestNode::rejections() const {
  const std::lock_guard guard(state_->lock);
  return state_->rejections;
}

std::uint64_t TestNode::height() const {
  const std::lock_guard guard(state_->lock);
  return state_->height;
}

Hash256 TestNode::tip() const {
  const std::lock_guard guard(state_->lock);
  return state_->tip;
}

void TestNode::advance_tip() {
  const std::lock_guard guard(state_->lock);
  // The next tip is the hash of the old one with one byte added, so the sequence is the same on
  // every run. Height rises, but accepted_blocks and blocks_accepted do not change.
  ByteBuffer seed(state_->tip.bytes.begin(), state_->tip.bytes.end());
  seed.push_back(0xA5);
  state_->move_tip(sha256d(seed));
}

void TestNode::go_away() {
  state_->stop_listening();
}

// Stopping leaves the port number in place, so the url handed out earlier works again. Chain
// state, queued answers and records also survive the gap. Call it only after go_away.
void TestNode::come_back() {
  state_->listen_on(state_->port);
}

// The condition is tested before the clock, so one that already holds gives true even with a zero
// timeout. It runs on the calling thread, and a slow condition can carry the wait past the
// deadline.
bool TestNode::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace mrvd::testing

// ctest-labels: tsan
// ctest-labels(RpcClientTimeout.ANodeThatNeverAnswersFailsAfterTenSeconds): slow
// ctest-labels(RpcClientTimeout.ABodyThatStopsComingFailsAfterTenSeconds): slow
#include "mrvd/miner/rpc_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/address.hpp"
#include "mrvd/consensus/network.hpp"
#include "mrvd/testing/test_node.hpp"

namespace mrvd {
namespace {

using testing::NodeAnswer;
using testing::TestNode;
using namespace std::chrono_literals;

const AddressPayload payout{{7, 7, 7}};

// Only a to f change; digits pass through. It serves to show that block hex is accepted in either
// case.
std::string lower_hex_to_upper(std::string hex) {
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

// Gives each test its own node and a client pointed at it, so the requests recorded are those of
// that test alone.
class RpcClientTest : public ::testing::Test {
 protected:
  RpcClientTest() : client_(rpc_client_new(node_.url(), "s3cret", "rmrvd")) {}

  std::string error_of(const NodeError& error) { return error.message(); }
  // For calls that must fail: an unexpected success is reported and gives an empty text, so the
  // caller's comparison fails as well.
  std::string network_error() {
    auto got = node_network(*client_);
    EXPECT_FALSE(got.has_value());
    return got ? "" : got.error().message();
  }

  // Declared before `client_` because members are built in this order and the client needs the
  // node's address. On teardown the client goes first.
  TestNode node_;
  std::shared_ptr<RpcClient> client_;
};

TEST_F(RpcClientTest, SendsOnlyMethodAndParamsWithTheBearerHeader) {
  ASSERT_TRUE(client_->best_block_hash().has_value());
  ASSERT_TRUE(client_->block_template(payout, 2).has_value());
  const auto requests = node_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].request_line, "POST / HTTP/1.1");
  // The whole body is compared, so an added `id` or `jsonrpc` field, or another key order, would
  // fail.
  EXPECT_EQ(requests[0].body, R"({"method":"getbestblockhash","params":[]})");
  const std::string address = *encode_address("rmrvd", payout);
  EXPECT_EQ(requests[1].body, R"({"method":"getblocktemplate","params":[")" + address + R"(","randomx"]})");
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), "Bearer s3cret");
    // `nullopt` means the header is absent altogether. libcurl adds a form content type to a POST
    // by itself, so the client has to take it out.
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
  }
}

TEST_F(RpcClientTest, SendsTheBearerHeaderEvenWithAnEmptyToken) {
  auto client = rpc_client_new(node_.url(), "", "rmrvd");
  ASSERT_TRUE(client->tip_height().has_value());
  const auto header = node_.requests().at(0).header("Authorization");
  ASSERT_TRUE(header.has_value());
  // The header keeps its trailing space: an empty token is still sent, not treated as a missing
  // one.
  EXPECT_EQ(*header, "Bearer ");
}

// Either byte of a line break alone can end a header line for some servers.
TEST_F(RpcClientTest, RefusesATokenThatWouldAddHeaders) {
  // Making the client succeeds with such a token; the refusal comes from the call.
  for (const char* token : {"abc\r\nX-Injected: 1", "abc\nX-Injected: 1", "abc\rX-Injected: 1"}) {
    auto client = rpc_client_new(node_.url(), token, "rmrvd");
    auto got = client->tip_height();
    ASSERT_FALSE(got.has_value()) << token;
    EXPECT_EQ(got.error().message(), "could not reach the node: the RPC token contains a line break")
        << token;
    // No request reached the node, so the token is checked before anything is sent.
    EXPECT_EQ(node_.requests().size(), 0U) << token;
  }
}

TEST_F(RpcClientTest, AnswersOfTheNode) {
  node_.set_network_name("regtest");
  EXPECT_EQ(node_network(*client_), "regtest");
  // `tip_height` gives an optional inside an expected. `value_or(std::nullopt)` flattens a failed
  // call to no height, so one comparison covers both.
  EXPECT_EQ(client_->tip_height().value_or(std::nullopt), 0);
  EXPECT_EQ(client_->best_block_hash(), node_.tip());
  auto block = client_->block_template(payout, 0);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->header.prev_hash, node_.tip());
  // The payout address makes a full round trip: encoded as text in the request, and found again as
  // the payload of the template's first output.
  EXPECT_EQ(block->transactions.at(0).outputs.at(0).payload, payout);
}

// An empty `want_error` stands for a failure whose wording isn't fixed; only its beginning is
// checked then.
struct ReplyCase {
  const char* name;
  NodeAnswer answer;
  std::string want_error;
};

// A message in the reply's JSON is shown whatever the HTTP status, and without one the reply is
// malformed. Text from the node is cleaned first: the line break and the U+202E direction mark
// vanish, and 250 characters are cut to 200 plus an ellipsis.
TEST_F(RpcClientTest, FailureTableOfOneCall) {
  // The limit is 10 * 1024 * 1024 = 10485760 bytes, so a reply of 10485761 is the smallest one
  // refused. The chunked variant checks that the limit also holds when no length is announced.
  const std::string too_big =
      "could not read the node's reply: the response is too big (over 10485760 bytes)";
  const std::vector<ReplyCase> cases = {
      {"500 with message", NodeAnswer::rpc_error("bad", 500), "the node said: bad"},
      {"401 with message", NodeAnswer::rpc_error("no entry", 401), "the node said: no entry"},
      {"401 empty", NodeAnswer::raw(401, ""), "the node sent a malformed reply"},
      {"500 not json", NodeAnswer::raw(500, "<html>oops</html>"), "the node sent a malformed reply"},
      {"200 empty", NodeAnswer::raw(200, ""), "the node sent a malformed reply"},
      {"sanitized message", NodeAnswer::raw(200, R"({"error":{"message":"line\none\u202e"}})"),
       "the node said: lineone"},
      {"long message", NodeAnswer::raw(200, R"({"error":{"message":")" + std::string(250, 'z') + R"("}})"),
       "the node said: " + std::string(200, 'z') + "\u2026"},
      {"oversize", NodeAnswer::sized(10'485'761), too_big},
      {"oversize chunked", NodeAnswer::sized(10'485'761, true), too_big},
      {"hang up", NodeAnswer::hang_up(), ""},
  };
  for (const auto& c : cases) {
    node_.push_answer(c.answer);
    auto got = node_network(*client_);
    ASSERT_FALSE(got.has_value()) << c.name;
    if (c.want_error.empty()) {
      // A hang-up may be noticed while sending or while reading, so either kind of error is right.
      EXPECT_TRUE(got.error().message().starts_with("could not read the node's reply: ") ||
                  got.error().message().starts_with("could not reach the node: "))
          << c.name << ": " << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.want_error) << c.name;
    }
  }
}

// Once headers have arrived the node counts as reached, so the failure is one of reading. Both
// framings are tried, since a short body shows by its missing bytes in one and by its missing end
// chunk in the other.
TEST_F(RpcClientTest, AReplyCutShortAfterItsHeadersIsUnreadable) {
  for (const bool chunked : {false, true}) {
    node_.push_answer(NodeAnswer::cut_short(5, chunked));
    auto got = node_network(*client_);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with("could not read the node's reply: "))
        << chunked << ": " << got.error().message();
  }
  // The next call starts afresh.
  EXPECT_TRUE(node_network(*client_).has_value());
}

// The other side of the boundary in the failure table: a reply of exactly the limit gets through
// to the parser, whichever way it is framed.
TEST_F(RpcClientTest, ReplyOfExactlyTheLimitIsParsed) {
  for (const bool chunked : {false, true}) {
    node_.push_answer(NodeAnswer::sized(10'485'760, chunked));
    auto got = node_network(*client_);
    ASSERT_FALSE(got.has_value());
    // Parsed: the result is null, so the network is missing.
    EXPECT_EQ(got.error().message(), "the node did not say which network it is on");
  }
}

// Only an error object with a string `message` fails a call. A bare code, a plain string, a
// numeric message or null leaves the result in force; the heights differ so that each answer is
// matched to its own call.
TEST_F(RpcClientTest, ErrorObjectsWithoutAStringMessageAreIgnored) {
  node_.push_answer(NodeAnswer::raw(200, R"({"result":{"height":5},"error":{"code":-1}})"));
  EXPECT_EQ(client_->tip_height().value_or(std::nullopt), 5);
  node_.push_answer(NodeAnswer::raw(200, R"({"result":{"height":6},"error":"no"})"));
  EXPECT_EQ(client_->tip_height().value_or(std::nullopt), 6);
  node_.push_answer(NodeAnswer::raw(200, R"({"result":{"height":7},"error":{"message":3}})"));
  EXPECT_EQ(client_->tip_height().value_or(std::nullopt), 7);
  node_.push_answer(NodeAnswer::raw(200, R"({"result":{"height":8},"error":null})"));
  EXPECT_EQ(client_->tip_height().value_or(std::nullopt), 8);
}

// Three outcomes are kept apart. A string message wins even beside a usable result, and even when
// it is empty. Valid JSON without a `result` member acts as a null result, so the height is
// missing. Broken JSON, such as trailing text or a trailing comma, is malformed.
TEST_F(RpcClientTest, AnErrorMessageWinsOverTheResultAndRepliesThatAreNoObjectGiveNull) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"result":{"height":5},"error":{"code":-8,"message":"no"}})", "the node said: no"},
      {R"({"error":{"message":""}})", "the node said: "},
      {R"([{"height":5}])", "the node did not say its height"},
      {R"("height")", "the node did not say its height"},
      {R"(5)", "the node did not say its height"},
      {R"(null)", "the node did not say its height"},
      {R"({"height":5})", "the node did not say its height"},
      {R"({"result":{"height":5}} x)", "the node sent a malformed reply"},
      {R"({"result":{"height":5},})", "the node sent a malformed reply"},
  };
  for (const auto& [body, want] : cases) {
    node_.push_answer(NodeAnswer::raw(200, body));
    auto got = client_->tip_height();
    ASSERT_FALSE(got.has_value()) << body;
    EXPECT_EQ(got.error().message(), want) << body;
  }
}

// A bad byte costs one replacement character, not the whole reply. The lone 0xC3 begins a two-byte
// character that never finishes, and it too becomes a single U+FFFD.
TEST_F(RpcClientTest, InvalidUtf8IsReplacedBeforeParsing) {
  node_.push_answer(NodeAnswer::raw(200, "{\"result\":{\"network\":\"reg\xfftest\"}}"));
  EXPECT_EQ(node_network(*client_), "reg\uFFFDtest");
  node_.push_answer(NodeAnswer::raw(500, "{\"error\":{\"message\":\"b\xc3\"}}"));
  EXPECT_EQ(network_error(), "the node said: b\uFFFD");
}

TEST_F(RpcClientTest, NetworkMustBeAString) {
  node_.push_answer(NodeAnswer::result(nlohmann::json{{"network", 2}}));
  EXPECT_EQ(network_error(), "the node did not say which network it is on");
  // A bare string as the result isn't taken for the name; it has to be in the `network` member.
  node_.push_answer(NodeAnswer::result("regtest"));
  EXPECT_EQ(network_error(), "the node did not say which network it is on");
  node_.push_answer(NodeAnswer::result(nlohmann::json{{"network", " regtest\n"}}));
  // The name comes back untouched, spaces and line break included, so a caller comparing names
  // compares exactly what the node sent.
  EXPECT_EQ(node_network(*client_), " regtest\n");
}

// The JSON type decides, not the value: 5.0 and 5e0 equal five but are floating-point numbers, so
// they are refused. 18446744073709551616 is 2^64, one more than 64 bits can hold, while the number
// just below it is accepted.
TEST_F(RpcClientTest, HeightMustBeANonNegativeInteger) {
  const char* refused[] = {R"({"height":5.0})",
                           R"({"height":-1})",
                           R"({"height":"5"})",
                           R"({})",
                           R"({"height":5e0})",
                           R"({"height":18446744073709551616})",
                           R"([5])"};
  for (const char* result : refused) {
    node_.push_answer(NodeAnswer::raw(200, std::string(R"({"result":)") + result + "}"));
    auto got = client_->tip_height();
    ASSERT_FALSE(got.has_value()) << result;
    EXPECT_EQ(got.error().message(), "the node did not say its height") << result;
  }
  node_.push_answer(NodeAnswer::result(nlohmann::json{{"height", 18446744073709551615ULL}}));
  EXPECT_EQ(client_->tip_height().value_or(std::nullopt), 18446744073709551615ULL);
}

TEST_F(RpcClientTest, BestBlockHashMustBe64HexDigits) {
  const std::string hex64 = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  node_.push_answer(NodeAnswer::result(hex64));
  auto got = client_->best_block_hash();
  ASSERT_TRUE(got.has_value());
  // Bytes are stored in the order written, without reversal: the first two digits go to byte 0,
  // and digits 21 and 22, "AA", to byte 10. Upper and lower case may be mixed.
  EXPECT_EQ(got->bytes[0], 0x00);
  EXPECT_EQ(got->bytes[10], 0xAA);
  EXPECT_EQ(got->bytes[31], 0xFF);
  // One digit too few, one too many, the right length with letters that aren't hex, and two values
  // that aren't strings.
  for (const nlohmann::json& bad :
       {nlohmann::json(hex64.substr(1)), nlohmann::json(hex64 + "0"), nlohmann::json("zz" + hex64.substr(2)),
        nlohmann::json(nullptr), nlohmann::json(5)}) {
    node_.push_answer(NodeAnswer::result(bad));
    auto refused = client_->best_block_hash();
    ASSERT_FALSE(refused.has_value()) << bad.dump();
    EXPECT_EQ(refused.error().message(), "the node sent a malformed block hash");
  }
}

TEST_F(RpcClientTest, AsksForTheAlgorithmByName) {
  const std::string address = *encode_address("rmrvd", payout);
  // The position in this list is the algorithm's number, so reordering it would ask the node for
  // the wrong kind of work.
  const char* names[] = {"sha256d", "scrypt", "randomx", "kawpow"};
  // Only the request matters here, so the outcome of the call is dropped.
  for (std::uint8_t algorithm = 0; algorithm < 4; ++algorithm) {
    (void)client_->block_template(payout, algorithm);
    EXPECT_EQ(node_.requests().back().body, R"({"method":"getblocktemplate","params":[")" + address +
                                                R"(",")" + names[algorithm] + R"("]})");
  }
}

TEST_F(RpcClientTest, TemplateFailures) {
  // 4 is the first number past the four known algorithms and 255 the largest the type can hold.
  for (const std::uint8_t algorithm : {4, 255}) {
    auto unknown = client_->block_template(payout, algorithm);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), fmt::format("unknown algorithm {}", algorithm));
  }
  // The unknown algorithm is caught before sending, so the node never sees a request for it.
  EXPECT_EQ(node_.request_count("getblocktemplate"), 0U);

  // The payout address is written first, so its error wins over the algorithm's.
  auto bad_prefix = rpc_client_new(node_.url(), "", "bad prefix")->block_template(payout, 4);
  ASSERT_FALSE(bad_prefix.has_value());
  EXPECT_EQ(bad_prefix.error().message(), "invalid network prefix");
  EXPECT_EQ(node_.request_count("getblocktemplate"), 0U);

  // A real template's bytes, with one byte to spare.
  auto good = client_->block_template(payout, 2);
  ASSERT_TRUE(good.has_value());
  // Encoding a template the node really gave yields hex known to decode, so each case below fails
  // only through the one change made to it.
  ByteBuffer bytes;
  encode_block(*good, bytes);
  const std::string hex = to_hex(bytes);

  // Hex that decodes to bytes but not to a block adds the decoder's reason: 100 digits are 50
  // bytes, which end too early. An odd digit count, letters that aren't hex, a wrong type or a
  // missing `hex` member give the plain message.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nlohmann::json{{"hex", hex + "00"}}, "the node sent malformed work: trailing bytes after value"},
      {nlohmann::json{{"hex", hex.substr(0, 100)}}, "the node sent malformed work: unexpected end of input"},
      {nlohmann::json{{"hex", hex + "0"}}, "the node sent malformed work"},
      {nlohmann::json{{"hex", "zz"}}, "the node sent malformed work"},
      {nlohmann::json{{"hex", 5}}, "the node sent malformed work"},
      {nlohmann::json::object(), "the node sent malformed work"},
      {nlohmann::json(hex), "the node sent malformed work"},
  };
  for (const auto& [result, want] : cases) {
    node_.push_answer(NodeAnswer::result(result, "getblocktemplate"));
    auto got = client_->block_template(payout, 2);
    ASSERT_FALSE(got.has_value()) << result.dump().substr(0, 80);
    EXPECT_EQ(got.error().message(), want);
  }
  // The same digits in upper case must decode to an equal block.
  node_.push_answer(NodeAnswer::result(nlohmann::json{{"hex", lower_hex_to_upper(hex)}}, "getblocktemplate"));
  EXPECT_EQ(client_->block_template(payout, 2), *good);
}

TEST_F(RpcClientTest, SubmitBlockNullIsAcceptedAndATextIsARejection) {
  auto block = client_->block_template(payout, 0);
  ASSERT_TRUE(block.has_value());
  // For this call a null result is the success value; elsewhere null means that the answer is
  // missing.
  node_.push_answer(NodeAnswer::result(nullptr, "submitblock"));
  EXPECT_TRUE(client_->submit_block(*block).has_value());
  ByteBuffer bytes;
  encode_block(*block, bytes);
  EXPECT_EQ(node_.requests().back().body,
            R"({"method":"submitblock","params":[")" + to_hex(bytes) + R"("]})");

  // A body over a megabyte would make libcurl ask for "Expect: 100-continue".
  Block big = *block;
  // Eight extensions of 65536 bytes are 524288 bytes, and hex doubles them to 1048576 digits. That
  // is exactly 1 << 20, so the rest of the block and the JSON around it push the body over.
  for (int i = 0; i < 8; ++i)
    big.extensions.push_back(BlockExtension{1, std::vector<std::uint8_t>(65536, 0xEE)});
  node_.push_answer(NodeAnswer::result(nullptr, "submitblock"));
  EXPECT_TRUE(client_->submit_block(big).has_value());
  EXPECT_GT(node_.requests().back().body.size(), 1U << 20);
  EXPECT_EQ(node_.requests().back().header("Expect"), std::nullopt);
  EXPECT_EQ(node_.requests().back().header("Content-Type"), std::nullopt);

  // A text as the result is the node's reason for refusing the block. It is cleaned like an error
  // message, losing its line break and direction mark.
  node_.push_answer(NodeAnswer::result("high-hash\n\u202e", "submitblock"));
  auto rejected = client_->submit_block(*block);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().message(), "the node rejected the block: high-hash");

  // An RPC error says that the call failed, not that the block was judged, so it keeps the general
  // wording instead of the one for a rejection.
  node_.push_answer(NodeAnswer::rpc_error("Block decode failed", 500, "submitblock"));
  auto failed = client_->submit_block(*block);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "the node said: Block decode failed");
}

TEST_F(RpcClientTest, UnreachableNodeAndHttpsUrls) {
  node_.go_away();
  auto down = client_->tip_height();
  ASSERT_FALSE(down.has_value());
  EXPECT_TRUE(down.error().message().starts_with("could not reach the node: ")) << down.error().message();
  // The same client is used again, so an earlier failure to connect must not stick to it.
  node_.come_back();
  EXPECT_TRUE(client_->tip_height().has_value());

  // Other schemes and text that isn't a URL fail in the call, not when the client is made, and
  // with the same beginning as a node that is down.
  for (const char* url : {"https://127.0.0.1:1/", "ftp://127.0.0.1/", "not a url", ""}) {
    auto got = rpc_client_new(url, "", "rmrvd")->tip_height();
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_TRUE(got.error().message().starts_with("could not reach the node: ")) << got.error().message();
  }
}

// The redirect itself is taken as the reply, and its empty body is malformed. Following it would
// send the bearer token and the request on to an address chosen by the reply.
TEST_F(RpcClientTest, RedirectsAreNotFollowed) {
  TestNode elsewhere;
  NodeAnswer redirect = NodeAnswer::raw(307, "");
  redirect.headers = {{"Location", elsewhere.url()}};
  node_.push_answer(redirect);
  auto got = client_->tip_height();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "the node sent a malformed reply");
  EXPECT_EQ(elsewhere.requests().size(), 0U);
}

// libcurl takes proxies from these variables unless told otherwise. The request must go straight
// to the node, leaving the proxy without any.
TEST_F(RpcClientTest, ProxiesOfTheEnvironmentAreNotUsed) {
  TestNode proxy;
  const std::string proxy_url = proxy.url();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    ::setenv(name, proxy_url.c_str(), 1);
  auto got = client_->tip_height();
  // Cleared right after the call and before the checks, since the environment belongs to the whole
  // process and would carry over to later tests.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  EXPECT_TRUE(got.has_value());
  EXPECT_EQ(proxy.requests().size(), 0U);
  EXPECT_EQ(node_.requests().size(), 1U);
}

// All threads share one client, so its calls must not disturb one another. The threads only count
// successes; the check waits until they are joined, when 8 threads of 10 calls make 80.
TEST_F(RpcClientTest, ManyThreadsCallAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (client_->best_block_hash().has_value()) ++ok;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok.load(), 80);
}

// An absolute APPDATA wins. If it is relative or empty, the path is built from USERPROFILE with
// `AppData/Roaming` added. A relative USERPROFILE is refused as well, which leaves no directory at
// all rather than one that depends on where the program was started.
TEST(DefaultNodeDatadir, AppdataThenUserprofile) {
  ::setenv("APPDATA", "/home/u/appdata", 1);
  ::setenv("USERPROFILE", "/home/u", 1);
  EXPECT_EQ(default_node_datadir("regtest"), std::filesystem::path("/home/u/appdata/Morvaine/node/regtest"));
  ::setenv("APPDATA", "relative/appdata", 1);
  EXPECT_EQ(default_node_datadir("testnet"),
            std::filesystem::path("/home/u/AppData/Roaming/Morvaine/node/testnet"));
  ::setenv("APPDATA", "", 1);
  EXPECT_EQ(default_node_datadir("main"),
            std::filesystem::path("/home/u/AppData/Roaming/Morvaine/node/main"));
  ::setenv("USERPROFILE", "u", 1);
  EXPECT_EQ(default_node_datadir("main"), std::nullopt);
  ::unsetenv("APPDATA");
  ::unsetenv("USERPROFILE");
  // With both variables unset the answer is the same as with unusable ones.
  EXPECT_EQ(default_node_datadir("main"), std::nullopt);
}

// Waits of ten seconds and more: left out of the sanitizer runs.
TEST(RpcClientTimeout, ANodeThatNeverAnswersFailsAfterTenSeconds) {
  TestNode node;
  auto client = rpc_client_new(node.url(), "", "rmrvd");
  // The stall is far longer than the client's limit, so the call can only end in time if the
  // client gives up by itself.
  node.push_answer(NodeAnswer::stall(30s));
  const auto start = std::chrono::steady_clock::now();
  auto got = client->tip_height();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  // No headers ever came, so the node counts as not reached, unlike in the next test.
  EXPECT_TRUE(got.error().message().starts_with("could not reach the node: ")) << got.error().message();
  EXPECT_GE(took, 10s);
  // The upper bound leaves room for a slow machine but stays under the 30 seconds of the stall, so
  // an end brought about by the node wouldn't pass.
  EXPECT_LT(took, 25s);
}

TEST(RpcClientTimeout, ABodyThatStopsComingFailsAfterTenSeconds) {
  TestNode node;
  auto client = rpc_client_new(node.url(), "", "rmrvd");
  // Headers and the start of a body arrive, then nothing more for 30 seconds. The limit therefore
  // has to cover reading the body too, not only the wait for a first answer.
  node.push_answer(NodeAnswer::cut_short(5, false, 30s));
  const auto start = std::chrono::steady_clock::now();
  auto got = client->tip_height();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("could not read the node's reply: "))
      << got.error().message();
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 25s);
}

}  // namespace
}  // namespace mrvd

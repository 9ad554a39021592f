// ctest-labels: tsan
// The API started over real engines mining against the test node: its lines,
// and pause and resume reaching the engine through the LaneSet.
#include <gtest/gtest.h>

#include <thread>

#include "api_test_client.hpp"
#include "mrvd/app/api_server.hpp"
#include "mrvd/miner/rpc_client.hpp"
#include "mrvd/testing/fake_sensors.hpp"
#include "mrvd/testing/test_node.hpp"

namespace {

using namespace std::chrono_literals;
using mrvd::SocketAddress;

// The same text goes into the server's ApiSettings and into the Authorization header that post()
// sends, so requests made through post() carry the token the server expects.
const std::string token = "0123456789abcdefXYZ";

// Polls `p` about every 20 ms until it holds or `limit` runs out. The last call after the loop
// gives a condition that became true during the final sleep one more chance, and means `p` runs at
// least once even with a zero limit. A predicate that sleeps itself can carry the wait past the
// limit.
template <typename Predicate>
bool eventually(Predicate p, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (p()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return p();
}

class StartedApi : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.set_bits(0x1d00ffff);  // hits are rare, so the engine just hashes
    auto client = mrvd::rpc_client_new(node_.url(), "node-token",
                                       mrvd::network_params(mrvd::Network::Regtest).address_prefix);
    auto settings = mrvd::miner_settings_for_network(mrvd::Network::Regtest, mrvd::AddressPayload{});
    // Has to agree with the algorithm node_ is built with; the summary test expects it to be
    // reported as sha256d.
    settings.algorithm = 0;
    settings.threads = 1;
    cpu_ = std::make_shared<mrvd::MiningEngine>(
        mrvd::start_cpu_engine(client, std::make_shared<mrvd::testing::FakeSensors>(), settings));
  }
  // Joins the engine while the node it talks to still exists. The check covers a SetUp that ended
  // before cpu_ was assigned.
  void TearDown() override {
    if (cpu_) mrvd::engine_stop_and_join(*cpu_);
  }

  struct Started {
    std::optional<mrvd::ApiHandle> handle;
    std::string out;
    std::string err;
  };
  // Binding comes before the capture, so `out` and `err` hold just what start_status_api prints.
  // `configured` keeps the address as asked for, with port 0, while the listener knows the port it
  // really got. `address` must parse, since the result is dereferenced at once.
  Started start(const std::string& address, mrvd::LogFormat format) {
    const auto configured = *SocketAddress::parse(address);
    auto listener = mrvd::bind_status_api(configured);
    EXPECT_TRUE(listener.has_value());
    auto server = mrvd::new_api_server(std::move(*listener), mrvd::ApiSettings{token, configured});
    Started s;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    s.handle.emplace(mrvd::start_status_api(std::move(*server), mrvd::Network::Regtest, format,
                                            std::chrono::steady_clock::now(), cpu_, nullptr));
    // Fetching the text also ends the capture. gtest allows one capture per stream at a time, so a
    // test that calls start() twice relies on this.
    s.out = ::testing::internal::GetCapturedStdout();
    s.err = ::testing::internal::GetCapturedStderr();
    return s;
  }
  std::string post(const SocketAddress& at, std::string_view path) {
    return mrvd::testing::curl(at, path, {"-X", "POST", "-H", "Authorization: Bearer " + token}).raw;
  }
  std::uint64_t hashes() { return mrvd::engine_status(*cpu_).total_hashes; }

  // Declared before cpu_, so it is destroyed after it.
  mrvd::testing::TestNode node_{mrvd::testing::TestNodeOptions{.algorithm = 0}};
  std::shared_ptr<mrvd::MiningEngine> cpu_;
};

TEST_F(StartedApi, PrintsTheRealAddressAndPausesAndResumesTheEngine) {
  auto s = start("127.0.0.1:0", mrvd::LogFormat::Text);
  // Port 0 lets the system pick a free port; the printed line must show that port, not the 0 that
  // was configured.
  const auto local = s.handle->local_address();
  EXPECT_EQ(s.out, "status API on http://" + local.to_string() + "/summary\n");
  EXPECT_EQ(s.err, "");

  // The engine must be hashing before the pause, or a count that stands still would prove nothing.
  ASSERT_TRUE(eventually([&] { return hashes() > 0; }));
  const auto summary = mrvd::testing::curl(local, "/summary").raw;
  EXPECT_NE(summary.find("\"algorithm\":\"sha256d\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"network\":\"regtest\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"paused\":null"), std::string::npos) << summary;

  const auto paused = post(local, "/pause");
  EXPECT_TRUE(paused.starts_with("HTTP/1.1 200 OK\r\n")) << paused;
  EXPECT_TRUE(paused.ends_with(",\"paused\":\"by request\"}")) << paused;
  EXPECT_EQ(mrvd::engine_status(*cpu_).pause_reason, mrvd::PauseReason::ByRequest);
  // The supervisor withdraws the job on its next tick; then the count stands still.
  ASSERT_TRUE(eventually([&] {
    // Two equal readings 600 ms apart count as stopped; a pair that straddles the withdrawal
    // differs and is tried again.
    const auto a = hashes();
    std::this_thread::sleep_for(600ms);
    return hashes() == a;
  }));
  const auto stopped_at = hashes();

  const auto resumed = post(local, "/resume");
  EXPECT_TRUE(resumed.ends_with(",\"paused\":null}")) << resumed;
  EXPECT_TRUE(eventually([&] { return hashes() > stopped_at; }));

  // While the API runs, its reference to the engine is part of this count. Stopping it must give
  // back exactly that one, for example from 3 holders to 2.
  const auto holders = cpu_.use_count();
  mrvd::stop_status_api(std::move(*s.handle));
  EXPECT_EQ(cpu_.use_count(), holders - 1);
}

TEST_F(StartedApi, WarnsAboutAnAddressOtherComputersCanReachInEitherFormat) {
  const std::string warning =
      "warning: the status API on 0.0.0.0:0 can be reached by other computers, and its traffic (including "
      "any "
      "token) is not encrypted\n";
  // `json` stays alive while the second server starts; with port 0 the two don't compete for a
  // port. The JSON format drops the URL line from standard output but keeps the warning on
  // standard error.
  auto json = start("0.0.0.0:0", mrvd::LogFormat::Json);
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.err, warning);

  auto text = start("0.0.0.0:0", mrvd::LogFormat::Text);
  EXPECT_EQ(text.out, "status API on http://0.0.0.0:" + std::to_string(text.handle->local_address().port()) +
                          "/summary\n");
  EXPECT_EQ(text.err, warning);
}

TEST_F(StartedApi, AnotherLoopbackAddressOrIPv6LoopbackGivesNoWarning) {
  auto v4 = start("127.0.0.2:0", mrvd::LogFormat::Text);
  EXPECT_EQ(v4.err, "");
  auto v6 = start("[::1]:0", mrvd::LogFormat::Text);
  EXPECT_EQ(v6.out,
            "status API on http://[::1]:" + std::to_string(v6.handle->local_address().port()) + "/summary\n");
  EXPECT_EQ(v6.err, "");
}

}  // namespace

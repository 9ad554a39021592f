// ctest-labels: tsan
// LaneSet over real engines: the processor lane first, then the GPU lane, and
// pause requests reaching every engine, through LaneControl and without it.
#include "mrvd/app/api_lanes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "mrvd/testing/fake_sensors.hpp"

namespace {

// Stands in for a node that fails each call at once, so the engines never receive a block template
// and the tests need no network.
class NoNode final : public mrvd::WorkSource {
 public:
  std::expected<mrvd::Hash256, mrvd::NodeError> best_block_hash() override { return fail(); }
  std::expected<std::optional<std::uint64_t>, mrvd::NodeError> tip_height() override { return fail(); }
  std::expected<mrvd::Block, mrvd::NodeError> block_template(const mrvd::AddressPayload&,
                                                             std::uint8_t) override {
    return fail();
  }
  std::expected<void, mrvd::NodeError> submit_block(const mrvd::Block&) override { return fail(); }

 private:
  // std::unexpected converts to an std::expected of any value type with this error type, so one
  // helper serves four different return types.
  static std::unexpected<mrvd::NodeError> fail() {
    return std::unexpected(mrvd::NodeError::from_text("no node in this test"));
  }
};

class IdleGpu final : public mrvd::GpuLane {
 public:
  // ListsTheProcessorLaneAloneOrFirst expects exactly this text as the lane name of the second
  // status.
  std::string name() override { return "Test GPU"; }
  std::optional<float> temperature() override { return std::nullopt; }
  std::uint64_t nonces_per_call() override { return 1; }
  std::optional<std::uint64_t> device_memory() override { return std::nullopt; }
  mrvd::GpuSearchOutcome search(const mrvd::Hash256&, std::uint64_t, const mrvd::U256&, std::uint64_t,
                                std::uint64_t) override {
    return {};
  }
};

class Lanes : public ::testing::Test {
 protected:
  // Runs before each test, so each one starts with new engines. Both engines share one work source
  // and one set of sensors.
  void SetUp() override {
    auto settings = mrvd::miner_settings_for_network(mrvd::Network::Regtest, mrvd::AddressPayload{});
    settings.algorithm = 0;
    settings.threads = 1;
    cpu_ = std::make_shared<mrvd::MiningEngine>(mrvd::start_cpu_engine(source_, host_, settings));
    gpu_ = std::make_shared<mrvd::MiningEngine>(
        mrvd::start_gpu_engine(source_, host_, settings, std::make_shared<IdleGpu>()));
  }
  // Both engines are stopped and joined while the members they were started with still exist. Any
  // LaneSet made by a test is a local and is gone by now.
  void TearDown() override {
    mrvd::engine_stop_and_join(*gpu_);
    mrvd::engine_stop_and_join(*cpu_);
  }

  std::shared_ptr<NoNode> source_ = std::make_shared<NoNode>();
  std::shared_ptr<mrvd::testing::FakeSensors> host_ = std::make_shared<mrvd::testing::FakeSensors>();
  std::shared_ptr<mrvd::MiningEngine> cpu_;
  std::shared_ptr<mrvd::MiningEngine> gpu_;
};

using Statuses = std::function<std::vector<mrvd::EngineStatus>(mrvd::LaneSet&)>;
using Pause = std::function<void(mrvd::LaneSet&, bool)>;

// One way of reaching a LaneSet. The tests loop over these, so both ways must give the same
// results.
struct Access {
  const char* name;
  Statuses statuses;
  Pause pause;
};

const Access accesses[] = {
    {"through LaneControl",
     [](mrvd::LaneSet& l) { return static_cast<mrvd::LaneControl&>(l).lane_statuses(); },
     [](mrvd::LaneSet& l, bool p) { static_cast<mrvd::LaneControl&>(l).set_paused_by_request(p); }},
    {"as free functions", [](mrvd::LaneSet& l) { return mrvd::lane_set_statuses(l); },
     [](mrvd::LaneSet& l, bool p) { mrvd::set_lanes_paused_by_request(l, p); }},
};

TEST_F(Lanes, ListsTheProcessorLaneAloneOrFirst) {
  for (const auto& access : accesses) {
    SCOPED_TRACE(access.name);
    // A null second engine means there is no GPU lane, so the list has one entry.
    mrvd::LaneSet cpu_only(cpu_, nullptr);
    const auto one = access.statuses(cpu_only);
    ASSERT_EQ(one.size(), 1u);
    // The processor lane carries no name; only the GPU lane does.
    EXPECT_FALSE(one[0].lane_name.has_value());

    mrvd::LaneSet both(cpu_, gpu_);
    const auto two = access.statuses(both);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FALSE(two[0].lane_name.has_value());
    EXPECT_EQ(two[1].lane_name, std::optional<std::string>("Test GPU"));
  }
}

TEST_F(Lanes, PauseAndResumeReachEveryEngine) {
  for (const auto& access : accesses) {
    SCOPED_TRACE(access.name);
    mrvd::LaneSet lanes(cpu_, gpu_);
    access.pause(lanes, true);
    // The reason is read from the engines themselves, so a set that merely remembered the request
    // would fail here.
    EXPECT_EQ(mrvd::engine_status(*cpu_).pause_reason, mrvd::PauseReason::ByRequest);
    EXPECT_EQ(mrvd::engine_status(*gpu_).pause_reason, mrvd::PauseReason::ByRequest);
    for (const auto& s : access.statuses(lanes)) EXPECT_EQ(s.pause_reason, mrvd::PauseReason::ByRequest);
    // Both passes of the loop use the same engines, so this resume also gives the second pass
    // unpaused ones.
    access.pause(lanes, false);
    EXPECT_EQ(mrvd::engine_status(*cpu_).pause_reason, std::nullopt);
    EXPECT_EQ(mrvd::engine_status(*gpu_).pause_reason, std::nullopt);
  }
}

TEST_F(Lanes, ReleasingTheSetReleasesItsHoldOnTheEngines) {
  {
    auto lanes = std::make_shared<mrvd::LaneSet>(cpu_, gpu_);
    std::shared_ptr<mrvd::LaneControl> control = lanes;
    // The interface pointer is now the set's only owner. Each count of 2 is the fixture's pointer
    // plus the one in the set.
    lanes.reset();
    EXPECT_EQ(cpu_.use_count(), 2);
    EXPECT_EQ(gpu_.use_count(), 2);
  }
  // Leaving the block destroyed the last owner, and with it the set. A count of 1 leaves just the
  // fixture's pointer.
  EXPECT_EQ(cpu_.use_count(), 1);
  EXPECT_EQ(gpu_.use_count(), 1);
}

}  // namespace

#pragma once

// The narrow view of the mining lanes that the status API works through.

#include <memory>
#include <vector>

#include "mrvd/miner/engine.hpp"

namespace mrvd {

// Reads and pauses the lanes. Called from the API thread only; the server
// holds it shared, and releasing the last holder releases the implementation.
class LaneControl {
 public:
  virtual ~LaneControl() = default;
  // Fresh snapshots: the processor lane first, then the GPU lane when there
  // is one. Never empty.
  [[nodiscard]] virtual std::vector<EngineStatus> lane_statuses() = 0;
  // Asks every lane to pause (true) or resume (false).
  virtual void set_paused_by_request(bool paused) = 0;
};

// The one implementation: shared holds on the processor engine and the
// optional GPU engine (null when there is none).
class LaneSet final : public LaneControl {
 public:
  LaneSet(std::shared_ptr<MiningEngine> cpu, std::shared_ptr<MiningEngine> gpu);

  [[nodiscard]] std::vector<EngineStatus> lane_statuses() override;
  void set_paused_by_request(bool paused) override;

 private:
  friend std::vector<EngineStatus> lane_set_statuses(LaneSet& lanes);
  friend void set_lanes_paused_by_request(LaneSet& lanes, bool paused);

  std::shared_ptr<MiningEngine> cpu_;
  std::shared_ptr<MiningEngine> gpu_;
};

// engine_status of the processor engine, then of the GPU engine when present.
[[nodiscard]] std::vector<EngineStatus> collect_engine_statuses(MiningEngine& cpu, MiningEngine* gpu);

// LaneSet's two operations, also callable without going through LaneControl.
[[nodiscard]] std::vector<EngineStatus> lane_set_statuses(LaneSet& lanes);
void set_lanes_paused_by_request(LaneSet& lanes, bool paused);

}  // namespace mrvd

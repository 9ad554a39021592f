/*
 * Reads and pauses the miner's engines as one set. The LaneSet methods forward to free functions
 * that work on its two engine pointers: cpu_ is dereferenced unchecked and must be set, while gpu_
 * may be null.
 */
#include "mrvd/app/api_lanes.hpp"

#include <utility>

namespace mrvd {

LaneSet::LaneSet(std::shared_ptr<MiningEngine> cpu, std::shared_ptr<MiningEngine> gpu)
    : cpu_(std::move(cpu)), gpu_(std::move(gpu)) {}

std::vector<EngineStatus> LaneSet::lane_statuses() {
  return lane_set_statuses(*this);
}

void LaneSet::set_paused_by_request(bool paused) {
  set_lanes_paused_by_request(*this, paused);
}

std::vector<EngineStatus> lane_set_statuses(LaneSet& lanes) {
  return collect_engine_statuses(*lanes.cpu_, lanes.gpu_.get());
}

void set_lanes_paused_by_request(LaneSet& lanes, bool paused) {
  engine_set_paused(*lanes.cpu_, paused);
  if (lanes.gpu_) engine_set_paused(*lanes.gpu_, paused);
}

std::vector<EngineStatus> collect_engine_statuses(MiningEngine& cpu, MiningEngine* gpu) {
  std::vector<EngineStatus> statuses;
  statuses.reserve(gpu != nullptr ? 2 : 1);
  // The processor comes first because summary_json takes its top-level figures from the first
  // entry.
  statuses.push_back(engine_status(cpu));
  if (gpu != nullptr) statuses.push_back(engine_status(*gpu));
  return statuses;
}

}  // namespace mrvd

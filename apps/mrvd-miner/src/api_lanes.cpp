#include "mrvd/app/api_lanes.hpp"

#include <utility>

namespace mrvd {

LaneSet::LaneSet(std::shared_ptr<MiningEngine> cpu, std::shared_ptr<MiningEngine> gpu)
    : cpu_(std::move(cpu)), gpu_(std::move(gpu)) {}

std::vector<EngineStatus> LaneSet::lane_statuses() {
  return collect_engine_statuses(*cpu_, gpu_.get());
}

void LaneSet::set_paused_by_request(bool paused) {
  engine_set_paused(*cpu_, paused);
  if (gpu_) engine_set_paused(*gpu_, paused);
}

std::vector<EngineStatus> collect_engine_statuses(MiningEngine& cpu, MiningEngine* gpu) {
  std::vector<EngineStatus> statuses;
  statuses.reserve(gpu != nullptr ? 2 : 1);
  statuses.push_back(engine_status(cpu));
  if (gpu != nullptr) statuses.push_back(engine_status(*gpu));
  return statuses;
}

}  // namespace mrvd

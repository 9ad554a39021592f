#pragma once

#include <string>
#include <vector>

#include "mrvd/app/cli.hpp"
#include "mrvd/app/solo_gpu.hpp"
#include "mrvd/app/subcommands.hpp"

namespace mrvd {

// The solo run: merge and check the settings, check the node, print the
// banner, watch for console events, start the engines, print status every
// 10 s until the first console event, then stop in order and print the final
// line. `raw_args` is the process's argument list. A second console event
// ends the process at once with exit code 130.
[[nodiscard]] CommandOutcome run_solo(SoloArgs args, const std::vector<std::string>& raw_args);
// The same with the GPU lane (when the arguments give a GPU number) opened by
// `open_lane`.
[[nodiscard]] CommandOutcome run_solo(SoloArgs args, const std::vector<std::string>& raw_args,
                                      const GpuLaneOpener& open_lane);

}  // namespace mrvd

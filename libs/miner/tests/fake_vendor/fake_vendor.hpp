#pragma once

// Scripts and records of the fake vendor libraries that the temperature tests
// load in place of NVIDIA's and AMD's. Tests reach them through the exported
// `fake_nvml_state` and `fake_adl_state`, which give one process-wide record
// each; `reset` brings back the defaults below.

#include <array>
#include <cstddef>
#include <cstdint>

namespace fake_vendor {

struct NvmlState {
  // Script.
  int init_result = 0;
  int handle_result = 0;
  int temperature_result = 0;
  unsigned int celsius = 64;
  // Record.
  int init_calls = 0;
  int handle_calls = 0;
  int temperature_calls = 0;
  std::array<char, 64> last_bus_id{};
  int last_sensor = -1;
  bool handle_passed_back = false;  // the temperature call got the handle the lookup gave

  void reset() { *this = NvmlState{}; }
};

struct AdlAdapter {
  std::int32_t index = 0;
  std::int32_t bus = 0;
  // Performance-log entries 8 (edge) and 27 (hot spot): supported flag, value.
  std::int32_t edge_supported = 1;
  std::int32_t edge = 0;
  std::int32_t hotspot_supported = 1;
  std::int32_t hotspot = 0;
};

inline constexpr std::size_t max_adapters = 300;

struct AdlState {
  // Script.
  int create_result = 0;
  int count_result = 0;
  int info_result = 0;
  int query_result = 0;
  int count = -1;  // below 0: the number of scripted adapters
  int adapter_count = 0;
  std::array<AdlAdapter, max_adapters> adapters{};
  // Record.
  int create_calls = 0;
  int last_connected_only = -1;
  bool callback_gave_zeroed_memory = false;
  int count_calls = 0;
  int info_calls = 0;
  int last_info_size = -1;
  bool info_records_zeroed = false;
  int query_calls = 0;
  int last_query_adapter = -1;
  std::int32_t last_query_size_field = -1;
  bool query_record_zeroed = false;  // all zero but the size field
  bool context_passed_back = true;   // every later call got the context that create gave

  void reset() { *this = AdlState{}; }
};

}  // namespace fake_vendor

extern "C" {
fake_vendor::NvmlState* fake_nvml_state();
fake_vendor::AdlState* fake_adl_state();
}

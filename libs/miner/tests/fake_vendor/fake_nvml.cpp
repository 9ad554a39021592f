// A stand-in for NVIDIA's management library: the entry points the miner
// reads temperatures through, scripted and recorded through `fake_nvml_state`.
// Builds with FAKE_WITHOUT_SETUP leave out nvmlInit_v2; builds with
// FAKE_WITHOUT_READINGS leave out nvmlDeviceGetTemperature.
#include <algorithm>
#include <cstring>

#include "fake_vendor.hpp"

#define FAKE_EXPORT __attribute__((visibility("default")))

namespace {

fake_vendor::NvmlState state;
int device_token = 0;

}  // namespace

extern "C" {

FAKE_EXPORT fake_vendor::NvmlState* fake_nvml_state() {
  return &state;
}

#ifndef FAKE_WITHOUT_SETUP
FAKE_EXPORT int nvmlInit_v2() {
  ++state.init_calls;
  return state.init_result;
}
#endif

FAKE_EXPORT int nvmlDeviceGetHandleByPciBusId_v2(const char* bus_id, void** device) {
  ++state.handle_calls;
  state.last_bus_id.fill('\0');
  std::strncpy(state.last_bus_id.data(), bus_id, state.last_bus_id.size() - 1);
  if (state.handle_result != 0) {
    return state.handle_result;
  }
  *device = &device_token;
  return 0;
}

#ifndef FAKE_WITHOUT_READINGS
FAKE_EXPORT int nvmlDeviceGetTemperature(void* device, int sensor, unsigned int* celsius) {
  ++state.temperature_calls;
  state.last_sensor = sensor;
  state.handle_passed_back = device == &device_token;
  if (state.temperature_result != 0) {
    return state.temperature_result;
  }
  *celsius = state.celsius;
  return 0;
}
#endif

}  // extern "C"

// ctest-labels: tsan posix
// First readings of both kinds raced on one reader: each library is loaded
// and set up once, and every reader sees the same result.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "fake_vendor.hpp"
#include "mrvd/miner/gpu_temperature.hpp"

namespace fs = std::filesystem;

namespace {

// Calls the library's exported function named by entry and returns what its pointer refers to, so
// the reference is only good while the library stays loaded.
template <typename State>
State& state_of(void* handle, const char* entry) {
  return *reinterpret_cast<State* (*)()>(dlsym(handle, entry))();
}

TEST(GpuTemperatureRace, RacingFirstReadersShareOneLoadOfEachLibrary) {
  const fs::path folder = fs::path(MRVD_FAKE_VENDOR_DIR) / "full";
  // Opening the same file twice yields one loaded object, so the state read here is the one the
  // reader's calls change.
  void* nvml_handle = dlopen((folder / "libnvidia-ml.so.1").c_str(), RTLD_NOW);
  void* adl_handle = dlopen((folder / "libatiadlxx.so").c_str(), RTLD_NOW);
  ASSERT_NE(nvml_handle, nullptr);
  ASSERT_NE(adl_handle, nullptr);
  auto& nvml = state_of<fake_vendor::NvmlState>(nvml_handle, "fake_nvml_state");
  auto& adl = state_of<fake_vendor::AdlState>(adl_handle, "fake_adl_state");
  nvml.reset();
  adl.reset();
  nvml.celsius = 61;
  adl.adapter_count = 1;
  // The bus matches the 9 passed to the AMD reads while the index is 2, so a mix-up of the two
  // would show.
  adl.adapters[0] = {.index = 2, .bus = 9, .edge = 52};

  mrvd::GpuTemperatureReader reader({.system = {folder}, .nvml_fallback = folder});
  constexpr int readers = 8;
  // Sized before the threads start: each writes only its own element and nothing reallocates.
  std::vector<std::optional<float>> readings(readers);
  {
    // Declared before the threads, so it outlives them; leaving the block joins them all before
    // the results are checked.
    std::latch go(readers);
    std::vector<std::jthread> threads;
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        readings[i] = i % 2 == 0 ? reader.read(mrvd::GpuSensor::Kind::Nvidia, 9)
                                 : reader.read(mrvd::GpuSensor::Kind::Amd, 9);
      });
    }
  }
  for (int i = 0; i < readers; ++i) {
    EXPECT_EQ(readings[i], std::optional<float>(i % 2 == 0 ? 61.0F : 52.0F)) << i;
  }
  EXPECT_EQ(nvml.init_calls, 1);
  // Set up once, but queried per reading: 8 readers make 4 calls of each kind.
  EXPECT_EQ(nvml.temperature_calls, readers / 2);
  EXPECT_EQ(adl.create_calls, 1);
  EXPECT_EQ(adl.query_calls, readers / 2);
  dlclose(adl_handle);
  dlclose(nvml_handle);
}

}  // namespace

// ctest-labels: posix
// A GPU without a temperature source loads no vendor library, alone in its
// program so that nothing else has loaded one before.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "mrvd/miner/gpu_temperature.hpp"

namespace fs = std::filesystem;

namespace {

bool loaded(const fs::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);
  return true;
}

TEST(GpuTemperatureNone, LoadsNoLibraryAtAll) {
  const fs::path folder = fs::path(MRVD_FAKE_VENDOR_DIR) / "full";
  const fs::path nvml = folder / "libnvidia-ml.so.1";
  const fs::path adl = folder / "libatiadlxx.so";
  mrvd::GpuTemperatureReader reader({.system = {folder}, .nvml_fallback = folder});
  EXPECT_EQ(reader.read(mrvd::GpuSensor::Kind::None, 0), std::nullopt);
  EXPECT_EQ(reader.read(mrvd::GpuSensor::Kind::None, 7), std::nullopt);
  EXPECT_FALSE(loaded(nvml));
  EXPECT_FALSE(loaded(adl));

  EXPECT_EQ(mrvd::gpu_temperature(mrvd::GpuSensor::Kind::None, 7), std::nullopt);
  EXPECT_FALSE(loaded("libnvidia-ml.so.1"));
  EXPECT_FALSE(loaded("libatiadlxx.so"));

  // The check itself sees a library that a reading does load.
  EXPECT_EQ(reader.read(mrvd::GpuSensor::Kind::Nvidia, 7), std::optional<float>(64.0F));
  EXPECT_TRUE(loaded(nvml));
  EXPECT_FALSE(loaded(adl));
}

}  // namespace

// ctest-labels: posix
// Temperature readings through fake NVIDIA and AMD libraries built beside
// this test (fake_vendor/), each scripted and recording what it was called
// with.
#include "mrvd/miner/gpu_temperature.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_vendor.hpp"

namespace fs = std::filesystem;

namespace {

using Kind = mrvd::GpuSensor::Kind;

const fs::path fake_root = MRVD_FAKE_VENDOR_DIR;
const fs::path missing_folder = fake_root / "no_such_folder";
// The Linux library's AdapterInfo record, which the fake writes.
constexpr int adl_record_size = 1060;

// One fake library held open by the test, so that its record outlives the
// reader's own handle, which a failed set-up closes.
class HeldLibrary {
 public:
  // dlopen counts references, so when the reader opens the same file it shares this copy, globals
  // included. That is how a test can script the fake and read back its record. On failure handle_
  // stays null and ok() reports it.
  HeldLibrary(const fs::path& path, const char* state_entry) : handle_(dlopen(path.c_str(), RTLD_NOW)) {
    if (handle_ != nullptr) {
      // This is the address of a function that returns the state, not of the state itself; state()
      // has to call it.
      state_ = dlsym(handle_, state_entry);
    }
  }
  // A copy would hold the same handle and dlclose it a second time.
  HeldLibrary(const HeldLibrary&) = delete;
  HeldLibrary& operator=(const HeldLibrary&) = delete;
  ~HeldLibrary() {
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }

  // The caller must name the type that the entry point really returns, because the cast checks
  // nothing. It must also have seen ok() return true, or the call goes through a null pointer.
  template <typename State>
  State& state() const {
    return *reinterpret_cast<State* (*)()>(state_)();
  }
  // This covers a failed dlopen as well, since the symbol is only looked up on an open handle.
  [[nodiscard]] bool ok() const { return state_ != nullptr; }

 private:
  void* handle_;
  void* state_ = nullptr;
};

class FakeVendors : public ::testing::Test {
 protected:
  // The counters and scripted results live in the libraries, not in the fixture, so they are reset
  // before each test in case a library stayed loaded from an earlier one. ok() is asserted first
  // because state() would otherwise call through null; a fatal failure here also keeps the test
  // body from running.
  void SetUp() override {
    for (const auto* library : {&nvml_, &nvml_driver_, &nvml_no_setup_, &nvml_no_readings_}) {
      ASSERT_TRUE(library->ok());
      library->state<fake_vendor::NvmlState>().reset();
    }
    for (const auto* library : {&adl_, &adl_no_setup_, &adl_no_readings_}) {
      ASSERT_TRUE(library->ok());
      library->state<fake_vendor::AdlState>().reset();
    }
  }

  // The missing folder comes first, so the search has to get past a folder without the library
  // before it reaches the variant. The fallback points at a working NVML, so a wrong fall back to
  // it shows up in nvml_driver().init_calls.
  static mrvd::GpuLibraryFolders in(const std::string& variant) {
    return {.system = {missing_folder, fake_root / variant}, .nvml_fallback = fake_root / "driver"};
  }

  // The accessors return references into the loaded library, so a test can change the script
  // between two readings and see the counters as they stand.
  fake_vendor::NvmlState& nvml() { return nvml_.state<fake_vendor::NvmlState>(); }
  fake_vendor::NvmlState& nvml_driver() { return nvml_driver_.state<fake_vendor::NvmlState>(); }
  fake_vendor::NvmlState& nvml_no_setup() { return nvml_no_setup_.state<fake_vendor::NvmlState>(); }
  fake_vendor::NvmlState& nvml_no_readings() { return nvml_no_readings_.state<fake_vendor::NvmlState>(); }
  fake_vendor::AdlState& adl() { return adl_.state<fake_vendor::AdlState>(); }
  fake_vendor::AdlState& adl_no_setup() { return adl_no_setup_.state<fake_vendor::AdlState>(); }
  fake_vendor::AdlState& adl_no_readings() { return adl_no_readings_.state<fake_vendor::AdlState>(); }

  // Scripts the fake ADL with these adapters, in record order.
  static void script_adapters(fake_vendor::AdlState& state,
                              const std::vector<fake_vendor::AdlAdapter>& adapters) {
    state.adapter_count = static_cast<int>(adapters.size());
    // std::copy does not check bounds: the state's adapter array must have room for the whole
    // list, and the longest one here has 300 entries.
    std::copy(adapters.begin(), adapters.end(), state.adapters.begin());
  }

 private:
  // Readers are locals of the test bodies, so they are destroyed before these handles close.
  HeldLibrary nvml_{fake_root / "full" / "libnvidia-ml.so.1", "fake_nvml_state"};
  HeldLibrary nvml_driver_{fake_root / "driver" / "libnvidia-ml.so.1", "fake_nvml_state"};
  HeldLibrary nvml_no_setup_{fake_root / "no_setup" / "libnvidia-ml.so.1", "fake_nvml_state"};
  HeldLibrary nvml_no_readings_{fake_root / "no_readings" / "libnvidia-ml.so.1", "fake_nvml_state"};
  HeldLibrary adl_{fake_root / "full" / "libatiadlxx.so", "fake_adl_state"};
  HeldLibrary adl_no_setup_{fake_root / "no_setup" / "libatiadlxx.so", "fake_adl_state"};
  HeldLibrary adl_no_readings_{fake_root / "no_readings" / "libatiadlxx.so", "fake_adl_state"};
};

TEST(NvmlBusId, BusInUpperCaseHexWithAtLeastTwoDigits) {
  EXPECT_EQ(mrvd::nvml_pci_bus_id(0), "00000000:00:00.0");
  EXPECT_EQ(mrvd::nvml_pci_bus_id(10), "00000000:0A:00.0");
  EXPECT_EQ(mrvd::nvml_pci_bus_id(255), "00000000:FF:00.0");
  // Two digits is a minimum width, not a limit: 256 becomes 100 in hex and keeps all three digits.
  EXPECT_EQ(mrvd::nvml_pci_bus_id(256), "00000000:100:00.0");
}

TEST(AdlAllocCallback, GivesZeroFilledMemoryOfAtLeastOneByte) {
  for (const int count : {-7, 0, 1, 4096}) {
    auto* block = static_cast<unsigned char*>(mrvd::adl_alloc_callback(count));
    ASSERT_NE(block, nullptr) << count;
    // Counts below one still have to yield a readable byte, so -7 and 0 are checked over one byte
    // and 4096 over all of its bytes.
    const std::size_t size = count > 1 ? static_cast<std::size_t>(count) : 1;
    EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char b) { return b == 0; })) << count;
    // The block is released with std::free, so the callback has to allocate with malloc or calloc,
    // not with new.
    std::free(block);
  }
}

TEST_F(FakeVendors, NvidiaReadingFindsTheGpuByItsBusIdTextAndReadsTheDie) {
  mrvd::GpuTemperatureReader reader(in("full"));
  nvml().celsius = 67;
  EXPECT_EQ(reader.read(Kind::Nvidia, 10), std::optional<float>(67.0F));
  EXPECT_EQ(std::string(nvml().last_bus_id.data()), "00000000:0A:00.0");
  // Sensor 0 is NVML's number for the GPU die.
  EXPECT_EQ(nvml().last_sensor, 0);
  EXPECT_TRUE(nvml().handle_passed_back);

  nvml().celsius = 71;
  EXPECT_EQ(reader.read(Kind::Nvidia, 256), std::optional<float>(71.0F));
  EXPECT_EQ(std::string(nvml().last_bus_id.data()), "00000000:100:00.0");
  // Two readings share one initialisation, while the temperature is asked for anew each time.
  EXPECT_EQ(nvml().init_calls, 1);
  EXPECT_EQ(nvml().temperature_calls, 2);
  // The AMD library is not touched by NVIDIA readings.
  EXPECT_EQ(adl().create_calls, 0);
}

TEST_F(FakeVendors, NvidiaLookupOrReadingFailureGivesNoneForThatReadingOnly) {
  mrvd::GpuTemperatureReader reader(in("full"));
  nvml().handle_result = 13;
  EXPECT_EQ(reader.read(Kind::Nvidia, 1), std::nullopt);
  // When the handle lookup fails, the temperature call is not made, as there is no valid handle to
  // pass.
  EXPECT_EQ(nvml().temperature_calls, 0);
  nvml().handle_result = 0;
  nvml().temperature_result = 2;
  EXPECT_EQ(reader.read(Kind::Nvidia, 1), std::nullopt);
  nvml().temperature_result = 0;
  // The same reader recovers once the fake answers zero again, and still has only one init call.
  // The 64 is what the fake reports when a test sets no temperature.
  EXPECT_EQ(reader.read(Kind::Nvidia, 1), std::optional<float>(64.0F));
  EXPECT_EQ(nvml().init_calls, 1);
}

TEST_F(FakeVendors, NvmlStartFailingIsFinalForTheReader) {
  mrvd::GpuTemperatureReader reader(in("full"));
  // Setting this after the reader is built still takes effect, because the library is started by
  // the first reading and not by the constructor.
  nvml().init_result = 1;
  EXPECT_EQ(reader.read(Kind::Nvidia, 1), std::nullopt);
  // The fake would now succeed, so the empty readings that follow can only come from the reader
  // remembering its failed start.
  nvml().init_result = 0;
  EXPECT_EQ(reader.read(Kind::Nvidia, 1), std::nullopt);
  EXPECT_EQ(reader.read(Kind::Nvidia, 2), std::nullopt);
  EXPECT_FALSE(reader.load_nvml_once());
  EXPECT_EQ(nvml().init_calls, 1);
  EXPECT_EQ(nvml().handle_calls, 0);
  // Nor is the driver folder's copy tried in its place.
  EXPECT_EQ(nvml_driver().init_calls, 0);
}

TEST_F(FakeVendors, NvmlComesFromTheDriverFolderOnlyWhenNoSystemFolderHoldsIt) {
  nvml().celsius = 40;
  nvml_driver().celsius = 50;
  {
    // Neither system folder holds the library, so the reading of 50 rather than 40 shows that the
    // driver folder's copy answered.
    mrvd::GpuTemperatureReader reader(
        {.system = {missing_folder, fake_root / "no_such_either"}, .nvml_fallback = fake_root / "driver"});
    EXPECT_EQ(reader.read(Kind::Nvidia, 3), std::optional<float>(50.0F));
    EXPECT_EQ(nvml_driver().init_calls, 1);
  }
  {
    mrvd::GpuTemperatureReader reader(in("full"));
    EXPECT_EQ(reader.read(Kind::Nvidia, 3), std::optional<float>(40.0F));
    EXPECT_EQ(nvml().init_calls, 1);
    // Still 1 from the block above, since the state is not reset between blocks: the second reader
    // left the driver copy alone.
    EXPECT_EQ(nvml_driver().init_calls, 1);
  }
  {
    mrvd::GpuTemperatureReader reader({.system = {missing_folder}, .nvml_fallback = missing_folder});
    EXPECT_EQ(reader.read(Kind::Nvidia, 3), std::nullopt);
  }
}

TEST_F(FakeVendors, MissingEntryPointsGiveNone) {
  {
    // Without nvmlInit_v2 the library is unusable; nothing else is called.
    mrvd::GpuTemperatureReader reader(in("no_setup"));
    EXPECT_EQ(reader.read(Kind::Nvidia, 1), std::nullopt);
    EXPECT_FALSE(reader.load_nvml_once());
    EXPECT_EQ(nvml_no_setup().handle_calls, 0);
    // Without ADL2_Adapter_AdapterInfo_Get likewise, after the two calls before it.
    script_adapters(adl_no_setup(), {{.index = 0, .bus = 1, .edge = 60}});
    EXPECT_EQ(reader.read(Kind::Amd, 1), std::nullopt);
    EXPECT_FALSE(reader.load_adl_once());
    // Creating the context and counting adapters both ran before the missing entry point stopped
    // the set-up.
    EXPECT_EQ(adl_no_setup().create_calls, 1);
    EXPECT_EQ(adl_no_setup().count_calls, 1);
    EXPECT_EQ(adl_no_setup().query_calls, 0);
    // The driver folder is not a second chance for a library that was found.
    EXPECT_EQ(nvml_driver().init_calls, 0);
  }
  {
    // Set up, but without the reading entry points: each reading gives none.
    mrvd::GpuTemperatureReader reader(in("no_readings"));
    EXPECT_EQ(reader.read(Kind::Nvidia, 1), std::nullopt);
    EXPECT_TRUE(reader.load_nvml_once());
    EXPECT_EQ(nvml_no_readings().init_calls, 1);
    // The handle lookup is present and was called; the reading fails only after it.
    // load_nvml_once() therefore still reports success.
    EXPECT_EQ(nvml_no_readings().handle_calls, 1);
    script_adapters(adl_no_readings(), {{.index = 0, .bus = 1, .edge = 60}});
    EXPECT_EQ(reader.read(Kind::Amd, 1), std::nullopt);
    EXPECT_TRUE(reader.load_adl_once());
    EXPECT_EQ(adl_no_readings().info_calls, 1);
  }
}

TEST_F(FakeVendors, AmdReadingSetsUpAdlAsItsHeaderAsks) {
  script_adapters(adl(), {{.index = 3, .bus = 7, .edge = 60}, {.index = 5, .bus = 9, .edge = 62}});
  mrvd::GpuTemperatureReader reader(in("full"));
  EXPECT_EQ(reader.read(Kind::Amd, 7), std::optional<float>(60.0F));
  EXPECT_EQ(adl().create_calls, 1);
  EXPECT_EQ(adl().last_connected_only, 1);
  EXPECT_TRUE(adl().callback_gave_zeroed_memory);
  EXPECT_EQ(adl().last_info_size, 2 * adl_record_size);
  EXPECT_TRUE(adl().info_records_zeroed);
  EXPECT_EQ(adl().last_query_adapter, 3);
  EXPECT_EQ(adl().last_query_size_field, 2052);
  EXPECT_TRUE(adl().query_record_zeroed);
  EXPECT_TRUE(adl().context_passed_back);

  // The second record is read at the library's own record size.
  EXPECT_EQ(reader.read(Kind::Amd, 9), std::optional<float>(62.0F));
  EXPECT_EQ(adl().last_query_adapter, 5);
  EXPECT_EQ(reader.read(Kind::Amd, 7), std::optional<float>(60.0F));
  EXPECT_EQ(adl().create_calls, 1);
  EXPECT_EQ(adl().info_calls, 1);
  EXPECT_EQ(adl().query_calls, 3);
  EXPECT_EQ(nvml().init_calls, 0);
}

TEST_F(FakeVendors, AmdTakesTheEdgeSensorThenTheHotSpot) {
  struct Row {
    std::int32_t edge_supported;
    std::int32_t edge;
    std::int32_t hotspot_supported;
    std::int32_t hotspot;
    std::optional<float> expected;
  };
  // A sensor counts only when it is supported and its value is above zero. Edge 58 wins over hot
  // spot 71, and even edge 1 does; edge 0, edge -4 or an unsupported edge gives way to 71. With
  // neither usable there is no reading.
  const Row rows[] = {
      {.edge_supported = 1, .edge = 0, .hotspot_supported = 1, .hotspot = 71, .expected = 71.0F},
      {.edge_supported = 1, .edge = 58, .hotspot_supported = 1, .hotspot = 71, .expected = 58.0F},
      {.edge_supported = 1, .edge = 1, .hotspot_supported = 1, .hotspot = 71, .expected = 1.0F},
      {.edge_supported = 0, .edge = 58, .hotspot_supported = 1, .hotspot = 71, .expected = 71.0F},
      {.edge_supported = 1, .edge = -4, .hotspot_supported = 1, .hotspot = 71, .expected = 71.0F},
      {.edge_supported = 1, .edge = 0, .hotspot_supported = 0, .hotspot = 71, .expected = std::nullopt},
      {.edge_supported = 1, .edge = 0, .hotspot_supported = 1, .hotspot = 0, .expected = std::nullopt},
      {.edge_supported = 0, .edge = 58, .hotspot_supported = 0, .hotspot = 71, .expected = std::nullopt},
  };
  script_adapters(adl(), {{.index = 0, .bus = 4}});
  mrvd::GpuTemperatureReader reader(in("full"));
  for (const Row& row : rows) {
    // The script is changed in place under one reader, which works because only the bus map is
    // kept between readings.
    adl().adapters[0].edge_supported = row.edge_supported;
    adl().adapters[0].edge = row.edge;
    adl().adapters[0].hotspot_supported = row.hotspot_supported;
    adl().adapters[0].hotspot = row.hotspot;
    EXPECT_EQ(reader.read(Kind::Amd, 4), row.expected)
        << "edge " << row.edge_supported << "/" << row.edge << ", hot spot " << row.hotspot_supported << "/"
        << row.hotspot;
  }
}

TEST_F(FakeVendors, AmdBusMapKeepsTheFirstAdapterOfEachBus) {
  script_adapters(adl(), {
                             {.index = 4, .bus = 2, .edge = 40},
                             {.index = 9, .bus = 2, .edge = 90},
                             {.index = 1, .bus = 5, .edge = 55},
                             {.index = 6, .bus = -1, .edge = 66},
                             {.index = 8, .bus = 0, .edge = 33},
                         });
  mrvd::GpuTemperatureReader reader(in("full"));
  EXPECT_EQ(reader.read(Kind::Amd, 2), std::optional<float>(40.0F));
  EXPECT_EQ(adl().last_query_adapter, 4);
  EXPECT_EQ(reader.read(Kind::Amd, 5), std::optional<float>(55.0F));
  EXPECT_EQ(adl().last_query_adapter, 1);
  EXPECT_EQ(reader.read(Kind::Amd, 0), std::optional<float>(33.0F));
  EXPECT_EQ(adl().last_query_adapter, 8);
  // A bus no adapter is on, and the negative bus's bit pattern, are not queried.
  EXPECT_EQ(reader.read(Kind::Amd, 3), std::nullopt);
  EXPECT_EQ(reader.read(Kind::Amd, 0xFFFFFFFFU), std::nullopt);
  EXPECT_EQ(adl().query_calls, 3);
}

TEST_F(FakeVendors, AmdQueryFailureGivesNoneForThatReadingOnly) {
  script_adapters(adl(), {{.index = 0, .bus = 1, .edge = 60}});
  mrvd::GpuTemperatureReader reader(in("full"));
  adl().query_result = -1;
  EXPECT_EQ(reader.read(Kind::Amd, 1), std::nullopt);
  adl().query_result = 0;
  EXPECT_EQ(reader.read(Kind::Amd, 1), std::optional<float>(60.0F));
}

TEST_F(FakeVendors, AdlSetUpFailuresAreFinalForTheReader) {
  struct Row {
    const char* what;
    int create_result = 0;
    int count_result = 0;
    // Rows that test something else leave this at -1; only the row without adapters sets it to 0.
    int count = -1;
    int info_result = 0;
  };
  const Row rows[] = {
      {.what = "context creation fails", .create_result = -1},
      {.what = "adapter count fails", .count_result = -3},
      {.what = "no adapters", .count = 0},
      {.what = "adapter information fails", .info_result = -1},
  };
  for (const Row& row : rows) {
    adl().reset();
    script_adapters(adl(), {{.index = 0, .bus = 1, .edge = 60}});
    adl().create_result = row.create_result;
    adl().count_result = row.count_result;
    adl().count = row.count;
    adl().info_result = row.info_result;
    // Each row needs a new reader, because a failed set-up is final for the one that saw it.
    mrvd::GpuTemperatureReader reader(in("full"));
    EXPECT_EQ(reader.read(Kind::Amd, 1), std::nullopt) << row.what;
    // The reset removes the scripted failure and clears the counters, so create_calls staying at 0
    // proves that the second reading did not try the set-up again.
    adl().reset();
    script_adapters(adl(), {{.index = 0, .bus = 1, .edge = 60}});
    EXPECT_EQ(reader.read(Kind::Amd, 1), std::nullopt) << row.what;
    EXPECT_EQ(adl().create_calls, 0) << row.what;
    EXPECT_EQ(adl().query_calls, 0) << row.what;
  }
}

TEST_F(FakeVendors, AdlReadsAtMost256Adapters) {
  std::vector<fake_vendor::AdlAdapter> adapters;
  for (std::int32_t i = 0; i < 300; ++i) {
    adapters.push_back({.index = i, .bus = i, .edge = 30 + i % 50});
  }
  script_adapters(adl(), adapters);
  mrvd::GpuTemperatureReader reader(in("full"));
  EXPECT_EQ(reader.read(Kind::Amd, 255), std::optional<float>(30.0F + 255 % 50));
  EXPECT_EQ(adl().last_info_size, 256 * adl_record_size);
  EXPECT_EQ(reader.read(Kind::Amd, 256), std::nullopt);
}

}  // namespace

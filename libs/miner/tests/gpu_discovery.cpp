/*
 * Tests GPU listing and vendor classification against a scripted OpenCL runtime held in memory. A
 * test fills the fixture's fake_ with platforms and devices, and the three fake entry points
 * answer from it through the global runtime pointer, since plain C function pointers carry no
 * state. Handles are encoded indexes instead of real objects, so a query finds its device by
 * arithmetic. The fakes also log the device types and information queries they receive, which lets
 * tests check call order as well as results. The text cleaning and the library guard are tested
 * without the fixture.
 */
#include "mrvd/miner/gpu_discovery.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using mrvd::GpuDevice;
using mrvd::GpuSensor;

// Tests fill this by position, so reordering the fields changes what every brace list means. An
// empty optional makes the matching query answer CL_INVALID_VALUE.
struct FakeDevice {
  std::optional<std::string> vendor;  // none: the query fails
  std::optional<std::string> name;
  std::optional<std::uint64_t> memory;
  // Kept as raw bytes so that a test fixes the exact layout which the listing has to read.
  std::optional<std::array<unsigned char, 24>> amd_topology;
  std::optional<cl_uint> nvidia_bus;
};

// Also filled by position. The two statuses differ in when they strike: device_status fails
// counting and listing alike, while fill_status lets the count succeed and fails only the call
// that passes an output array.
struct FakePlatform {
  cl_int device_status = CL_SUCCESS;  // of the GPU device query
  std::vector<FakeDevice> devices;
  // Of the device query once it is asked to fill in the IDs, as when the
  // devices went away between counting and listing them.
  cl_int fill_status = CL_SUCCESS;
};

// The runtime that the fake entry points below answer from.
struct FakeRuntime {
  cl_int platform_status = CL_SUCCESS;
  std::vector<FakePlatform> platforms;
  std::vector<cl_device_type> device_types;  // every device query's type, in call order
  // Every information query as (device, what), in call order.
  std::vector<std::pair<cl_device_id, cl_device_info>> info_queries;
};

// Set in the fixture's SetUp and cleared in TearDown. The fakes dereference it unchecked, so they
// may run only while a GpuDiscovery test does.
FakeRuntime* runtime = nullptr;

// Fake handles: platform p is p + 1, device d of platform p is (p + 1) << 16 | (d + 1).
cl_platform_id platform_id(std::size_t p) {
  // The added one keeps platform 0 from becoming a null handle.
  return reinterpret_cast<cl_platform_id>(p + 1);
}
std::size_t platform_index(cl_platform_id id) {
  return reinterpret_cast<std::uintptr_t>(id) - 1;
}
cl_device_id device_id(std::size_t p, std::size_t d) {
  // Both halves count from one, so device 0 of platform 0 is 0x10001. The device has 16 bits,
  // which leaves room for 65,535 devices per platform before the halves would overlap.
  return reinterpret_cast<cl_device_id>(((p + 1) << 16) | (d + 1));
}
const FakeDevice& device_of(cl_device_id id) {
  const auto raw = reinterpret_cast<std::uintptr_t>(id);
  // at() checks both indexes, so a handle that device_id did not make for an existing device
  // throws instead of reading a wrong entry.
  return runtime->platforms.at((raw >> 16) - 1).devices.at((raw & 0xFFFF) - 1);
}

cl_int CL_API_CALL fake_platform_ids(cl_uint n, cl_platform_id* out, cl_uint* count) {
  if (runtime->platform_status != CL_SUCCESS) {
    return runtime->platform_status;
  }
  // The count is the full number of platforms whatever n is, so a call with n of 0 can size the
  // list for a second call.
  if (count != nullptr) {
    *count = static_cast<cl_uint>(runtime->platforms.size());
  }
  for (cl_uint i = 0; i < n && i < runtime->platforms.size(); ++i) {
    out[i] = platform_id(i);
  }
  return CL_SUCCESS;
}

cl_int CL_API_CALL fake_device_ids(cl_platform_id platform, cl_device_type type, cl_uint n, cl_device_id* out,
                                   cl_uint* count) {
  // Logged before any status is looked at, so counting calls, listing calls and failing calls each
  // leave an entry.
  runtime->device_types.push_back(type);
  const std::size_t p = platform_index(platform);
  const FakePlatform& fake = runtime->platforms.at(p);
  if (fake.device_status != CL_SUCCESS) {
    return fake.device_status;
  }
  // A null out marks the counting call, which gets past this check and reports the devices that
  // the listing call then fails to give.
  if (out != nullptr && fake.fill_status != CL_SUCCESS) {
    return fake.fill_status;
  }
  if (count != nullptr) {
    *count = static_cast<cl_uint>(fake.devices.size());
  }
  for (cl_uint i = 0; i < n && i < fake.devices.size(); ++i) {
    out[i] = device_id(p, i);
  }
  return CL_SUCCESS;
}

// Follows OpenCL's size protocol for information queries: the full size is reported whenever
// size_out is given, even if the buffer turns out too small. Asking with 4 bytes for an 8-byte
// value sets size_out to 8, writes nothing to out and returns CL_INVALID_VALUE. A larger buffer is
// accepted and only its first size bytes are written.
cl_int answer(const void* data, std::size_t size, std::size_t asked, void* out, std::size_t* size_out) {
  if (size_out != nullptr) {
    *size_out = size;
  }
  if (out != nullptr) {
    if (asked < size) {
      return CL_INVALID_VALUE;
    }
    std::memcpy(out, data, size);
  }
  return CL_SUCCESS;
}

cl_int CL_API_CALL fake_device_info(cl_device_id id, cl_device_info param, std::size_t asked, void* out,
                                    std::size_t* size_out) {
  // Recorded before the lookup, so a query that fails is still visible to the order test.
  runtime->info_queries.emplace_back(id, param);
  const FakeDevice& device = device_of(id);
  const auto text = [&](const std::optional<std::string>& value) {
    if (!value) {
      return CL_INVALID_VALUE;
    }
    // The terminating NUL is part of an OpenCL text, so "gfx1100" is answered as 8 bytes and the
    // listing has to drop the last one.
    return answer(value->c_str(), value->size() + 1, asked, out, size_out);
  };
  switch (param) {
    case CL_DEVICE_VENDOR:
      return text(device.vendor);
    case CL_DEVICE_NAME:
      return text(device.name);
    case CL_DEVICE_GLOBAL_MEM_SIZE:
      if (!device.memory) {
        return CL_INVALID_VALUE;
      }
      return answer(&*device.memory, sizeof(cl_ulong), asked, out, size_out);
    case mrvd::cl_device_topology_amd:
      if (!device.amd_topology) {
        return CL_INVALID_VALUE;
      }
      return answer(device.amd_topology->data(), 24, asked, out, size_out);
    case mrvd::cl_device_pci_bus_id_nv:
      if (!device.nvidia_bus) {
        return CL_INVALID_VALUE;
      }
      return answer(&*device.nvidia_bus, sizeof(cl_uint), asked, out, size_out);
    // Asking for anything else fails like a query the device doesn't support.
    default:
      return CL_INVALID_VALUE;
  }
}

// The bus sits in byte 21 and the array is zeroed first. The neighbouring bytes get values of
// their own, so reading one place too far gives 0x1F instead of the bus.
std::array<unsigned char, 24> topology_with_bus(unsigned char bus) {
  std::array<unsigned char, 24> topology{};
  topology[0] = 1;  // CL_DEVICE_TOPOLOGY_TYPE_PCIE_AMD
  topology[21] = bus;
  topology[22] = 0x1F;  // device and function bytes, which must not be taken for the bus
  topology[23] = 0x07;
  return topology;
}

// 24 GiB is a multiple of 2^32, so a memory size cut to 32 bits would show up as 0.
FakeDevice amd_gpu(unsigned char bus) {
  return {"Advanced Micro Devices, Inc.", "gfx1100", 24ULL << 30, topology_with_bus(bus), std::nullopt};
}

// 8,589,934,592 is 2^33, which a 32-bit size would also turn into 0. The topology stays empty, so
// only the NVIDIA bus query succeeds.
FakeDevice nvidia_gpu(cl_uint bus, std::string name) {
  return {"NVIDIA Corporation", std::move(name), 8'589'934'592ULL, std::nullopt, bus};
}

// GoogleTest makes a new fixture object for each test, so fake_ starts with no platforms, no
// logged calls and CL_SUCCESS.
class GpuDiscovery : public ::testing::Test {
 protected:
  void SetUp() override { runtime = &fake_; }
  void TearDown() override { runtime = nullptr; }

  [[nodiscard]] std::vector<GpuDevice> list() const { return mrvd::list_gpus(api_); }

  FakeRuntime fake_;
  mrvd::OpenClApi api_{fake_platform_ids, fake_device_ids, fake_device_info};
};

// The index runs on across platforms: the single device of the first gets 0 and the two of the
// second get 1 and 2. The four device queries are two platforms, each asked once for the count and
// once for the IDs.
TEST_F(GpuDiscovery, NumbersDevicesPlatformByPlatformInOpenClOrder) {
  fake_.platforms = {{CL_SUCCESS, {amd_gpu(3)}},
                     {CL_SUCCESS, {nvidia_gpu(1, "RTX A"), nvidia_gpu(0x41, "RTX B")}}};
  const std::vector<GpuDevice> expected = {
      {"gfx1100", "Advanced Micro Devices, Inc.", GpuSensor::amd(3), 0, 24ULL << 30},
      {"RTX A", "NVIDIA Corporation", GpuSensor::nvidia(1), 1, 8'589'934'592ULL},
      {"RTX B", "NVIDIA Corporation", GpuSensor::nvidia(0x41), 2, 8'589'934'592ULL},
  };
  EXPECT_EQ(list(), expected);
  // Only GPU-type devices are asked for, once per platform.
  EXPECT_EQ(fake_.device_types, (std::vector<cl_device_type>(4, CL_DEVICE_TYPE_GPU)));
}

// The vendor has to come first because it decides which bus query follows. The Intel device gets
// no bus query at all, hence three entries for it against four for the others.
TEST_F(GpuDiscovery, QueriesVendorThenNameThenBusThenMemoryPerDevice) {
  fake_.platforms = {{CL_SUCCESS,
                      {amd_gpu(3),
                       nvidia_gpu(1, "RTX"),
                       {"Intel(R) Corporation", "Arc", 1ULL << 34, std::nullopt, std::nullopt}}}};
  ASSERT_EQ(list().size(), 3U);
  // A text is asked for twice (its size, then its bytes); count it once.
  std::vector<std::pair<cl_device_id, cl_device_info>> asked;
  for (const auto& query : fake_.info_queries) {
    // Only neighbouring repeats are folded, so a query that comes back later, after a different
    // one, still breaks the comparison.
    if (asked.empty() || asked.back() != query) {
      asked.push_back(query);
    }
  }
  const std::vector<std::pair<cl_device_id, cl_device_info>> expected = {
      {device_id(0, 0), CL_DEVICE_VENDOR},
      {device_id(0, 0), CL_DEVICE_NAME},
      {device_id(0, 0), mrvd::cl_device_topology_amd},
      {device_id(0, 0), CL_DEVICE_GLOBAL_MEM_SIZE},
      {device_id(0, 1), CL_DEVICE_VENDOR},
      {device_id(0, 1), CL_DEVICE_NAME},
      {device_id(0, 1), mrvd::cl_device_pci_bus_id_nv},
      {device_id(0, 1), CL_DEVICE_GLOBAL_MEM_SIZE},
      {device_id(0, 2), CL_DEVICE_VENDOR},
      {device_id(0, 2), CL_DEVICE_NAME},
      {device_id(0, 2), CL_DEVICE_GLOBAL_MEM_SIZE},
  };
  EXPECT_EQ(asked, expected);
}

// CL_DEVICE_NOT_FOUND is how OpenCL says a platform has no device of the type, so it is not an
// error here. The index of 0 shows that numbering counts devices, not platforms.
TEST_F(GpuDiscovery, PlatformWithoutGpusContributesNothing) {
  fake_.platforms = {
      {CL_DEVICE_NOT_FOUND, {}}, {CL_SUCCESS, {nvidia_gpu(2, "RTX")}}, {CL_DEVICE_NOT_FOUND, {}}};
  const auto gpus = list();
  ASSERT_EQ(gpus.size(), 1U);
  EXPECT_EQ(gpus[0].index, 0U);
  EXPECT_EQ(gpus[0].name, "RTX");
}

// The first platform counts one device and then lists none. The lost device must not use up a
// number, so the RTX gets 0 and not 1.
TEST_F(GpuDiscovery, PlatformAnsweringNotFoundWhileListingContributesNothing) {
  fake_.platforms = {{CL_SUCCESS, {amd_gpu(1)}, CL_DEVICE_NOT_FOUND}, {CL_SUCCESS, {nvidia_gpu(2, "RTX")}}};
  const auto gpus = list();
  ASSERT_EQ(gpus.size(), 1U);
  EXPECT_EQ(gpus[0].index, 0U);
  EXPECT_EQ(gpus[0].name, "RTX");
}

// The first platform has a good device in every case, yet the list must come back empty: a failure
// on the second platform also discards what was already found. CL_DEVICE_NOT_FOUND is tolerated
// only from device queries, as the third case shows.
TEST_F(GpuDiscovery, AnyOtherListingFailureEmptiesTheList) {
  struct Case {
    const char* what;
    cl_int platform_status;
    cl_int second_platform_status;
    cl_int second_fill_status;
  };
  const Case cases[] = {
      {"platform query fails", CL_OUT_OF_HOST_MEMORY, CL_SUCCESS, CL_SUCCESS},
      {"no platform (ICD loader)", -1001, CL_SUCCESS, CL_SUCCESS},
      {"not found from the platform query itself", CL_DEVICE_NOT_FOUND, CL_SUCCESS, CL_SUCCESS},
      {"one platform's device query fails", CL_SUCCESS, CL_OUT_OF_RESOURCES, CL_SUCCESS},
      {"invalid platform", CL_SUCCESS, CL_INVALID_PLATFORM, CL_SUCCESS},
      {"one platform's device listing fails after counting", CL_SUCCESS, CL_SUCCESS, CL_OUT_OF_HOST_MEMORY},
  };
  for (const auto& c : cases) {
    fake_.platform_status = c.platform_status;
    fake_.platforms = {{CL_SUCCESS, {amd_gpu(1)}},
                       {c.second_platform_status, {nvidia_gpu(2, "RTX")}, c.second_fill_status}};
    EXPECT_TRUE(list().empty()) << c.what;
  }
}

TEST_F(GpuDiscovery, NoPlatformsGiveAnEmptyList) {
  EXPECT_TRUE(list().empty());
}

// Each failed query costs only its own field. The first device loses everything and still takes
// index 0, while the second fails just its topology query and keeps its name and memory.
TEST_F(GpuDiscovery, FailedQueriesGiveFallbacksAndKeepTheDevice) {
  fake_.platforms = {{CL_SUCCESS,
                      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                       {"Advanced Micro Devices, Inc.", "gfx900", 1ULL << 33, std::nullopt, std::nullopt},
                       {"Intel(R) Corporation", "Arc", 1ULL << 34, std::nullopt, std::nullopt}}}};
  const std::vector<GpuDevice> expected = {
      {"an unnamed GPU", "", GpuSensor::none(), 0, 0},
      {"gfx900", "Advanced Micro Devices, Inc.", GpuSensor::none(), 1, 1ULL << 33},
      {"Arc", "Intel(R) Corporation", GpuSensor::none(), 2, 1ULL << 34},
  };
  EXPECT_EQ(list(), expected);
}

// Without either listing function there are no handles, so the list is empty. Without
// get_device_info the handles still arrive, so the device is kept with the same fallbacks as when
// every query fails.
TEST_F(GpuDiscovery, MissingEntryPointsGiveAnEmptyListOrFallbacks) {
  fake_.platforms = {{CL_SUCCESS, {nvidia_gpu(5, "RTX")}}};
  mrvd::OpenClApi no_devices = api_;
  no_devices.get_device_ids = nullptr;
  EXPECT_TRUE(mrvd::list_gpus(no_devices).empty());
  mrvd::OpenClApi no_platforms = api_;
  no_platforms.get_platform_ids = nullptr;
  EXPECT_TRUE(mrvd::list_gpus(no_platforms).empty());
  mrvd::OpenClApi no_info = api_;
  no_info.get_device_info = nullptr;
  EXPECT_EQ(mrvd::list_gpus(no_info),
            (std::vector<GpuDevice>{{"an unnamed GPU", "", GpuSensor::none(), 0, 0}}));
}

// The vendor text is passed in directly, so the fake device's own vendor "x" plays no part.
// "xamdx" shows that the match needs no word boundary, and 0x1234 that an NVIDIA bus may be wider
// than a byte.
TEST_F(GpuDiscovery, ClassifiesVendorsByLowerCasedSubstring) {
  struct Case {
    std::string vendor;
    GpuSensor expected;
  };
  const Case cases[] = {
      {"Advanced Micro Devices, Inc.", GpuSensor::amd(0xC3)},
      {"ADVANCED MICRO DEVICES", GpuSensor::amd(0xC3)},
      {"AMD", GpuSensor::amd(0xC3)},
      {"xamdx", GpuSensor::amd(0xC3)},
      {"NVIDIA Corporation", GpuSensor::nvidia(0x1234)},
      {"nVidia", GpuSensor::nvidia(0x1234)},
      {"Intel(R) Corporation", GpuSensor::none()},
      {"", GpuSensor::none()},
      // Only A to Z are lower-cased: a dotted capital I is not an i.
      {"NV\xC4\xB0"
       "DIA",
       GpuSensor::none()},
  };
  // One device answers both vendor queries, so only the vendor text decides.
  fake_.platforms = {{CL_SUCCESS, {{"x", "x", 0, topology_with_bus(0xC3), 0x1234}}}};
  for (const auto& c : cases) {
    EXPECT_EQ(mrvd::classify_gpu_vendor(api_, device_id(0, 0), c.vendor), c.expected) << c.vendor;
  }
  // AMD wins over NVIDIA when the text names both.
  EXPECT_EQ(mrvd::classify_gpu_vendor(api_, device_id(0, 0), "amd nvidia"), GpuSensor::amd(0xC3));
}

// A recognised vendor alone is not enough: with no bus number to go with it, the answer is the
// same as for an unknown vendor.
TEST_F(GpuDiscovery, FailedBusQueriesGiveNoSensor) {
  fake_.platforms = {{CL_SUCCESS, {{"x", "x", 0, std::nullopt, std::nullopt}}}};
  EXPECT_EQ(mrvd::classify_gpu_vendor(api_, device_id(0, 0), "Advanced Micro Devices, Inc."),
            GpuSensor::none());
  EXPECT_EQ(mrvd::classify_gpu_vendor(api_, device_id(0, 0), "NVIDIA Corporation"), GpuSensor::none());
}

// The name reaches the listing as 6 bytes, "GPU" and three NULs, because the fake adds a
// terminator to the two already there. The lone 0xFF becomes one U+FFFD, written out as three
// bytes.
TEST_F(GpuDiscovery, NamesDropTrailingNulsAndReplaceBadUtf8) {
  fake_.platforms = {
      {CL_SUCCESS, {{"Vendor\xFF", std::string("GPU\0\0", 5), 0, std::nullopt, std::nullopt}}}};
  const auto gpus = list();
  ASSERT_EQ(gpus.size(), 1U);
  EXPECT_EQ(gpus[0].name, "GPU");
  EXPECT_EQ(gpus[0].vendor, "Vendor\xEF\xBF\xBD");
}

TEST(OpenClInfoText, CleansLikeALossyUtf8Decoder) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The number of replacements follows how far a sequence was well formed. E2 84 is a good start
  // that got cut, so it gives one; ED cannot be followed by A0, so each of the three surrogate
  // bytes is replaced separately.
  const Case cases[] = {
      {"", ""},
      {std::string("\0\0\0", 3), ""},
      {std::string("a\0b\0", 4), std::string("a\0b", 3)},  // only trailing NULs go
      {"Radeon\xE2\x84\xA2", "Radeon\xE2\x84\xA2"},        // valid multibyte text stays
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC0\xAF", fffd + fffd},  // overlong lead bytes
      {"\xE2\x84", fffd},         // cut sequence: one replacement
      {"\xE2\x84z", fffd + "z"},
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"\xF0\x9F\x98", fffd},
      {"\xFF\xFE", fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mrvd::opencl_info_text(c.raw), c.expected);
  }
}

TEST(OpenClGuard, DylibPathWritesTheLineAndLoadsNothing) {
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(mrvd::opencl_guard(true, err), nullptr);
  // The stream was last written to, and C requires a repositioning call before it may be read.
  std::rewind(err);
  std::string written(512, '\0');
  // The buffer is longer than the expected line and is trimmed to what was read, so extra output
  // after the line would fail the comparison too.
  written.resize(std::fread(written.data(), 1, written.size(), err));
  std::fclose(err);
  EXPECT_EQ(written,
            "GPU mining is off: OPENCL_DYLIB_PATH is set, and OpenCL is only loaded from System32; unset it "
            "to mine "
            "on the GPU\n");
}

TEST(OpenClGuard, UnsetVariablePrintsNothing) {
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  const mrvd::OpenClApi* api = mrvd::opencl_guard(false, err);
  // Compared with the loader's own answer instead of with null, so the test holds whether or not
  // the machine has an OpenCL library.
  EXPECT_EQ(api, mrvd::load_opencl_once());
  EXPECT_EQ(std::ftell(err), 0);
  std::fclose(err);
}

}  // namespace

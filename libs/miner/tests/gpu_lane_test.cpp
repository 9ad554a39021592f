// ctest-labels: gpu
// The lane's rules on the machine's OpenCL device, through a table that
// forwards to the real library and counts, fakes or fails chosen calls.
#include "mrvd/miner/gpu_lane.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "mrvd/miner/gpu_device.hpp"
#include "mrvd/miner/kawpow_kernel.hpp"
#include "mrvd/testing/opencl_device.hpp"

namespace {

using mrvd::GpuSearchOutcome;
using mrvd::testing::small_kawpow_context;

// What the scripted table saw and what it is told to do; reset per test.
struct Script {
  // The table that the functions below forward to. real() dereferences it unchecked, so it has to
  // be set before any scripted call.
  const mrvd::OpenClApi* real = nullptr;

  // Calls in order: "dag" and "search" launches, "finish", "read".
  std::vector<std::string> calls;
  std::vector<std::size_t> dag_sizes;
  std::vector<std::size_t> search_sizes;
  std::vector<std::size_t> search_locals;
  std::vector<cl_ulong> search_starts;
  std::vector<cl_uint> dag_starts;
  std::map<cl_kernel, std::string> kernel_names;
  std::map<cl_kernel, cl_ulong> start_args;
  std::map<cl_kernel, cl_uint> dag_start_args;
  // Search programs in the order built, and which of them were released.
  std::map<cl_program, std::size_t> search_programs;
  std::vector<std::string> search_sources;
  std::vector<std::size_t> released_search_programs;
  std::map<cl_mem, std::size_t> buffer_sizes;
  std::vector<std::size_t> released_buffer_sizes;
  // Buffers alive at once, by size: now and at the most.
  std::map<std::size_t, std::size_t> live_buffers;
  std::map<std::size_t, std::size_t> peak_live_buffers;
  std::vector<std::array<cl_uint, mrvd::gpu_result_words>> results_read;
  // Devices handed to clCreateContext, last call.
  std::vector<cl_device_id> context_devices;
  // Devices the real platforms listed.
  std::set<cl_device_id> listed_devices;

  // A made-up platform with one GPU of its own, listed before the first real
  // platform (and the only one kept).
  bool made_up_first_platform = false;
  // Result buffers get sentinel words after their 129; what followed each
  // one read back.
  bool pad_result_buffers = false;
  std::set<cl_mem> padded_buffers;
  std::vector<std::vector<cl_uint>> paddings_read;

  // Launches that are counted but not run (their results stay zero).
  bool skip_search_launches = false;
  bool skip_dag_launches = false;
  std::optional<cl_int> fail_search_launch;
  // Matched on the exact byte count, so the chosen size picks out a buffer only if no other buffer
  // has the same size.
  std::optional<std::size_t> fail_buffer_of_size;
  cl_int buffer_failure = CL_MEM_OBJECT_ALLOCATION_FAILURE;
  std::optional<cl_ulong> reported_memory;
  std::optional<cl_int> fail_context;
  std::optional<cl_int> fail_queue;
  // Replaces the source of the program whose text contains the key.
  std::optional<std::pair<std::string, std::string>> replace_source;
  // Changes a search's result words after they are read.
  std::function<void(std::array<cl_uint, mrvd::gpu_result_words>&)> on_results;
  std::function<void()> on_search_launch;
};

// Global because the entry points are plain C function pointers and can carry no state. The tests
// therefore share it and depend on the fixture's reset.
Script script;

const mrvd::OpenClApi& real() {
  return *script.real;
}

constexpr std::size_t result_bytes = mrvd::gpu_result_words * sizeof(cl_uint);
constexpr std::size_t padding_words = 64;
constexpr cl_uint sentinel = 0xDEAD'BEEF;

int made_up_platform_token = 0;
int made_up_gpu_token = 0;
cl_platform_id made_up_platform() {
  return reinterpret_cast<cl_platform_id>(&made_up_platform_token);
}
cl_device_id made_up_gpu() {
  return reinterpret_cast<cl_device_id>(&made_up_gpu_token);
}
const std::string made_up_gpu_name = "made-up GPU";

cl_int CL_API_CALL platform_ids(cl_uint n, cl_platform_id* out, cl_uint* count) {
  if (!script.made_up_first_platform) return real().get_platform_ids(n, out, count);
  cl_platform_id first_real = nullptr;
  if (const cl_int status = real().get_platform_ids(1, &first_real, nullptr); status != CL_SUCCESS) {
    return status;
  }
  const std::array<cl_platform_id, 2> both{made_up_platform(), first_real};
  if (count != nullptr) *count = both.size();
  for (cl_uint i = 0; out != nullptr && i < n && i < both.size(); ++i) out[i] = both[i];
  return CL_SUCCESS;
}

cl_int CL_API_CALL device_ids(cl_platform_id platform, cl_device_type type, cl_uint n, cl_device_id* out,
                              cl_uint* count) {
  if (platform == made_up_platform()) {
    if (count != nullptr) *count = 1;
    if (out != nullptr && n >= 1) out[0] = made_up_gpu();
    return CL_SUCCESS;
  }
  cl_uint returned = 0;
  const cl_int status = real().get_device_ids(platform, type, n, out, &returned);
  if (count != nullptr) *count = returned;
  if (status == CL_SUCCESS && out != nullptr) script.listed_devices.insert(out, out + std::min(n, returned));
  return status;
}

cl_int CL_API_CALL device_info(cl_device_id device, cl_device_info param, std::size_t size, void* value,
                               std::size_t* size_ret) {
  if (device == made_up_gpu()) {
    const auto text = [&](const std::string& answer) {
      if (size_ret != nullptr) *size_ret = answer.size() + 1;
      if (value != nullptr && size < answer.size() + 1) return CL_INVALID_VALUE;
      if (value != nullptr) std::memcpy(value, answer.c_str(), answer.size() + 1);
      return CL_SUCCESS;
    };
    if (param == CL_DEVICE_NAME) return text(made_up_gpu_name);
    if (param == CL_DEVICE_VENDOR) return text("Made-up Platforms");
    return CL_INVALID_VALUE;
  }
  if (param == CL_DEVICE_GLOBAL_MEM_SIZE && script.reported_memory && size >= sizeof(cl_ulong)) {
    std::memcpy(value, &*script.reported_memory, sizeof(cl_ulong));
    return CL_SUCCESS;
  }
  return real().get_device_info(device, param, size, value, size_ret);
}

cl_context CL_API_CALL create_context(const cl_context_properties* props, cl_uint n,
                                      const cl_device_id* devices,
                                      void(CL_CALLBACK* notify)(const char*, const void*, std::size_t, void*),
                                      void* user, cl_int* status) {
  script.context_devices.assign(devices, devices + n);
  // Only devices a real platform listed reach the real runtime.
  if (script.made_up_first_platform &&
      !std::all_of(devices, devices + n, [](cl_device_id d) { return script.listed_devices.contains(d); })) {
    *status = CL_INVALID_DEVICE;
    return nullptr;
  }
  if (script.fail_context) {
    *status = *script.fail_context;
    return nullptr;
  }
  return real().create_context(props, n, devices, notify, user, status);
}

cl_command_queue CL_API_CALL create_queue(cl_context context, cl_device_id device,
                                          const mrvd::OpenClQueueProperties* props, cl_int* status) {
  if (script.fail_queue) {
    *status = *script.fail_queue;
    return nullptr;
  }
  return real().create_command_queue_with_properties(context, device, props, status);
}

// Looks at the first string only, so the source has to arrive as one piece. It is copied before
// the search because a given length means the text need not end in a NUL.
cl_program CL_API_CALL create_program(cl_context context, cl_uint count, const char** strings,
                                      const std::size_t* lengths, cl_int* status) {
  std::string source(strings[0], lengths != nullptr ? lengths[0] : std::strlen(strings[0]));
  if (script.replace_source && source.find(script.replace_source->first) != std::string::npos) {
    source = script.replace_source->second;
  }
  // Taken after the replacement, so pointer and length both describe the text that will really be
  // built.
  const char* text = source.c_str();
  const std::size_t length = source.size();
  cl_program program = real().create_program_with_source(context, count, &text, &length, status);
  // Programs are numbered when created, before they are built, so a source that later fails to
  // build takes a number as well.
  if (source.find("void search(") != std::string::npos) {
    script.search_programs[program] = script.search_sources.size();
    script.search_sources.push_back(source);
  }
  return program;
}

cl_int CL_API_CALL release_program(cl_program program) {
  // The entry is erased because the library may hand out the same handle again, and a later
  // program must not be taken for this one.
  if (auto it = script.search_programs.find(program); it != script.search_programs.end()) {
    script.released_search_programs.push_back(it->second);
    script.search_programs.erase(it);
  }
  return real().release_program(program);
}

cl_kernel CL_API_CALL create_kernel(cl_program program, const char* name, cl_int* status) {
  cl_kernel kernel = real().create_kernel(program, name, status);
  // Launches and argument calls see only the handle, so the name is noted here for them.
  if (kernel != nullptr) script.kernel_names[kernel] = name;
  return kernel;
}

cl_int CL_API_CALL set_arg(cl_kernel kernel, cl_uint index, std::size_t size, const void* value) {
  const std::string& name = script.kernel_names[kernel];
  // Argument 3 is the 64-bit first nonce for search and the 32-bit first item for dag_items. The
  // bytes are copied now because OpenCL lets the caller reuse its memory as soon as the call
  // returns.
  if (name == "search" && index == 3 && size == sizeof(cl_ulong)) {
    std::memcpy(&script.start_args[kernel], value, size);
  }
  if (name == "dag_items" && index == 3 && size == sizeof(cl_uint)) {
    std::memcpy(&script.dag_start_args[kernel], value, size);
  }
  return real().set_kernel_arg(kernel, index, size, value);
}

cl_mem CL_API_CALL create_buffer(cl_context context, cl_mem_flags flags, std::size_t size, void* host,
                                 cl_int* status) {
  if (script.fail_buffer_of_size == size) {
    *status = script.buffer_failure;
    return nullptr;
  }
  const bool pad = script.pad_result_buffers && size == result_bytes && host != nullptr;
  std::vector<cl_uint> padded;
  if (pad) {
    padded.assign(mrvd::gpu_result_words + padding_words, sentinel);
    std::memcpy(padded.data(), host, size);
  }
  cl_mem buffer =
      pad ? real().create_buffer(context, flags, padded.size() * sizeof(cl_uint), padded.data(), status)
          : real().create_buffer(context, flags, size, host, status);
  if (buffer != nullptr) {
    script.buffer_sizes[buffer] = size;
    if (pad) script.padded_buffers.insert(buffer);
    const std::size_t live = ++script.live_buffers[size];
    script.peak_live_buffers[size] = std::max(script.peak_live_buffers[size], live);
  }
  return buffer;
}

cl_int CL_API_CALL release_buffer(cl_mem buffer) {
  if (auto it = script.buffer_sizes.find(buffer); it != script.buffer_sizes.end()) {
    script.released_buffer_sizes.push_back(it->second);
    --script.live_buffers[it->second];
    script.buffer_sizes.erase(it);
  }
  script.padded_buffers.erase(buffer);
  return real().release_mem_object(buffer);
}

// The order matters: the launch is recorded first, then the hook runs, then a scripted failure
// returns, and only then is skipping considered. So failed and skipped launches still appear in
// the lists, and the hook can advance a clock for launches that never run.
cl_int CL_API_CALL launch(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const std::size_t* offset,
                          const std::size_t* global, const std::size_t* local, cl_uint waits,
                          const cl_event* wait_list, cl_event* event) {
  const std::string& name = script.kernel_names[kernel];
  if (name == "search") {
    script.calls.push_back("search");
    script.search_sizes.push_back(*global);
    script.search_locals.push_back(local != nullptr ? *local : 0);
    script.search_starts.push_back(script.start_args[kernel]);
    if (script.on_search_launch) script.on_search_launch();
    if (script.fail_search_launch) return *script.fail_search_launch;
    if (script.skip_search_launches) return CL_SUCCESS;
  } else if (name == "dag_items") {
    script.calls.push_back("dag");
    script.dag_sizes.push_back(*global);
    script.dag_starts.push_back(script.dag_start_args[kernel]);
    if (script.skip_dag_launches) return CL_SUCCESS;
  }
  return real().enqueue_nd_range_kernel(queue, kernel, dims, offset, global, local, waits, wait_list, event);
}

cl_int CL_API_CALL read_buffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, std::size_t offset,
                               std::size_t size, void* out, cl_uint waits, const cl_event* wait_list,
                               cl_event* event) {
  const cl_int status =
      real().enqueue_read_buffer(queue, buffer, blocking, offset, size, out, waits, wait_list, event);
  script.calls.push_back("read");
  if (status == CL_SUCCESS && script.padded_buffers.contains(buffer)) {
    std::vector<cl_uint> padding(padding_words);
    if (real().enqueue_read_buffer(queue, buffer, CL_TRUE, result_bytes, padding.size() * sizeof(cl_uint),
                                   padding.data(), 0, nullptr, nullptr) == CL_SUCCESS) {
      script.paddings_read.push_back(padding);
    }
  }
  if (status == CL_SUCCESS && size == result_bytes) {
    std::array<cl_uint, mrvd::gpu_result_words> words{};
    std::memcpy(words.data(), out, size);
    script.results_read.push_back(words);
    if (script.on_results) {
      script.on_results(words);
      std::memcpy(out, words.data(), size);
    }
  }
  return status;
}

cl_int CL_API_CALL finish(cl_command_queue queue) {
  script.calls.push_back("finish");
  return real().finish(queue);
}

mrvd::OpenClApi scripted_table(const mrvd::OpenClApi& base) {
  mrvd::OpenClApi api = base;
  api.get_platform_ids = &platform_ids;
  api.get_device_ids = &device_ids;
  api.get_device_info = &device_info;
  api.create_context = &create_context;
  api.create_command_queue_with_properties = &create_queue;
  api.create_program_with_source = &create_program;
  api.release_program = &release_program;
  api.create_kernel = &create_kernel;
  api.set_kernel_arg = &set_arg;
  api.create_buffer = &create_buffer;
  api.release_mem_object = &release_buffer;
  api.enqueue_nd_range_kernel = &launch;
  api.enqueue_read_buffer = &read_buffer;
  api.finish = &finish;
  return api;
}

mrvd::Hash256 header_of(std::uint8_t first) {
  mrvd::Hash256 header;
  for (std::size_t i = 0; i < header.bytes.size(); ++i)
    header.bytes[i] = static_cast<std::uint8_t>(first + 3 * i);
  return header;
}

const mrvd::U256 all_ones{{~0ULL, ~0ULL, ~0ULL, ~0ULL}};
// The highest limb comes last, and its top two bits are clear, so about one hash in four meets
// this target.
const mrvd::U256 quarter{{~0ULL, ~0ULL, ~0ULL, 0x3FFF'FFFF'FFFF'FFFFULL}};
constexpr std::uint64_t mib = 1'048'576;

// The placeholder makes a comparison with an expected text fail readably when the outcome was not
// a failure.
std::string failure_of(const GpuSearchOutcome& outcome) {
  const auto* failed = std::get_if<GpuSearchOutcome::Failed>(&outcome.kind);
  return failed != nullptr ? failed->text : "(not a failure)";
}

class GpuLaneRules : public ::testing::Test {
 protected:
  // The script is cleared before real is set, since the clearing would wipe the pointer. The table
  // is built only after the skip, so a machine without OpenCL never gets one.
  void SetUp() override {
    const mrvd::OpenClApi* base = mrvd::testing::all_devices_opencl();
    if (base == nullptr) GTEST_SKIP() << "no OpenCL library";
    script = Script{};
    script.real = base;
    api_ = scripted_table(*base);
  }
  // Runs after the test body's own lanes are gone, so their releases still find script.real. It
  // also drops hooks that captured the body's locals by reference.
  void TearDown() override { script = Script{}; }

  // A lane whose contexts are small made-up ones, counting each made.
  std::shared_ptr<mrvd::OpenClLane> open(std::uint64_t requested = 16, std::uint32_t full_items = 4'099) {
    // The maker captures the fixture, so the lane must not make another context once the fixture
    // is gone. made_epochs_ shows when the lane asked for a context and when it reused the one it
    // held.
    auto lane = mrvd::open_gpu_lane(api_, 0, requested, [this, full_items](std::uint64_t epoch) {
      made_epochs_.push_back(epoch);
      return std::expected<mrvd::KawpowContext, mrvd::PowError>(
          small_kawpow_context(epoch, 1'021, full_items, static_cast<std::uint32_t>(epoch)));
    });
    // A function that returns a value can't use ASSERT, so a failure is noted here and callers
    // check for null.
    EXPECT_TRUE(lane.has_value()) << (lane ? "" : lane.error().text);
    return lane ? *lane : nullptr;
  }

  // The processor's answer for a lane search: the smallest nonce of the
  // rounded range meeting the target, with its mix hash.
  static GpuSearchOutcome expected_search(const mrvd::KawpowContext& context, const mrvd::Hash256& header,
                                          std::uint64_t height, const mrvd::U256& target, std::uint64_t start,
                                          std::uint64_t count) {
    // Rounds up to a multiple of 16: 17 becomes 32, while 16 stays 16.
    const std::uint64_t total = (count + 15) / 16 * 16;
    for (std::uint64_t n = start; n < start + total; ++n) {
      const auto h = mrvd::kawpow_hash(context, height, header, n);
      if (mrvd::U256::from_be_bytes(h->final_hash.bytes) <= target) {
        return {GpuSearchOutcome::Found{n, h->mix_hash}};
      }
    }
    return {GpuSearchOutcome::NotFound{}};
  }

  mrvd::OpenClApi api_;
  std::vector<std::uint64_t> made_epochs_;
};

// Sixteen is a floor and not a step: 17 stays 17 here, and the rounding to multiples of 16 is left
// to each search.
TEST_F(GpuLaneRules, NoncesPerCallAreAtLeastSixteen) {
  struct Case {
    std::uint64_t requested;
    std::uint64_t per_call;
  };
  for (const Case c : {Case{0, 16}, Case{10, 16}, Case{16, 16}, Case{17, 17}, Case{0x400000, 0x400000}}) {
    const auto lane = open(c.requested);
    ASSERT_NE(lane, nullptr);
    EXPECT_EQ(lane->nonces_per_call(), c.per_call) << c.requested;
  }
}

TEST_F(GpuLaneRules, ShowsTheDevicesNameMemoryAndNoTemperatureWithoutASensor) {
  const auto gpus = mrvd::list_gpus(api_);
  ASSERT_FALSE(gpus.empty());
  const auto lane = open();
  ASSERT_NE(lane, nullptr);
  EXPECT_EQ(lane->name(), gpus[0].name);
  EXPECT_EQ(lane->sensor(), gpus[0].sensor);
  if (gpus[0].sensor == mrvd::GpuSensor::none()) {
    EXPECT_EQ(lane->temperature(), std::nullopt);
  }
  EXPECT_EQ(lane->device_memory(),
            gpus[0].global_memory == 0 ? std::nullopt : std::optional<std::uint64_t>(gpus[0].global_memory));
  script.reported_memory = 0;
  const auto unreported = open();
  ASSERT_NE(unreported, nullptr);
  EXPECT_EQ(unreported->device_memory(), std::nullopt);
  const auto this_device = script.context_devices;
  ASSERT_EQ(this_device.size(), 1u);

  // Numbers run on across platforms: behind a platform with one GPU of its
  // own, this device is GPU 1, and GPU 0 is the other platform's.
  script.made_up_first_platform = true;
  const auto listed = mrvd::list_gpus(api_);
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, made_up_gpu_name);
  EXPECT_EQ(listed[1].name, gpus[0].name);
  const auto second = mrvd::open_gpu_lane(api_, 1, 16);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ((*second)->name(), gpus[0].name);
  EXPECT_EQ(script.context_devices, this_device);
  const auto first = mrvd::open_gpu_lane(api_, 0, 16);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text, "OpenCL: CL_INVALID_DEVICE");
  EXPECT_EQ(script.context_devices, std::vector<cl_device_id>{made_up_gpu()});
}

TEST_F(GpuLaneRules, AGpuNumberThatDoesNotExistIsRefused) {
  const auto gpus = mrvd::list_gpus(api_);
  // The device count itself is the first number that does not exist. The largest 64-bit number
  // checks that the value is neither cut nor wrapped on its way to the message.
  for (const std::uint64_t number : {std::uint64_t{gpus.size()}, std::uint64_t{99}, ~std::uint64_t{0}}) {
    const auto lane = mrvd::open_gpu_lane(api_, number, 16);
    ASSERT_FALSE(lane.has_value());
    EXPECT_EQ(lane.error().text, "no OpenCL GPU number " + std::to_string(number));
    // The benchmark opens its device separately, so the refusal and its text are checked there
    // too.
    const auto rate = mrvd::gpu_benchmark(api_, number, 1.0F, [](std::uint64_t) {
      return std::expected<mrvd::KawpowContext, mrvd::PowError>(small_kawpow_context(0));
    });
    ASSERT_FALSE(rate.has_value());
    EXPECT_EQ(rate.error().text, "no OpenCL GPU number " + std::to_string(number));
  }
  // The program's own listing takes GPU-type devices only, and this machine's
  // OpenCL device is a processor.
  const auto production = mrvd::open_gpu_lane(mrvd::list_gpus().size(), 16);
  ASSERT_FALSE(production.has_value());
  EXPECT_EQ(production.error().text, "no OpenCL GPU number " + std::to_string(mrvd::list_gpus().size()));
}

TEST_F(GpuLaneRules, ACountIsRoundedUpToSixteenAndFoundHitsAreTheProcessors) {
  const auto lane = open();
  ASSERT_NE(lane, nullptr);
  const auto header = header_of(5);
  const auto outcome = lane->search(header, 20, quarter, 1'000, 17);
  EXPECT_EQ(script.search_sizes, std::vector<std::size_t>{32 * 16});
  EXPECT_EQ(script.search_locals, std::vector<std::size_t>{256});
  EXPECT_EQ(script.search_starts, std::vector<cl_ulong>{1'000});
  const auto context = small_kawpow_context(0, 1'021, 4'099, 0);
  EXPECT_EQ(outcome, expected_search(context, header, 20, quarter, 1'000, 17));
  EXPECT_TRUE(std::holds_alternative<GpuSearchOutcome::Found>(outcome.kind));
  EXPECT_EQ(made_epochs_, std::vector<std::uint64_t>{0});

  // Every nonce of the 32 wins with the widest target; the smallest is reported.
  const auto all = lane->search(header, 20, all_ones, 1'000, 17);
  ASSERT_TRUE(std::holds_alternative<GpuSearchOutcome::Found>(all.kind));
  EXPECT_EQ(std::get<GpuSearchOutcome::Found>(all.kind).nonce, 1'000u);
  EXPECT_EQ(script.results_read.back()[0], 32u);

  const auto none = lane->search(header, 20, mrvd::U256{}, 1'000, 16);
  EXPECT_EQ(none, GpuSearchOutcome{GpuSearchOutcome::NotFound{}});

  // A final hash equal to the target is a hit the processor confirms: the
  // target is the smallest hash of the range, so only its nonce wins.
  std::optional<mrvd::KawpowHash> least;
  std::uint64_t least_nonce = 0;
  for (std::uint64_t n = 2'000; n < 2'016; ++n) {
    const auto h = mrvd::kawpow_hash(context, 20, header, n);
    ASSERT_TRUE(h.has_value());
    if (!least ||
        mrvd::U256::from_be_bytes(h->final_hash.bytes) < mrvd::U256::from_be_bytes(least->final_hash.bytes)) {
      least = *h;
      least_nonce = n;
    }
  }
  const auto exact = lane->search(header, 20, mrvd::U256::from_be_bytes(least->final_hash.bytes), 2'000, 16);
  EXPECT_EQ(exact, (GpuSearchOutcome{GpuSearchOutcome::Found{least_nonce, least->mix_hash}}))
      << failure_of(exact);
}

TEST_F(GpuLaneRules, MoreThanSixtyFourWinnersAreCountedButSixtyFourListed) {
  const auto lane = open();
  ASSERT_NE(lane, nullptr);
  script.pad_result_buffers = true;
  const auto outcome = lane->search(header_of(1), 0, all_ones, 0, 100);
  ASSERT_EQ(script.results_read.size(), 1u);
  // Nothing is written past the 64 slots.
  ASSERT_EQ(script.paddings_read.size(), 1u);
  EXPECT_EQ(script.paddings_read[0], std::vector<cl_uint>(padding_words, sentinel));
  const auto& words = script.results_read[0];
  EXPECT_EQ(words[0], 112u);
  std::vector<std::uint64_t> listed;
  for (std::size_t s = 0; s < 64; ++s)
    listed.push_back(words[1 + 2 * s] | std::uint64_t{words[2 + 2 * s]} << 32);
  std::ranges::sort(listed);
  EXPECT_TRUE(std::ranges::adjacent_find(listed) == listed.end());
  EXPECT_LT(listed.back(), 112u);
  ASSERT_TRUE(std::holds_alternative<GpuSearchOutcome::Found>(outcome.kind));
  EXPECT_EQ(std::get<GpuSearchOutcome::Found>(outcome.kind).nonce, listed.front());
}

// 524,289 nonces split into two full launches and a rest of 1, which is rounded up to 16. The
// start has only its high half set, so a first nonce cut to 32 bits would show in the later
// launches.
TEST_F(GpuLaneRules, LaunchesCoverAtMost262144Hashes) {
  const auto lane = open();
  ASSERT_NE(lane, nullptr);
  script.skip_search_launches = true;
  const std::uint64_t start = 0xFFFF'FFFF'0000'0000ULL;
  const auto outcome = lane->search(header_of(2), 0, all_ones, start, 2 * 262'144 + 1);
  EXPECT_EQ(outcome, GpuSearchOutcome{GpuSearchOutcome::NotFound{}});
  EXPECT_EQ(script.search_sizes, (std::vector<std::size_t>{262'144 * 16, 262'144 * 16, 16 * 16}));
  EXPECT_EQ(script.search_starts, (std::vector<cl_ulong>{start, start + 262'144, start + 2 * 262'144}));
  // One read per launch: each one's results are fetched separately.
  EXPECT_EQ(std::ranges::count(script.calls, "read"), 3);
}

// 40,000 items of 2,048 bits are 80,000 of 512 bits, so the launches take 65,536 and then 14,464.
// Nothing has to be computed for this, so both kinds of launch are skipped.
TEST_F(GpuLaneRules, TheDatasetIsBuiltInLaunchesOf65536ItemsWithAFinishAfterEach) {
  script.skip_dag_launches = true;
  script.skip_search_launches = true;
  const auto lane = open(16, 40'000);
  ASSERT_NE(lane, nullptr);
  const auto outcome = lane->search(header_of(3), 0, all_ones, 0, 16);
  EXPECT_EQ(outcome, GpuSearchOutcome{GpuSearchOutcome::NotFound{}});
  EXPECT_EQ(script.dag_sizes, (std::vector<std::size_t>{65'536, 14'464}));
  EXPECT_EQ(script.dag_starts, (std::vector<cl_uint>{0, 65'536}));
  // Only the first four calls are compared, since the search's own calls come after them.
  EXPECT_EQ(std::vector<std::string>(script.calls.begin(), script.calls.begin() + 4),
            (std::vector<std::string>{"dag", "finish", "dag", "finish"}));
  // The light cache's upload is released once the dataset stands.
  EXPECT_EQ(std::ranges::count(script.released_buffer_sizes, std::size_t{1'021 * 64}), 1);

  // The same epoch reuses the dataset.
  script.calls.clear();
  // 7,499 is the last height of epoch 0, so no dataset launch may follow.
  static_cast<void>(lane->search(header_of(3), 7'499, all_ones, 0, 16));
  EXPECT_EQ(std::ranges::count(script.calls, "dag"), 0);
}

TEST_F(GpuLaneRules, Heights7499Then7500RebuildTheDatasetForTheNextEpoch) {
  const auto lane = open();
  ASSERT_NE(lane, nullptr);
  const auto header = header_of(4);
  const auto first = lane->search(header, 7'499, quarter, 0, 16);
  EXPECT_EQ(first, expected_search(small_kawpow_context(0, 1'021, 4'099, 0), header, 7'499, quarter, 0, 16));
  EXPECT_EQ(std::ranges::count(script.released_buffer_sizes, std::size_t{4'099 * 128}), 0);
  const std::size_t dag_launches = script.dag_sizes.size();

  const auto second = lane->search(header, 7'500, quarter, 0, 16);
  EXPECT_EQ(made_epochs_, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(std::ranges::count(script.released_buffer_sizes, std::size_t{4'099 * 128}), 1);
  // Epoch 0's dataset went before epoch 1's was made: a card with room for
  // one never holds two.
  EXPECT_EQ(script.peak_live_buffers[4'099 * 128], 1u);
  EXPECT_GT(script.dag_sizes.size(), dag_launches);
  // Confirmed by the processor with epoch 1's context: the device searched
  // the new dataset.
  EXPECT_EQ(second, expected_search(small_kawpow_context(1, 1'021, 4'099, 1), header, 7'500, quarter, 0, 16));
  EXPECT_TRUE(std::holds_alternative<GpuSearchOutcome::Found>(second.kind)) << failure_of(second);
}

// A period is height / 3, so heights 3 to 5 share one kernel and 6, 9 and 12 each need another.
// The oldest built is dropped first, however recently it was used.
TEST_F(GpuLaneRules, ThreePeriodKernelsAreHeldAndTheOldestGoesFirst) {
  const auto lane = open();
  ASSERT_NE(lane, nullptr);
  // Only building and releasing matter here, so the searches never run.
  script.skip_search_launches = true;
  const auto at = [&](std::uint64_t height) {
    static_cast<void>(lane->search(header_of(6), height, all_ones, 0, 16));
  };
  at(3);
  at(4);
  at(5);
  ASSERT_EQ(script.search_sources.size(), 1u);
  EXPECT_EQ(script.search_sources[0], mrvd::kawpow_kernel_source(1));
  at(6);
  at(9);
  at(3);  // period 1 again: held, and using it does not move it
  ASSERT_EQ(script.search_sources.size(), 3u);
  EXPECT_TRUE(script.released_search_programs.empty());
  at(12);  // a fourth period: out goes period 1, the first held
  ASSERT_EQ(script.search_sources.size(), 4u);
  EXPECT_EQ(script.search_sources[3], mrvd::kawpow_kernel_source(4));
  EXPECT_EQ(script.released_search_programs, std::vector<std::size_t>{0});
  at(3);  // period 1 is built again, and period 2 goes
  ASSERT_EQ(script.search_sources.size(), 5u);
  EXPECT_EQ(script.search_sources[4], mrvd::kawpow_kernel_source(1));
  // Release number 1 is the second program built, the one for period 2.
  EXPECT_EQ(script.released_search_programs, (std::vector<std::size_t>{0, 1}));
  at(9);  // period 3 is still held
  EXPECT_EQ(script.search_sources.size(), 5u);
}

// The sizes in these texts fit 1,024 MB plus 8 MB per epoch: 3,000 gives 25,024, and 6,016 gives
// 49,152, exactly 48 GiB. Exactly enough memory is accepted. One byte less is refused and shown as
// 25,023 MB, because the division drops the rest. A device reporting 0 is treated as having 48
// GiB.
TEST_F(GpuLaneRules, DeviceMemoryDecidesWhichEpochsAreBuilt) {
  struct Case {
    std::optional<cl_ulong> reported;
    std::uint64_t epoch;
    std::string failure;  // empty: the context is made
  };
  const std::vector<Case> cases{
      {.reported = 0, .epoch = 3'000, .failure = ""},
      {.reported = 16 * 1'024 * mib,
       .epoch = 3'000,
       .failure = "KawPow epoch 3000 needs up to 25024 MB of GPU memory, more than the 16384 MB this device "
                  "has; not "
                  "built"},
      {.reported = 25'024 * mib, .epoch = 3'000, .failure = ""},
      {.reported = 25'024 * mib - 1,
       .epoch = 3'000,
       .failure = "KawPow epoch 3000 needs up to 25024 MB of GPU memory, more than the 25023 MB this device "
                  "has; not "
                  "built"},
      // At or above 48 GiB the device counts as 48 GiB.
      {.reported = 64 * 1'024 * mib, .epoch = 6'016, .failure = ""},
      {.reported = 64 * 1'024 * mib,
       .epoch = 6'017,
       .failure = "KawPow epoch 6017 needs up to 49160 MB of GPU memory, more than the 49152 MB this device "
                  "has; not "
                  "built"},
      {.reported = 0,
       .epoch = 6'017,
       .failure = "KawPow epoch 6017 needs up to 49160 MB of GPU memory, more than the 49152 MB this device "
                  "has; not "
                  "built"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epoch);
    // Set before the lane is opened, so it holds for all that the lane learns about its device.
    script.reported_memory = c.reported;
    script.skip_search_launches = true;
    made_epochs_.clear();
    const auto lane = open();
    ASSERT_NE(lane, nullptr);
    // Searches in epoch 0 first, so that a refusal later has a held context that must survive it.
    ASSERT_EQ(lane->search(header_of(7), 0, all_ones, 0, 16), GpuSearchOutcome{GpuSearchOutcome::NotFound{}});
    // The product is the epoch's first height.
    const auto outcome = lane->search(header_of(7), c.epoch * 7'500, all_ones, 0, 16);
    if (c.failure.empty()) {
      EXPECT_EQ(outcome, GpuSearchOutcome{GpuSearchOutcome::NotFound{}}) << failure_of(outcome);
      EXPECT_EQ(made_epochs_, (std::vector<std::uint64_t>{0, c.epoch}));
    } else {
      EXPECT_EQ(failure_of(outcome), c.failure);
      // No context is built, and the one held stays.
      EXPECT_EQ(made_epochs_, std::vector<std::uint64_t>{0});
      // Height 1 is back in epoch 0 and must work without another call to the maker.
      EXPECT_EQ(lane->search(header_of(7), 1, all_ones, 0, 16),
                GpuSearchOutcome{GpuSearchOutcome::NotFound{}});
      EXPECT_EQ(made_epochs_, std::vector<std::uint64_t>{0});
    }
  }
}

// The hook forges two winners, 1,009 and then 1,003, for a target of zero that no real hash here
// meets. The message names 1,003, so the lane takes the smaller nonce to the processor and not the
// first one listed.
TEST_F(GpuLaneRules, AnAnswerTheProcessorDoesNotConfirmIsAFailureOnce) {
  const auto lane = open();
  ASSERT_NE(lane, nullptr);
  const auto header = header_of(8);
  script.on_results = [](std::array<cl_uint, mrvd::gpu_result_words>& words) {
    words[0] = 2;
    words[1] = 1'009;
    words[2] = 0;
    words[3] = 1'003;
    words[4] = 0;
  };
  const auto outcome = lane->search(header, 30, mrvd::U256{}, 1'000, 16);
  EXPECT_EQ(failure_of(outcome),
            lane->name() +
                ": the GPU's answer for nonce 1003 differs from the CPU reference, so nothing it "
                "finds is used (please report it)");
  script.on_results = nullptr;
  // With the hook gone the same lane answers normally, so one unconfirmed answer doesn't disable
  // it.
  EXPECT_EQ(lane->search(header, 30, mrvd::U256{}, 1'000, 16),
            GpuSearchOutcome{GpuSearchOutcome::NotFound{}});
  const auto found = lane->search(header, 30, quarter, 1'000, 16);
  EXPECT_EQ(found, expected_search(small_kawpow_context(0, 1'021, 4'099, 0), header, 30, quarter, 1'000, 16));
}

// Breaks one call after another on a single lane, clearing each fault before the next. The two
// correct searches at the end show that no half-made state was kept.
TEST_F(GpuLaneRules, FailedCallsGiveTheirTextsAndLeaveTheLaneUsable) {
  const auto lane = open(16, 16'384);
  ASSERT_NE(lane, nullptr);
  const auto header = header_of(9);
  const auto expected =
      expected_search(small_kawpow_context(0, 1'021, 16'384, 0), header, 40, quarter, 0, 16);

  // 16,384 items of 128 bytes are 2,097,152 bytes, the 2 MB in the text. A dataset buffer that
  // cannot be made gets its own message whichever of the two statuses caused it.
  script.fail_buffer_of_size = 16'384 * 128;
  EXPECT_EQ(failure_of(lane->search(header, 40, quarter, 0, 16)),
            "the GPU hasn't room for the 2 MB dataset: CL_MEM_OBJECT_ALLOCATION_FAILURE");
  script.buffer_failure = CL_INVALID_BUFFER_SIZE;
  EXPECT_EQ(failure_of(lane->search(header, 40, quarter, 0, 16)),
            "the GPU hasn't room for the 2 MB dataset: CL_INVALID_BUFFER_SIZE");
  script.fail_buffer_of_size.reset();

  // The dataset buffer may be made again now, so this search gets as far as its launch and fails
  // there.
  script.fail_search_launch = CL_OUT_OF_RESOURCES;
  EXPECT_EQ(failure_of(lane->search(header, 40, quarter, 0, 16)), "OpenCL: CL_OUT_OF_RESOURCES");
  // A number with no OpenCL name becomes UNKNOWN_ERROR.
  script.fail_search_launch = -9'999;
  EXPECT_EQ(failure_of(lane->search(header, 40, quarter, 0, 16)), "OpenCL: UNKNOWN_ERROR");
  script.fail_search_launch.reset();

  script.fail_buffer_of_size = 32;  // the header hash's buffer
  script.buffer_failure = CL_OUT_OF_HOST_MEMORY;
  EXPECT_EQ(failure_of(lane->search(header, 40, quarter, 0, 16)), "OpenCL: CL_OUT_OF_HOST_MEMORY");
  script.fail_buffer_of_size.reset();

  script.replace_source = {"void search(",
                           "__kernel void search(__global uint *x) { x[0] = undeclared_name; }\n"};
  // Height 43 is period 14, while the searches so far were in period 13. A new kernel has to be
  // built, which is what brings the replaced source into play.
  const std::string broken = failure_of(lane->search(header, 43, quarter, 0, 16));
  EXPECT_TRUE(broken.starts_with("the KawPow kernel didn't build: CL_BUILD_PROGRAM_FAILURE, build log: "))
      << broken;
  EXPECT_NE(broken.find("undeclared_name"), std::string::npos) << broken;
  // OpenCL counts the terminating NUL in a build log's length; it must not end up in the message.
  EXPECT_FALSE(broken.ends_with('\0'));
  script.replace_source.reset();

  // Height 40 uses the period that worked before, and height 43 the one whose build just failed
  // and must now be tried again.
  EXPECT_EQ(lane->search(header, 40, quarter, 0, 16), expected);
  EXPECT_EQ(lane->search(header, 43, quarter, 0, 16),
            expected_search(small_kawpow_context(0, 1'021, 16'384, 0), header, 43, quarter, 0, 16));
}

// Fails opening at successive steps: the context, the queue, the DAG program, its kernel and
// finally the table itself. Each fault has to surface as an error from open_gpu_lane.
TEST_F(GpuLaneRules, OpeningFailuresNameTheStatus) {
  script.fail_context = CL_OUT_OF_HOST_MEMORY;
  EXPECT_EQ(mrvd::open_gpu_lane(api_, 0, 16).error().text, "OpenCL: CL_OUT_OF_HOST_MEMORY");
  script.fail_context.reset();
  script.fail_queue = CL_INVALID_DEVICE;
  EXPECT_EQ(mrvd::open_gpu_lane(api_, 0, 16).error().text, "OpenCL: CL_INVALID_DEVICE");
  // OpenCL's error codes are negative, so a positive status must be handled as unknown too.
  script.fail_queue = 17;
  EXPECT_EQ(mrvd::open_gpu_lane(api_, 0, 16).error().text, "OpenCL: UNKNOWN_ERROR");
  script.fail_queue.reset();

  script.replace_source = {"dag_items",
                           "__kernel void dag_items(__global uint *x) { x[0] = no_such_thing; }\n"};
  const auto broken = mrvd::open_gpu_lane(api_, 0, 16);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(
      broken.error().text.starts_with("the DAG kernel didn't build: CL_BUILD_PROGRAM_FAILURE, build log: "))
      << broken.error().text;
  EXPECT_NE(broken.error().text.find("no_such_thing"), std::string::npos);
  // This source builds but defines no dag_items, so the failure moves from building the program to
  // creating the kernel.
  script.replace_source = {"dag_items", "__kernel void other(__global uint *x) { x[0] = 1u; }\n"};
  EXPECT_EQ(mrvd::open_gpu_lane(api_, 0, 16).error().text, "OpenCL: CL_INVALID_KERNEL_NAME");
  script.replace_source.reset();

  // Changes copies of the table, so api_ stays complete for the last check. A missing function is
  // refused at opening instead of being called through a null pointer.
  mrvd::OpenClApi missing = api_;
  missing.finish = nullptr;
  EXPECT_EQ(mrvd::open_gpu_lane(missing, 0, 16).error().text, "OpenCL: DLOPEN_FUNCTION_NOT_AVAILABLE");
  missing = api_;
  missing.create_command_queue_with_properties = nullptr;
  EXPECT_EQ(mrvd::open_gpu_lane(missing, 0, 16).error().text, "OpenCL: DLOPEN_FUNCTION_NOT_AVAILABLE");
  EXPECT_TRUE(mrvd::open_gpu_lane(api_, 0, 16).has_value());
}

// Uses the same scripted table and resets, under a suite name of its own.
class GpuBenchmarkRun : public GpuLaneRules {};

TEST_F(GpuBenchmarkRun, WarmsUpThenCountsLaunchesUntilTheTimeIsUp) {
  auto opened = mrvd::gpu_open_device(api_, 0);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto context = small_kawpow_context(0);
  ASSERT_TRUE(mrvd::gpu_build_dag(*opened, context).has_value());
  script.skip_search_launches = true;
  mrvd::fakes::FakeClock clock;
  // The hook runs for each launch, the warm-up included, and moves the fake clock by half a
  // second. That makes the number of launches and the rate exact.
  script.on_search_launch = [&] { clock.advance(std::chrono::milliseconds(500)); };

  const auto rate = mrvd::gpu_benchmark_run(*opened, context, 2.0F, clock);
  // Four launches of 262,144 hashes over 2 seconds give 524,288 hashes a second.
  ASSERT_TRUE(rate.has_value()) << rate.error();
  // Measured: launches at 0, 0.5, 1 and 1.5 s; the warm-up before the clock starts.
  EXPECT_EQ(*rate, 4u * 262'144 / 2);
  // The warm-up is the smaller first launch of 65,536 hashes.
  EXPECT_EQ(script.search_sizes,
            (std::vector<std::size_t>{65'536 * 16, 262'144 * 16, 262'144 * 16, 262'144 * 16, 262'144 * 16}));
  // The measured nonces start at 2^32, well away from those of the warm-up, which begin at 0.
  const cl_ulong base = cl_ulong{1} << 32;
  EXPECT_EQ(script.search_starts,
            (std::vector<cl_ulong>{0, base, base + 262'144, base + 2 * 262'144, base + 3 * 262'144}));
  EXPECT_EQ(script.search_sources.size(), 1u);
  EXPECT_EQ(script.search_sources[0], mrvd::kawpow_kernel_source(0));

  // No time asked: only the warm-up runs.
  script.search_sizes.clear();
  // NaN compares false with everything, so it would slip through a check written the wrong way
  // round. Each of the three values gives a rate of 0 after one warm-up.
  for (const float seconds : {0.0F, -1.0F, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(mrvd::gpu_benchmark_run(*opened, context, seconds, clock), 0u);
  }
  EXPECT_EQ(script.search_sizes, (std::vector<std::size_t>(3, 65'536 * 16)));

  // A run shorter than a millisecond counts as one.
  script.on_search_launch = [&] { clock.advance(std::chrono::microseconds(1)); };
  // The single launch takes a microsecond but is divided by one millisecond: 262,144 * 1,000 is
  // 262,144,000.
  EXPECT_EQ(mrvd::gpu_benchmark_run(*opened, context, 1e-6F, clock), 262'144'000u);

  // Every search launch fails from here on, so it is already the warm-up that returns this error.
  script.fail_search_launch = CL_INVALID_COMMAND_QUEUE;
  EXPECT_EQ(mrvd::gpu_benchmark_run(*opened, context, 1.0F, clock).error(),
            "OpenCL: CL_INVALID_COMMAND_QUEUE");
}

// Takes only a table and a device number, so it opens the device, makes the epoch 0 context and
// builds the dataset itself. A time of 0 keeps the run to the warm-up.
TEST_F(GpuBenchmarkRun, BuildsEpochZeroOnADeviceOfItsOwn) {
  script.skip_search_launches = true;
  std::vector<std::uint64_t> epochs;
  const auto maker = [&](std::uint64_t epoch) {
    epochs.push_back(epoch);
    return std::expected<mrvd::KawpowContext, mrvd::PowError>(small_kawpow_context(epoch, 1'021, 16'384));
  };
  EXPECT_EQ(mrvd::gpu_benchmark(api_, 0, 0.0F, maker), 0u);
  EXPECT_EQ(epochs, std::vector<std::uint64_t>{0});
  EXPECT_EQ(script.search_sizes, std::vector<std::size_t>{65'536 * 16});
  // Everything it built is released when it returns.
  EXPECT_EQ(std::ranges::count(script.released_buffer_sizes, std::size_t{16'384 * 128}), 1);

  // Errors on the way to the measurement are passed on: first the dataset that doesn't fit, then a
  // maker that gives no context, whose error keeps the text pow_error_display gives it.
  script.fail_buffer_of_size = 16'384 * 128;
  EXPECT_EQ(mrvd::gpu_benchmark(api_, 0, 1.0F, maker).error().text,
            "the GPU hasn't room for the 2 MB dataset: CL_MEM_OBJECT_ALLOCATION_FAILURE");
  const auto refused = mrvd::gpu_benchmark(api_, 0, 1.0F, [](std::uint64_t epoch) {
    return std::expected<mrvd::KawpowContext, mrvd::PowError>(
        std::unexpected(mrvd::PowError{mrvd::PowError::KawpowContextAlloc{epoch}}));
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text,
            mrvd::pow_error_display(mrvd::PowError{mrvd::PowError::KawpowContextAlloc{0}}));
}

}  // namespace

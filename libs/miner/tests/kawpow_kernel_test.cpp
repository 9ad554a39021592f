#include "mrvd/miner/kawpow_kernel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mrvd/miner/opencl.hpp"

namespace {

using mrvd::kawpow_kernel_source;
using mrvd::kawpow_merge_expression;
using mrvd::kawpow_random_program;

// Splits text in which every line, the last included, must end with a newline: "a\nb\n" gives two
// lines and empty text gives none. A tail without its newline fails the test and is dropped.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    EXPECT_NE(end, std::string_view::npos) << "a line without its line end";
    if (end == std::string_view::npos) break;
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The modulo plus one keeps the rotation between 1 and 31, so it never leaves the value unturned.
// OpenCL's rotate turns left, hence a right turn by r is written as a left turn by 32 - r.
TEST(KawpowMergeExpression, WritesEachFormWithItsRotation) {
  struct Case {
    std::uint32_t selector;
    std::string text;
  };
  const std::vector<Case> cases{
      {.selector = 0, .text = "mix[5] = (mix[5] * 33u) + c;"},
      {.selector = 1, .text = "mix[5] = (mix[5] ^ c) * 33u;"},
      // (sel >> 16) % 31 = 0: the smallest rotation, 1 left or 31 written as left.
      {.selector = 2, .text = "mix[5] = rotate(mix[5], 1u) ^ c;"},
      {.selector = 3, .text = "mix[5] = rotate(mix[5], 31u) ^ c;"},
      // (sel >> 16) % 31 = 30: the largest rotation.
      {.selector = (30u << 16) | 2u, .text = "mix[5] = rotate(mix[5], 31u) ^ c;"},
      {.selector = (30u << 16) | 3u, .text = "mix[5] = rotate(mix[5], 1u) ^ c;"},
      // 31 wraps to 0 in the modulo; only the low two bits pick the form.
      {.selector = (31u << 16) | 6u, .text = "mix[5] = rotate(mix[5], 1u) ^ c;"},
      // 0xFFFF % 31 + 1 = 2, so a rotation right by 2 as a left rotation by 30.
      {.selector = 0xFFFF'FFFFu, .text = "mix[5] = rotate(mix[5], 30u) ^ c;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kawpow_merge_expression("mix[5]", "c", c.selector), c.text) << c.selector;
}

TEST(KawpowRandomProgram, HasElevenCacheLinesEighteenMathLinesAndFourMerges) {
  // The last period doesn't fit in 32 bits, so the layout is also checked with a nonzero high
  // half.
  for (const std::uint64_t period : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x1'0000'0001}}) {
    const auto lines = lines_of(kawpow_random_program(period));
    ASSERT_EQ(lines.size(), 33u) << period;
    std::string kinds;
    for (const auto& line : lines) {
      // Exactly eight spaces of indentation; the offsets used in the tests depend on it.
      ASSERT_TRUE(line.starts_with("        ") && line[8] != ' ') << line;
      if (line.starts_with("        { uint c = c_dag[mix[")) {
        kinds += 'c';
      } else if (line.starts_with("        { uint d = ")) {
        kinds += 'm';
      } else {
        kinds += 'd';
      }
    }
    // Cache and math lines alternate while there are cache reads left: eleven pairs, then the
    // remaining seven math lines, then the four dataset merges.
    EXPECT_EQ(kinds, "cmcmcmcmcmcmcmcmcmcmcmmmmmmmmdddd") << period;
    // The dataset merges start at index 29, after 11 + 18 lines, and take data0 to data3 in order.
    EXPECT_TRUE(lines[29].starts_with("        mix[0] = ")) << lines[29];
    for (int k = 0; k < 4; ++k) {
      EXPECT_NE(lines[29 + static_cast<std::size_t>(k)].find("data" + std::to_string(k)), std::string::npos)
          << lines[29 + static_cast<std::size_t>(k)];
    }
  }
}

// 11 + 18 + 3 destination draws walk once through a shuffle of the 32
// registers, and the 11 cache reads take distinct sources.
TEST(KawpowRandomProgram, DrawsEveryDestinationOnceAndDistinctCacheSources) {
  for (const std::uint64_t period : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{12'345}}) {
    const auto lines = lines_of(kawpow_random_program(period));
    ASSERT_EQ(lines.size(), 33u);
    std::vector<int> destinations(32, 0);
    std::vector<int> sources(32, 0);
    const auto number_after = [](const std::string& line, std::size_t from) {
      return std::stoi(line.substr(from, line.find(']', from) - from));
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (i == 29) continue;  // the first dataset merge always targets mix[0]
      // In a braced line the merge follows the temporary's declaration, and "; mix[" is 6
      // characters long. A plain line starts with 8 spaces and "mix[", so its register number is
      // at 12.
      const auto merge_at = line.starts_with("        {") ? line.find("; mix[") + 6 : std::size_t{12};
      // A register number of 32 or more makes at() throw, which fails the test instead of writing
      // past the end.
      ++destinations.at(static_cast<std::size_t>(number_after(line, merge_at)));
      if (line.starts_with("        { uint c"))
        ++sources.at(static_cast<std::size_t>(number_after(line, 29)));
    }
    for (int r = 0; r < 32; ++r) {
      // The 32 counted draws over 32 registers must hit each one exactly once; the 11 cache
      // sources can only be held to at most once.
      EXPECT_EQ(destinations[static_cast<std::size_t>(r)], 1) << "period " << period << " register " << r;
      EXPECT_LE(sources[static_cast<std::size_t>(r)], 1) << "period " << period << " register " << r;
    }
  }
}

TEST(KawpowKernelSource, PutsTheProgramInPlaceOfTheMarkerOnce) {
  for (const std::uint64_t period : {std::uint64_t{0}, std::uint64_t{7}}) {
    const std::string source = kawpow_kernel_source(period);
    const std::string program = kawpow_random_program(period);
    EXPECT_EQ(count_of(source, "/*PROGRAM*/"), 0u);
    EXPECT_EQ(count_of(source, program), 1u);
    // Right after the fourth dataset load, alone at the start of its lines.
    EXPECT_NE(source.find("data.w;\n" + program + "\n    }"), std::string::npos);
    EXPECT_EQ(count_of(source, "__kernel"), 1u);
    EXPECT_NE(source.find("void search("), std::string::npos);
    EXPECT_NE(source.find("reqd_work_group_size(256, 1, 1)"), std::string::npos);
  }
}

TEST(KawpowKernelSource, IsTheSameEveryTimeForAPeriodAndDiffersBetweenPeriods) {
  // Two calls must agree, so no generator state may carry over from one to the next.
  EXPECT_EQ(kawpow_kernel_source(0), kawpow_kernel_source(0));
  EXPECT_EQ(kawpow_kernel_source(1), kawpow_kernel_source(1));
  EXPECT_NE(kawpow_random_program(0), kawpow_random_program(1));
  EXPECT_NE(kawpow_kernel_source(0), kawpow_kernel_source(1));
  // The high half of the period seeds the generator too.
  EXPECT_NE(kawpow_random_program(1), kawpow_random_program(std::uint64_t{1} | std::uint64_t{1} << 32));
}

TEST(KawpowDagKernelSource, HoldsOneKernelNamedDagItems) {
  const std::string_view source = mrvd::kawpow_dag_kernel_source();
  EXPECT_EQ(count_of(source, "__kernel"), 1u);
  // Compares the whole parameter list, so a changed order or type fails as well.
  EXPECT_NE(
      source.find(
          "void dag_items(__global const uint *cache, uint cache_items, __global uint *dag, uint start)"),
      std::string_view::npos);
}

TEST(OpenClStatusName, SpellsStatusesAsTheHeadersDo) {
  struct Case {
    cl_int status;
    std::string_view name;
  };
  // Every status of the headers by its number, one row each, and the gaps
  // around them.
  const std::vector<Case> cases{
      {0, "CL_SUCCESS"},
      {-1, "CL_DEVICE_NOT_FOUND"},
      {-2, "CL_DEVICE_NOT_AVAILABLE"},
      {-3, "CL_COMPILER_NOT_AVAILABLE"},
      {-4, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
      {-5, "CL_OUT_OF_RESOURCES"},
      {-6, "CL_OUT_OF_HOST_MEMORY"},
      {-7, "CL_PROFILING_INFO_NOT_AVAILABLE"},
      {-8, "CL_MEM_COPY_OVERLAP"},
      {-9, "CL_IMAGE_FORMAT_MISMATCH"},
      {-10, "CL_IMAGE_FORMAT_NOT_SUPPORTED"},
      {-11, "CL_BUILD_PROGRAM_FAILURE"},
      {-12, "CL_MAP_FAILURE"},
      {-13, "CL_MISALIGNED_SUB_BUFFER_OFFSET"},
      {-14, "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST"},
      {-15, "CL_COMPILE_PROGRAM_FAILURE"},
      {-16, "CL_LINKER_NOT_AVAILABLE"},
      {-17, "CL_LINK_PROGRAM_FAILURE"},
      {-18, "CL_DEVICE_PARTITION_FAILED"},
      {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
      {-20, "UNKNOWN_ERROR"},
      {-29, "UNKNOWN_ERROR"},
      {-30, "CL_INVALID_VALUE"},
      {-31, "CL_INVALID_DEVICE_TYPE"},
      {-32, "CL_INVALID_PLATFORM"},
      {-33, "CL_INVALID_DEVICE"},
      {-34, "CL_INVALID_CONTEXT"},
      {-35, "CL_INVALID_QUEUE_PROPERTIES"},
      {-36, "CL_INVALID_COMMAND_QUEUE"},
      {-37, "CL_INVALID_HOST_PTR"},
      {-38, "CL_INVALID_MEM_OBJECT"},
      {-39, "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR"},
      {-40, "CL_INVALID_IMAGE_SIZE"},
      {-41, "CL_INVALID_SAMPLER"},
      {-42, "CL_INVALID_BINARY"},
      {-43, "CL_INVALID_BUILD_OPTIONS"},
      {-44, "CL_INVALID_PROGRAM"},
      {-45, "CL_INVALID_PROGRAM_EXECUTABLE"},
      {-46, "CL_INVALID_KERNEL_NAME"},
      {-47, "CL_INVALID_KERNEL_DEFINITION"},
      {-48, "CL_INVALID_KERNEL"},
      {-49, "CL_INVALID_ARG_INDEX"},
      {-50, "CL_INVALID_ARG_VALUE"},
      {-51, "CL_INVALID_ARG_SIZE"},
      {-52, "CL_INVALID_KERNEL_ARGS"},
      {-53, "CL_INVALID_WORK_DIMENSION"},
      {-54, "CL_INVALID_WORK_GROUP_SIZE"},
      {-55, "CL_INVALID_WORK_ITEM_SIZE"},
      {-56, "CL_INVALID_GLOBAL_OFFSET"},
      {-57, "CL_INVALID_EVENT_WAIT_LIST"},
      {-58, "CL_INVALID_EVENT"},
      {-59, "CL_INVALID_OPERATION"},
      {-60, "CL_INVALID_GL_OBJECT"},
      {-61, "CL_INVALID_BUFFER_SIZE"},
      {-62, "CL_INVALID_MIP_LEVEL"},
      {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
      {-64, "CL_INVALID_PROPERTY"},
      {-65, "CL_INVALID_IMAGE_DESCRIPTOR"},
      {-66, "CL_INVALID_COMPILER_OPTIONS"},
      {-67, "CL_INVALID_LINKER_OPTIONS"},
      {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
      {-69, "CL_INVALID_PIPE_SIZE"},
      {-70, "CL_INVALID_DEVICE_QUEUE"},
      {-71, "CL_INVALID_SPEC_ID"},
      {-72, "CL_MAX_SIZE_RESTRICTION_EXCEEDED"},
      {-73, "UNKNOWN_ERROR"},
      {-1001, "CL_PLATFORM_NOT_FOUND_KHR"},
      {1, "UNKNOWN_ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(mrvd::opencl_status_name(c.status), c.name) << c.status;
}

}  // namespace

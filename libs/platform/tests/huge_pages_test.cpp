// ctest-labels: posix
#include "mrvd/platform/huge_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace mrvd {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kRegion = 8 * kHugePage;

// The kernel's transparent huge page mode: "always", "madvise" or "never";
// empty when the kernel has none.
std::string huge_page_mode() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(file, line);
  const auto open = line.find('[');
  const auto close = line.find(']');
  if (open == std::string::npos || close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

// Kilobytes of AnonHugePages of the mapping that holds `address`.
std::uint64_t anon_huge_kb(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
      continue;
    }
    if (inside && line.starts_with("AnonHugePages:")) return std::stoull(line.substr(14));
  }
  return 0;
}

// An anonymous region of kRegion bytes whose start is huge-page aligned, so
// that every 2 MB of it can become one huge page.
class HugePageRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    raw_ = mmap(nullptr, kRegion + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw_, MAP_FAILED);
    const auto start = reinterpret_cast<std::uintptr_t>(raw_);
    memory_ = reinterpret_cast<std::uint8_t*>((start + kHugePage - 1) / kHugePage * kHugePage);
  }
  void TearDown() override {
    if (raw_ != MAP_FAILED) munmap(raw_, kRegion + kHugePage);
  }
  void touch() { std::memset(memory_, 0x5A, kRegion); }

  void* raw_ = MAP_FAILED;
  std::uint8_t* memory_ = nullptr;
};

TEST_F(HugePageRegion, AdvisedMemoryFaultsInHugePagesAndUnadvisedDoesNot) {
  const std::string mode = huge_page_mode();
  if (mode != "madvise") GTEST_SKIP() << "transparent huge pages are '" << mode << "', not madvise";
  // Unaligned ends, as a library allocation has them: the whole pages inside still count.
  ASSERT_TRUE(advise_huge_pages(memory_ + 100, kRegion - 200));
  touch();
  EXPECT_GT(anon_huge_kb(memory_ + kHugePage), 0u);
  EXPECT_EQ(memory_[kRegion - 1], 0x5A);
}

TEST_F(HugePageRegion, MemoryLeftUnadvisedStaysOnSmallPages) {
  const std::string mode = huge_page_mode();
  if (mode != "madvise") GTEST_SKIP() << "transparent huge pages are '" << mode << "', not madvise";
  touch();
  EXPECT_EQ(anon_huge_kb(memory_ + kHugePage), 0u);
}

TEST_F(HugePageRegion, RangesWithoutAWholePageAreRefused) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_FALSE(advise_huge_pages(nullptr, kRegion));
  EXPECT_FALSE(advise_huge_pages(memory_, 0));
  EXPECT_FALSE(advise_huge_pages(memory_ + 1, page));             // straddles two pages, holds neither
  EXPECT_FALSE(advise_huge_pages(memory_ + 1, ~std::size_t{0}));  // wraps around
}

}  // namespace
// The hint never changes what the memory holds, whatever range it is given:
// empty, smaller than a huge page, unaligned, or spanning several.
TEST(HugePages, AdviceKeepsContentsForAnyRange) {
  constexpr std::size_t bytes = 9u << 20;
  auto* memory = static_cast<unsigned char*>(std::malloc(bytes));
  ASSERT_NE(memory, nullptr);
  for (std::size_t i = 0; i < bytes; ++i) memory[i] = static_cast<unsigned char>(i * 131 + 7);
  mrvd::advise_huge_pages(nullptr, 0);
  mrvd::advise_huge_pages(memory, 0);
  mrvd::advise_huge_pages(memory + 3, 4096);
  mrvd::advise_huge_pages(memory + 17, bytes - 17);
  mrvd::advise_huge_pages(memory, bytes);
  bool same = true;
  for (std::size_t i = 0; i < bytes && same; ++i) same = memory[i] == static_cast<unsigned char>(i * 131 + 7);
  EXPECT_TRUE(same);
  std::free(memory);
}

}  // namespace mrvd

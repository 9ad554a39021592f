#include "mrvd/platform/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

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

// Memory advised before it is first written reads as zero, like any fresh page.
TEST(HugePages, FreshMemoryAdvisedFirstStillReadsZero) {
  constexpr std::size_t bytes = 8u << 20;
  auto* memory = static_cast<unsigned char*>(std::calloc(1, bytes));
  ASSERT_NE(memory, nullptr);
  mrvd::advise_huge_pages(memory, bytes);
  std::vector<unsigned char> zero(bytes);
  EXPECT_EQ(std::memcmp(memory, zero.data(), bytes), 0);
  memory[bytes / 2] = 1;
  EXPECT_EQ(memory[bytes / 2], 1);
  std::free(memory);
}

}  // namespace

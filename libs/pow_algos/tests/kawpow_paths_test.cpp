// ctest-labels: vectors
#include "mrvd/pow_algos/kawpow_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/pow_algos/keccak.hpp"
#include "mrvd/testing/vectors.hpp"

namespace {

using mrvd::KawpowPath;
using mrvd::testing::hex_bytes;

// Every path this processor can run, named in the failure messages; the
// portable path always runs.
class KawpowPaths : public ::testing::TestWithParam<KawpowPath> {
 protected:
  // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, so a path's
  // instructions are not run on a processor that lacks them.
  void SetUp() override {
    if (!mrvd::kawpow_path_supported(GetParam())) {
      GTEST_SKIP() << mrvd::kawpow_path_name(GetParam()) << " is not available on this processor";
    }
  }
  // Tests reach the functions through these two tables: path() is the one under test, portable()
  // the reference. When the parameter is Portable both are the same, so only the published vectors
  // and the plain remainders check anything then.
  const mrvd::KawpowPathFunctions& path() const { return mrvd::kawpow_path_functions(GetParam()); }
  const mrvd::KawpowPathFunctions& portable() const {
    return mrvd::kawpow_path_functions(KawpowPath::Portable);
  }
};

// The generator's string becomes part of the test's name, so each path name must be unique and
// made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(All, KawpowPaths, ::testing::ValuesIn(mrvd::kawpow_all_paths),
                         [](const auto& info) { return std::string(mrvd::kawpow_path_name(info.param)); });

// Builds the context of an epoch on first use and keeps it until the program ends, so the tests of
// every path share it. A std::map never moves its elements, so a reference returned earlier stays
// valid when another epoch is added. There is no lock around the map: call it from one thread.
const mrvd::KawpowContext& context_for(std::uint64_t epoch) {
  static std::map<std::uint64_t, mrvd::KawpowContext> contexts;
  auto it = contexts.find(epoch);
  // The lookup comes first because emplace's arguments are evaluated before the call: without it,
  // the costly context would be built again even for an epoch already held.
  if (it == contexts.end()) it = contexts.emplace(epoch, *mrvd::kawpow_context_new(epoch)).first;
  return it->second;
}

TEST(KawpowPathChoice, SelectedPathIsTheHighestSupported) {
  EXPECT_TRUE(mrvd::kawpow_path_supported(KawpowPath::Portable));
  // Each level includes the one below it.
  if (mrvd::kawpow_path_supported(KawpowPath::Avx512)) {
    EXPECT_TRUE(mrvd::kawpow_path_supported(KawpowPath::Avx2));
  }
  // The last supported entry wins, so this needs kawpow_all_paths to run from the lowest path to
  // the highest. With Portable and Avx2 supported but not Avx512, best ends as Avx2.
  KawpowPath best = KawpowPath::Portable;
  for (const KawpowPath p : mrvd::kawpow_all_paths) {
    if (mrvd::kawpow_path_supported(p)) best = p;
  }
  EXPECT_EQ(mrvd::kawpow_selected_path(), best);
  // Compares addresses, not contents: both functions must hand out the same lasting table for a
  // path, not equal copies.
  EXPECT_EQ(&mrvd::kawpow_selected_functions(), &mrvd::kawpow_path_functions(best));
#if defined(__x86_64__)
  // The compiler's own reading of cpuid and xgetbv, for the words the
  // choice reads on this processor.
  __builtin_cpu_init();
  // The builtin returns an int that may be any nonzero value, hence the comparison with 0 before
  // it meets a bool. Equality checks both directions: a path offered without its instructions
  // fails, and so does one withheld from a processor that has them.
  EXPECT_EQ(mrvd::kawpow_path_supported(KawpowPath::Avx2), __builtin_cpu_supports("x86-64-v3") != 0);
  EXPECT_EQ(mrvd::kawpow_path_supported(KawpowPath::Avx512), __builtin_cpu_supports("x86-64-v4") != 0);
#endif
  // Each path runs its own entries, so that the cross-checks against the
  // portable path compare two paths.
  for (const KawpowPath p : mrvd::kawpow_all_paths) {
    if (p == KawpowPath::Portable || !mrvd::kawpow_path_supported(p)) continue;
    // If two tables named the same compute function, every comparison with the portable path would
    // pass without testing anything.
    EXPECT_NE(mrvd::kawpow_path_functions(p).compute,
              mrvd::kawpow_path_functions(KawpowPath::Portable).compute)
        << mrvd::kawpow_path_name(p);
  }
}

// Intel's bit positions, written out here apart from the code's.
constexpr std::uint32_t bit(int n) {
  // The unsigned 1 keeps bit(31) well defined; n must stay within 0 to 31.
  return 1u << n;
}
// CPUID leaf 1 ECX: SSSE3 9, FMA 12, SSE4.1 19, SSE4.2 20, MOVBE 22,
// POPCNT 23, OSXSAVE 27, AVX 28, F16C 29.
constexpr std::uint32_t kLeaf1V3 =
    bit(9) | bit(12) | bit(19) | bit(20) | bit(22) | bit(23) | bit(27) | bit(28) | bit(29);
// Leaf 7 EBX: BMI1 3, AVX2 5, BMI2 8; AVX-512 F 16, DQ 17, CD 28, BW 30, VL 31.
constexpr std::uint32_t kLeaf7V3 = bit(3) | bit(5) | bit(8);
// Only the bits that AVX-512 adds; a processor for that path needs kLeaf7V3 as well, which
// v4_leaf7 below joins to it.
constexpr std::uint32_t kLeaf7Avx512 = bit(16) | bit(17) | bit(28) | bit(30) | bit(31);
// Leaf 0x80000001 ECX: LZCNT 5.
constexpr std::uint32_t kLzcnt = bit(5);
// XCR0: x87 0, XMM 1, upper YMM 2, opmask 5, upper ZMM0-15 6, ZMM16-31 7.
constexpr std::uint64_t kXcr0Ymm = 0x07;
// 0xE7 is 0x07 plus bits 5, 6 and 7 (0x20 + 0x40 + 0x80), so state that satisfies the ZMM check
// also satisfies the YMM one.
constexpr std::uint64_t kXcr0Zmm = 0xE7;

// Passes made-up CPUID and XCR0 words to kawpow_best_path, so every outcome is checked whatever
// processor runs the test. Losing something only AVX-512 needs drops the choice to Avx2; losing
// something AVX2 needs drops it to Portable, even with all AVX-512 bits set.
TEST(KawpowPathChoice, BestPathNeedsEveryInstructionSetAndTheSavedRegisters) {
  using mrvd::KawpowCpuWords;
  struct Case {
    const char* what;
    KawpowCpuWords cpu;
    KawpowPath expected;
  };
  constexpr std::uint32_t v4_leaf7 = kLeaf7V3 | kLeaf7Avx512;
  // The odd XCR0 values each leave out one piece of state: 0x03 lacks upper YMM, 0x05 lacks XMM,
  // 0x27 has the opmask but neither ZMM part, and 0x67 lacks only ZMM16-31. 0x2FF sets bit 9
  // beyond the needed ones, so a check for equality with 0xE7, rather than for those bits, would
  // fail.
  std::vector<Case> cases = {
      {"nothing", {}, KawpowPath::Portable},
      {"no AVX2",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = 0, .extended1_ecx = kLzcnt, .xcr0 = kXcr0Zmm},
       KawpowPath::Portable},
      {"AVX2, YMM saved",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = kLeaf7V3, .extended1_ecx = kLzcnt, .xcr0 = kXcr0Ymm},
       KawpowPath::Avx2},
      {"AVX2, YMM not saved",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = kLeaf7V3, .extended1_ecx = kLzcnt, .xcr0 = 0x03},
       KawpowPath::Portable},
      {"AVX2, upper YMM without XMM",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = kLeaf7V3, .extended1_ecx = kLzcnt, .xcr0 = 0x05},
       KawpowPath::Portable},
      {"AVX2, XCR0 but OSXSAVE clear",
       {.leaf1_ecx = kLeaf1V3 & ~bit(27), .leaf7_ebx = kLeaf7V3, .extended1_ecx = kLzcnt, .xcr0 = kXcr0Ymm},
       KawpowPath::Portable},
      {"AVX-512, ZMM saved",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = v4_leaf7, .extended1_ecx = kLzcnt, .xcr0 = kXcr0Zmm},
       KawpowPath::Avx512},
      {"AVX-512, state past ZMM saved too",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = v4_leaf7, .extended1_ecx = kLzcnt, .xcr0 = 0x2FF},
       KawpowPath::Avx512},
      {"AVX-512, only YMM saved",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = v4_leaf7, .extended1_ecx = kLzcnt, .xcr0 = kXcr0Ymm},
       KawpowPath::Avx2},
      {"AVX-512, opmask but no upper ZMM saved",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = v4_leaf7, .extended1_ecx = kLzcnt, .xcr0 = 0x27},
       KawpowPath::Avx2},
      {"AVX-512, ZMM16-31 not saved",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = v4_leaf7, .extended1_ecx = kLzcnt, .xcr0 = 0x67},
       KawpowPath::Avx2},
      {"AVX-512, XCR0 but OSXSAVE clear",
       {.leaf1_ecx = kLeaf1V3 & ~bit(27), .leaf7_ebx = v4_leaf7, .extended1_ecx = kLzcnt, .xcr0 = kXcr0Zmm},
       KawpowPath::Portable},
      {"AVX-512 without LZCNT",
       {.leaf1_ecx = kLeaf1V3, .leaf7_ebx = v4_leaf7, .extended1_ecx = 0, .xcr0 = kXcr0Zmm},
       KawpowPath::Portable},
  };
  // Each instruction set a path is compiled for, missing alone from an
  // AVX-512 processor.
  const KawpowCpuWords v4{
      .leaf1_ecx = kLeaf1V3, .leaf7_ebx = v4_leaf7, .extended1_ecx = kLzcnt, .xcr0 = kXcr0Zmm};
  // Bits outside the masks add no case. The masks hold 9, 3 and 5 bits, so the loop adds 17 cases.
  for (int b = 0; b < 32; ++b) {
    KawpowCpuWords cpu = v4;
    cpu.leaf1_ecx &= ~bit(b);
    if (kLeaf1V3 & bit(b)) cases.push_back({"without a leaf 1 bit", cpu, KawpowPath::Portable});
    // Starts again from the full set; otherwise the leaf 1 bit just cleared would still be missing
    // and the AVX-512 cases would give Portable instead of Avx2.
    cpu = v4;
    cpu.leaf7_ebx &= ~bit(b);
    if (kLeaf7V3 & bit(b)) cases.push_back({"without a leaf 7 bit", cpu, KawpowPath::Portable});
    if (kLeaf7Avx512 & bit(b)) cases.push_back({"without a leaf 7 bit", cpu, KawpowPath::Avx2});
  }
  for (const Case& c : cases) {
    // Comparing names rather than enum values makes a failure print readable paths; it relies on
    // no two paths sharing a name.
    EXPECT_EQ(mrvd::kawpow_path_name(mrvd::kawpow_best_path(c.cpu)), mrvd::kawpow_path_name(c.expected))
        << c.what << std::hex << ": leaf 1 " << c.cpu.leaf1_ecx << ", leaf 7 " << c.cpu.leaf7_ebx
        << ", extended " << c.cpu.extended1_ecx << ", XCR0 " << c.cpu.xcr0;
  }
}

TEST_P(KawpowPaths, PermutationsAgreeWithThePortablePathAndTheVectors) {
  const auto doc = mrvd::testing::load_vectors("keccak.json");
  ASSERT_TRUE(doc.is_object());
  // An empty list would let the loop pass without checking a single state.
  ASSERT_FALSE(doc["keccak_f800"].empty());
  for (const auto& row : doc["keccak_f800"]) {
    // The permutation overwrites its argument, so each row is read into a fresh array.
    auto state = row["state_in"].get<std::array<std::uint32_t, 25>>();
    path().keccak_f800(state);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // template brackets.
    EXPECT_EQ(state, (row["state_out"].get<std::array<std::uint32_t, 25>>()));
  }

  // A fixed seed gives the same states on every run, so the round number in a failure message is
  // enough to find the state again.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 64; ++round) {
    std::array<std::uint64_t, 25> wide;
    std::array<std::uint32_t, 25> narrow;
    mrvd::KawpowItem512 item;
    for (auto& lane : wide) lane = rng();
    for (auto& lane : narrow) lane = static_cast<std::uint32_t>(rng());
    for (auto& word : item) word = static_cast<std::uint32_t>(rng());
    // The copies must be taken before either path runs, since both permutations work in place.
    auto wide_expected = wide;
    auto narrow_expected = narrow;
    portable().keccak_f1600(wide_expected);
    portable().keccak_f800(narrow_expected);
    path().keccak_f1600(wide);
    path().keccak_f800(narrow);
    EXPECT_EQ(wide, wide_expected) << "state " << round;
    EXPECT_EQ(narrow, narrow_expected) << "state " << round;
    EXPECT_EQ(path().keccak512_words(item), portable().keccak512_words(item)) << "state " << round;
  }
}

// The whole epoch-0 light cache and L1 cache, built on the path.
TEST_P(KawpowPaths, Epoch0CachesMatchPublishedVectors) {
  const auto epochs = mrvd::testing::load_vectors("ethash_epochs.json");
  const auto kawpow = mrvd::testing::load_vectors("kawpow.json");
  ASSERT_TRUE(epochs.is_object());
  ASSERT_TRUE(kawpow.is_object());
  std::string digest_hex;
  for (const auto& row : epochs["light_cache_digests"]) {
    if (row["epoch"].get<int>() == 0) digest_hex = row["keccak256_of_light_cache"].get<std::string>();
  }
  // Also catches a vector file without an epoch 0 row, which leaves the string empty.
  ASSERT_FALSE(digest_hex.empty());
  const auto l1_words = kawpow["l1_cache_epoch0_first_words"].get<std::vector<std::uint32_t>>();
  ASSERT_FALSE(l1_words.empty());

  const std::uint32_t n = mrvd::kawpow_light_cache_items(0);
  std::vector<mrvd::KawpowItem512> light(n);
  std::vector<std::uint32_t> l1(mrvd::kawpow_l1_cache_words);
  // Writes into the caller's buffers, which must already hold n items and kawpow_l1_cache_words
  // words.
  path().build_caches(light.data(), n, mrvd::kawpow_epoch_seed(0), l1.data());

  const auto digest = mrvd::keccak256(
      {reinterpret_cast<const std::uint8_t*>(light.data()), light.size() * sizeof(mrvd::KawpowItem512)});
  EXPECT_EQ(mrvd::to_hex(digest), digest_hex);
  // Checks only as many leading words as the vector file lists; the comparison with the shared
  // context below covers the whole L1 cache.
  EXPECT_TRUE(std::equal(l1_words.begin(), l1_words.end(), l1.begin()));
  const auto& built = context_for(0).core();
  EXPECT_TRUE(std::equal(l1.begin(), l1.end(), built.l1_cache))
      << "L1 cache differs from the selected path's";
}

TEST_P(KawpowPaths, HashesMatchPublishedVectors) {
  const auto doc = mrvd::testing::load_vectors("kawpow.json");
  ASSERT_TRUE(doc.is_object());
  ASSERT_FALSE(doc["hashes"].empty());
  for (const auto& row : doc["hashes"]) {
    const auto block = row["block_number"].get<std::uint64_t>();
    const auto nonce = std::stoull(row["nonce"].get<std::string>(), nullptr, 16);
    const auto header = hex_bytes(row["header_hash"].get<std::string>());
    // Must stop the test here: the fixed-size span below covers 32 bytes whatever the vector's
    // real length, so a shorter header would be read past its end.
    ASSERT_EQ(header.size(), 32u);
    std::array<std::uint8_t, 32> mix{};
    std::array<std::uint8_t, 32> final_hash{};
    // An epoch spans 7500 blocks: block 7499 uses context 0 and block 7500 uses context 1.
    path().compute(context_for(block / 7500).core(), static_cast<std::int32_t>(block),
                   std::span<const std::uint8_t, 32>(header.data(), 32), nonce, mix, final_hash);
    EXPECT_EQ(mrvd::to_hex(mix), row["mix_hash"].get<std::string>()) << "block " << block;
    EXPECT_EQ(mrvd::to_hex(final_hash), row["final_hash"].get<std::string>()) << "block " << block;
  }
}

// Many periods (so every math and merge operation is drawn) and nonces
// against the portable path, on the epoch-0 context.
TEST_P(KawpowPaths, HashesAgreeWithThePortablePathAcrossPeriods) {
  if (GetParam() == KawpowPath::Portable) GTEST_SKIP() << "the portable path is the reference here";
  const auto& context = context_for(0).core();
  std::mt19937_64 rng(11);
  // Steps through 50 blocks, 0 to 7399, all inside epoch 0. KawPow draws a new program every 3
  // blocks, so a step of 151 puts each block in a different period.
  for (std::int32_t block = 0; block < 7500; block += 151) {
    std::array<std::uint8_t, 32> header;
    for (auto& b : header) b = static_cast<std::uint8_t>(rng());
    const std::uint64_t nonce = rng();
    std::array<std::uint8_t, 32> mix{}, final_hash{}, mix_expected{}, final_expected{};
    path().compute(context, block, header, nonce, mix, final_hash);
    portable().compute(context, block, header, nonce, mix_expected, final_expected);
    EXPECT_EQ(mix, mix_expected) << "block " << block;
    EXPECT_EQ(final_hash, final_expected) << "block " << block;
  }
}

// A 512-bit dataset item, written out with plain remainders.
mrvd::KawpowItem512 reference_item(const std::vector<mrvd::KawpowItem512>& cache, std::uint32_t index) {
  // The cache must not be empty, since n is the divisor of every remainder below.
  const auto n = static_cast<std::uint32_t>(cache.size());
  const auto fnv1 = [](std::uint32_t u, std::uint32_t v) { return (u * 0x01000193u) ^ v; };
  mrvd::KawpowItem512 mix = cache[index % n];
  mix[0] ^= index;
  mix = mrvd::kawpow_path_functions(KawpowPath::Portable).keccak512_words(mix);
  // Each parent's index depends on the mix left by the round before, so the rounds cannot be
  // reordered. With a single-item cache, % n gives 0 and every round mixes in the same item.
  for (std::uint32_t j = 0; j < 512; ++j) {
    const mrvd::KawpowItem512& parent = cache[fnv1(index ^ j, mix[j % 16]) % n];
    for (std::size_t k = 0; k < 16; ++k) mix[k] = fnv1(mix[k], parent[k]);
  }
  return mrvd::kawpow_path_functions(KawpowPath::Portable).keccak512_words(mix);
}

// Contexts over made-up caches of any size, as the GPU lane builds them:
// light caches down to one item, dataset counts down to two, and 2,048-bit
// item indices up to the top of the 32-bit range of 512-bit items.
TEST_P(KawpowPaths, MadeUpContextsAgreeWithPlainRemainders) {
  std::mt19937_64 rng(5);
  struct Case {
    std::uint32_t light_items;
    std::int32_t dataset_items;
  };
  // The large counts sit near the limits of the signed field: 2'147'418'083 is just below
  // 2'147'483'647.
  for (const Case c : {Case{.light_items = 1, .dataset_items = 2}, Case{.light_items = 2, .dataset_items = 3},
                       Case{.light_items = 3, .dataset_items = 1'000'003},
                       Case{.light_items = 1021, .dataset_items = 2'147'418'083},
                       Case{.light_items = 65'537, .dataset_items = 8'388'593}}) {
    std::vector<mrvd::KawpowItem512> light(c.light_items);
    for (auto& item : light) {
      for (auto& word : item) word = static_cast<std::uint32_t>(rng());
    }
    std::vector<std::uint32_t> l1(mrvd::kawpow_l1_cache_words);
    for (auto& word : l1) word = static_cast<std::uint32_t>(rng());
    // The context only points into light and l1, so neither may be resized or destroyed while it
    // is in use.
    const mrvd::KawpowEpochContext context{
        .epoch_number = 0,
        .light_cache_num_items = static_cast<std::int32_t>(c.light_items),
        .light_cache = light.data(),
        .l1_cache = l1.data(),
        .full_dataset_num_items = c.dataset_items,
        .full_dataset = nullptr,
    };
    // The last index reaches the top exactly: 0x3fffffff * 4 + 3 is 0xffffffff. One more would
    // wrap index * 4 round to 0.
    for (const std::uint32_t index : {0u, 1u, 12'345u, 0x3fff'fffeu, 0x3fff'ffffu}) {
      const mrvd::KawpowItem2048 item = path().dataset_item_2048(context, index);
      for (std::uint32_t q = 0; q < 4; ++q) {
        const auto expected = reference_item(light, index * 4 + q);
        // A 2,048-bit item is four 512-bit items of 16 words in a row, so part 3 starts at word
        // 48.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), item.begin() + 16 * q))
            << c.light_items << " items, index " << index << " part " << q;
      }
    }
    std::array<std::uint8_t, 32> header;
    for (auto& b : header) b = static_cast<std::uint8_t>(rng());
    std::array<std::uint8_t, 32> mix{}, final_hash{}, mix_expected{}, final_expected{};
    // No published hash exists for made-up caches, so the portable path's result, from the same
    // arguments, is the reference.
    path().compute(context, 1'000'000, header, 42, mix, final_hash);
    portable().compute(context, 1'000'000, header, 42, mix_expected, final_expected);
    EXPECT_EQ(mix, mix_expected) << c.light_items << " items";
    EXPECT_EQ(final_hash, final_expected) << c.light_items << " items";
  }
}

}  // namespace

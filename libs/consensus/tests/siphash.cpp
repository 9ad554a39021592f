/*
 * Checks siphash_2_4 against published reference values under one fixed key. Messages are
 * generated as counting bytes, hashed, and compared as 64-bit integers, once for a single worked
 * example and once for each table entry. The table stores outputs as little-endian hex, so the
 * test converts each entry to an integer before comparing.
 */
#include "mrvd/consensus/siphash.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "mrvd/testing/vectors.hpp"

namespace mrvd {
namespace {

// The reference vectors of SipHash-2-4 (64-bit output) from the SipHash
// paper's reference code: key 00 01 .. 0f, entry i hashes the message
// 00 01 .. (i-1); each entry is the output written as 8 little-endian bytes.
constexpr std::string_view kReferenceOutputs[64] = {
    "310e0edd47db6f72", "fd67dc93c539f874", "5a4fa9d909806c0d", "2d7efbd796666785", "b7877127e09427cf",
    "8da699cd64557618", "cee3fe586e46c9cb", "37d1018bf50002ab", "6224939a79f5f593", "b0e4a90bdf82009e",
    "f3b9dd94c5bb5d7a", "a7ad6b22462fb3f4", "fbe50e86bc8f1e75", "903d84c02756ea14", "eef27a8e90ca23f7",
    "e545be4961ca29a1", "db9bc2577fcc2a3f", "9447be2cf5e99a69", "9cd38d96f0b3c14b", "bd6179a71dc96dbb",
    "98eea21af25cd6be", "c7673b2eb0cbf2d0", "883ea3e395675393", "c8ce5ccd8c030ca8", "94af49f6c650adb8",
    "eab8858ade92e1bc", "f315bb5bb835d817", "adcf6b0763612e2f", "a5c91da7acaa4dde", "716595876650a2a6",
    "28ef495c53a387ad", "42c341d8fa92d832", "ce7cf2722f512771", "e37859f94623f3a7", "381205bb1ab0e012",
    "ae97a10fd434e015", "b4a31508beff4d31", "81396229f0907902", "4d0cf49ee5d4dcca", "5c73336a76d8bf9a",
    "d0a704536ba93e0e", "925958fcd6420cad", "a915c29bc8067318", "952b79f3bc0aa6d4", "f21df2e41d4535f9",
    "87577519048f53a9", "10a56cf5dfcd9adb", "eb75095ccd986cd0", "51a9cb9ecba312e6", "96afadfc2ce666c7",
    "72fe52975a4364ee", "5a1645b276d592a1", "b274cb8ebf87870a", "6f9bb4203de7b381", "eaecb2a30b22a87f",
    "9924a43cc1315724", "bd838d3aafbf8db7", "0b1a2a3265d51aea", "135079a3231ce660", "932b2846e4d70666",
    "e1915f5cb1eca46c", "f325965ca16d629f", "575ff28e60381be5", "724506eb4c328a95",
};

// Each half of the key is eight key bytes read as a little-endian integer: bytes 00 to 07 put 00
// in the lowest position, and bytes 08 to 0f form the second half in the same way.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// The cast wraps above 255, but the longest message used here has 63 bytes. Length 0 gives an
// empty message.
std::vector<std::uint8_t> counting_message(std::size_t length) {
  std::vector<std::uint8_t> message(length);
  for (std::size_t i = 0; i < length; ++i) {
    message[i] = static_cast<std::uint8_t>(i);
  }
  return message;
}

TEST(SipHash24, MatchesThePapersWorkedExample) {
  // Appendix A: key 00..0f, the 15-byte message 00..0e.
  EXPECT_EQ(siphash_2_4(kK0, kK1, counting_message(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash24, MatchesTheReferenceTable) {
  // Lengths 0 to 63 cover each possible remainder of the final eight-byte word, including messages
  // that end exactly on a word.
  for (std::size_t length = 0; length < std::size(kReferenceOutputs); ++length) {
    const auto expected_bytes = testing::hex_bytes(kReferenceOutputs[length]);
    // Must stop the test here, since the loop below reads eight bytes without checking.
    ASSERT_EQ(expected_bytes.size(), 8u);
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      // Byte i lands at bit 8 * i. Entry 15, e545be4961ca29a1, becomes 0xa129ca6149be45e5, the
      // value of the worked example above.
      expected |= static_cast<std::uint64_t>(expected_bytes[i]) << (8 * i);
    }
    EXPECT_EQ(siphash_2_4(kK0, kK1, counting_message(length)), expected) << "message length " << length;
  }
}

}  // namespace
}  // namespace mrvd

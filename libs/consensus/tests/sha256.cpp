// ctest-labels: vectors
#include "mrvd/consensus/sha256.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/testing/vectors.hpp"

namespace mrvd {
namespace {

// Portable is listed unconditionally, so loops over the result run at least once. The SHA-NI path
// is added only after the processor check, because its instructions cannot run elsewhere.
std::vector<Sha256Path> available_paths() {
  std::vector<Sha256Path> paths = {Sha256Path::Portable};
  if (sha256_shani_supported()) paths.push_back(Sha256Path::ShaNi);
  return paths;
}

std::string path_name(Sha256Path path) {
  return path == Sha256Path::ShaNi ? "sha-ni" : "portable";
}

// A row gives its message either as plain hex or as one byte and a repeat count, which keeps long
// messages short in the file. The size check does not stop the test, but at(0) throws if the byte
// is missing.
std::vector<std::uint8_t> row_input(const nlohmann::json& row) {
  if (row.contains("input_repeat")) {
    const auto byte = testing::hex_bytes(row["input_repeat"]["byte_hex"].get<std::string>());
    EXPECT_EQ(byte.size(), 1u);
    return std::vector<std::uint8_t>(row["input_repeat"]["count"].get<std::size_t>(), byte.at(0));
  }
  return testing::hex_bytes(row["input_hex"].get<std::string>());
}

Hash256 hash_with(Sha256Path path, std::span<const std::uint8_t> data) {
  return Sha256(path).update(data).finish();
}

TEST(Sha256Vectors, EveryRowOnEveryPath) {
  const auto doc = testing::load_vectors("sha256.json");
  ASSERT_TRUE(doc.contains("sha256"));
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(doc["sha256"].empty());
  for (const auto& row : doc["sha256"]) {
    const auto input = row_input(row);
    const std::string expected = row["digest"].get<std::string>();
    EXPECT_EQ(to_hex(sha256(input).bytes), expected) << "default path, " << input.size() << " bytes";
    for (const Sha256Path path : available_paths()) {
      EXPECT_EQ(to_hex(hash_with(path, input).bytes), expected) << path_name(path) << ", " << input.size();
    }
  }
}

TEST(Sha256Vectors, DoubleEveryRowOnEveryPath) {
  const auto doc = testing::load_vectors("sha256.json");
  ASSERT_TRUE(doc.contains("sha256d"));
  ASSERT_FALSE(doc["sha256d"].empty());
  for (const auto& row : doc["sha256d"]) {
    const auto input = row_input(row);
    const std::string expected = row["digest"].get<std::string>();
    EXPECT_EQ(to_hex(sha256d(input).bytes), expected) << input.size() << " bytes";
    for (const Sha256Path path : available_paths()) {
      const Hash256 first = hash_with(path, input);
      EXPECT_EQ(to_hex(hash_with(path, first.bytes).bytes), expected) << path_name(path);
    }
  }
}

#if defined(__x86_64__)
// The compiler's own reading of cpuid: a misread bit would otherwise leave
// every SHA-NI test skipped and the portable path chosen.
TEST(Sha256, ShaNiIsChosenWhereTheProcessorHasIt) {
  __builtin_cpu_init();
  const bool has =
      __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  EXPECT_EQ(sha256_shani_supported(), has);
  EXPECT_EQ(path_name(sha256_selected_path()), path_name(has ? Sha256Path::ShaNi : Sha256Path::Portable));
}
#endif

TEST(Sha256, PathsAgreeOnMultiBlockCompression) {
  if (!sha256_shani_supported()) GTEST_SKIP() << "no SHA-NI on this processor";
  // Two functions, or each check of the portable path would test the SHA-NI one.
  ASSERT_NE(sha256_compress_function(Sha256Path::Portable), sha256_compress_function(Sha256Path::ShaNi));
  std::mt19937_64 rng(7);
  std::vector<std::uint8_t> blocks(64 * 9);
  for (auto& b : blocks) b = static_cast<std::uint8_t>(rng());
  for (std::size_t count = 1; count <= 9; ++count) {
    Sha256Words portable = kSha256InitialState;
    Sha256Words shani = kSha256InitialState;
    sha256_compress_function(Sha256Path::Portable)(portable, blocks.data(), count);
    sha256_compress_function(Sha256Path::ShaNi)(shani, blocks.data(), count);
    EXPECT_EQ(portable, shani) << count << " blocks";
  }
}

TEST(Sha256, SplitUpdatesEqualOneUpdateAtEveryLength) {
  // Lengths around the padding boundaries (55, 56, 63, 64, 119, 120) matter most.
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  for (const Sha256Path path : available_paths()) {
    for (std::size_t length = 0; length <= data.size(); ++length) {
      const auto whole = std::span(data).first(length);
      const Hash256 expected = hash_with(path, whole);
      // Splits of 1 and 13 leave a partial block buffered between the updates, while 64 ends
      // exactly on a block.
      for (std::size_t split : {std::size_t{1}, std::size_t{13}, std::size_t{64}, length / 2}) {
        // Short messages clamp the split: at length 5 the split 64 becomes 5 and the second update
        // is empty, a case that must not change the digest.
        split = std::min(split, length);
        Sha256 hasher(path);
        hasher.update(whole.first(split)).update(whole.subspan(split));
        EXPECT_EQ(hasher.finish(), expected) << path_name(path) << " length " << length << " split " << split;
      }
      // The other path is the oracle for this one.
      EXPECT_EQ(expected, hash_with(Sha256Path::Portable, whole));
    }
  }
}

TEST(Sha256, MidstateResumesWhereTheStateStopped) {
  std::vector<std::uint8_t> data(217);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(255 - i);
  Sha256Words state = kSha256InitialState;
  // 128 is two whole blocks. A midstate exists only at a multiple of 64 bytes, because the raw
  // state has no place for a partial block.
  sha256_compress(state, std::span(data).first(128));
  // The byte count goes in with the state because the closing padding encodes the length of the
  // whole message, 217 bytes, and not just the 89 still to come.
  Sha256 resumed = Sha256::from_midstate(state, 128);
  EXPECT_EQ(resumed.update(std::span(data).subspan(128)).finish(), sha256(data));

  Sha256 streamed;
  streamed.update(std::span(data).first(128));
  EXPECT_EQ(streamed.state(), state);
  EXPECT_EQ(streamed.byte_count(), 128u);
}

// Pads a message the way SHA-256 closes it, for the finish functions.
std::vector<std::uint8_t> padded_tail(std::span<const std::uint8_t> message, std::size_t from) {
  std::vector<std::uint8_t> tail(message.begin() + static_cast<std::ptrdiff_t>(from), message.end());
  // After 55 bytes the marker reaches 56, so no zeros are needed and one block suffices. After 56
  // bytes it reaches 57, so zeros run on to 120 and the tail takes two blocks.
  tail.push_back(0x80);
  while (tail.size() % 64 != 56) tail.push_back(0);
  // Counts the whole message, including the bytes before from that are already in the midstate.
  // The loop below writes it with the most significant byte first.
  const std::uint64_t bits = message.size() * 8;
  for (int i = 0; i < 8; ++i) tail.push_back(static_cast<std::uint8_t>(bits >> (56 - 8 * i)));
  return tail;
}

TEST(Sha256, DoubleFinishFromAMidstateEqualsSha256dOnEveryPath) {
  if (sha256_shani_supported()) {
    ASSERT_NE(sha256d_finish_function(Sha256Path::Portable), sha256d_finish_function(Sha256Path::ShaNi))
        << "the portable path would go untested";
  }
  for (const std::size_t length : {std::size_t{0}, std::size_t{55}, std::size_t{56}, std::size_t{100},
                                   std::size_t{217}, std::size_t{500}}) {
    std::vector<std::uint8_t> message(length);
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::size_t from = length >= 128 ? 128 : 0;
    Sha256Words midstate = kSha256InitialState;
    sha256_compress(midstate, std::span(message).first(from));
    const auto tail = padded_tail(message, from);
    const Hash256 expected = sha256d(message);
    EXPECT_EQ(sha256d_finish(midstate, tail), expected) << length;
    for (const Sha256Path path : available_paths()) {
      EXPECT_EQ(sha256d_finish_function(path)(midstate, tail.data(), tail.size() / 64), expected)
          << path_name(path) << " " << length;
    }
  }
}

TEST(Sha256, StateDigestIsBigEndianWords) {
  // The first state word, 0x6a09e667, must come out as the bytes 6a 09 e6 67, whatever the byte
  // order of the machine.
  const Hash256 digest = sha256_state_digest(kSha256InitialState);
  EXPECT_EQ(to_hex(digest.bytes), "6a09e667bb67ae853c6ef372a54ff53a510e527f9b05688c1f83d9ab5be0cd19");
}

}  // namespace
}  // namespace mrvd

#include "mrvd/consensus/header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/sha256.hpp"

namespace mrvd {
namespace {

Hash256 marker_hash(std::uint8_t field) {
  Hash256 h;
  for (std::size_t i = 0; i < 32; ++i) h.bytes[i] = static_cast<std::uint8_t>(field << 5 | i);
  return h;
}

BlockHeader marker_header() {
  BlockHeader h;
  h.version = 0x0A0B0C0D;
  h.prev_hash = marker_hash(1);
  h.commitment_root = marker_hash(2);
  h.filter_header = marker_hash(3);
  h.state_root = marker_hash(4);
  h.extra_hash = marker_hash(5);
  h.time = 0x1112131415161718;
  h.bits = 0x1D00FFFF;
  h.algorithm = static_cast<PowAlgorithm>(0xE5);  // not one of the four: carried as is
  h.nonce = 0x0102030405060708;
  h.mix_or_seed = marker_hash(6);
  return h;
}

// Built from the layout table by offset, not by the encoder's field order,
// so a field-order slip made in both encoder and decoder still shows.
std::vector<std::uint8_t> marker_header_bytes() {
  std::vector<std::uint8_t> bytes(217, 0);
  std::vector<int> writes(217, 0);
  auto put = [&](std::size_t offset, std::vector<std::uint8_t> field) {
    for (std::size_t i = 0; i < field.size(); ++i) {
      bytes.at(offset + i) = field[i];
      ++writes.at(offset + i);
    }
  };
  auto hash_field = [](std::uint8_t field) {
    const Hash256 h = marker_hash(field);
    return std::vector<std::uint8_t>(h.bytes.begin(), h.bytes.end());
  };
  put(0, {0x0D, 0x0C, 0x0B, 0x0A});
  put(4, hash_field(1));
  put(36, hash_field(2));
  put(68, hash_field(3));
  put(100, hash_field(4));
  put(132, hash_field(5));
  put(164, {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11});
  put(172, {0xFF, 0xFF, 0x00, 0x1D});
  put(176, {0xE5});
  put(177, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
  put(185, hash_field(6));
  for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i], 1) << "offset " << i;
  return bytes;
}

TEST(Header, GoldenBytesAtTheLayoutOffsets) {
  const auto golden = marker_header_bytes();
  ByteBuffer encoded;
  encode_header(marker_header(), encoded);
  EXPECT_EQ(to_hex(encoded), to_hex(golden));

  ByteReader reader(golden);
  const auto decoded = decode_header(reader);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, marker_header());
  EXPECT_TRUE(reader.empty());
}

TEST(Header, AllZeroHeaderAndShortInput) {
  ByteBuffer encoded;
  encode_header(BlockHeader{}, encoded);
  EXPECT_EQ(encoded, ByteBuffer(217, 0));
  ByteReader reader(encoded);
  EXPECT_EQ(decode_header(reader).value(), BlockHeader{});

  const ByteBuffer short_input(216, 0);
  ByteReader short_reader(short_input);
  const auto failed = decode_header(short_reader);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "unexpected end of input");
}

TEST(Header, LeavesBytesAfterTheHeaderAndAppendsToTheBuffer) {
  ByteBuffer encoded = {0x99};
  encode_header(marker_header(), encoded);
  ASSERT_EQ(encoded.size(), 218u);
  EXPECT_EQ(encoded[0], 0x99);
  encoded.push_back(0x42);
  ByteReader reader{std::span(encoded).subspan(1)};
  EXPECT_EQ(decode_header(reader).value(), marker_header());
  EXPECT_EQ(reader.remaining(), 1u);
}

// A hashing thread's nonce write gives the bytes the encoder would.
TEST(Header, WrittenNonceMatchesTheEncodedOne) {
  BlockHeader h = marker_header();
  ByteBuffer written;
  encode_header(h, written);
  for (const std::uint64_t nonce : {std::uint64_t{0}, std::uint64_t{0x0102030405060708}, ~std::uint64_t{0}}) {
    h.nonce = nonce;
    ByteBuffer encoded;
    encode_header(h, encoded);
    write_header_nonce(written, nonce);
    EXPECT_EQ(written, encoded) << nonce;
  }
}

TEST(PowAlgorithm, NamesAndValues) {
  struct Case {
    std::uint8_t value;
    std::string_view name;
  };
  for (const Case& c : {Case{0, "sha256d"}, Case{1, "scrypt"}, Case{2, "randomx"}, Case{3, "kawpow"}}) {
    EXPECT_EQ(pow_algorithm_name(static_cast<PowAlgorithm>(c.value)), c.name);
    EXPECT_EQ(pow_algorithm_from_name(c.name), static_cast<PowAlgorithm>(c.value));
  }
  EXPECT_FALSE(pow_algorithm_name(static_cast<PowAlgorithm>(4)));
  EXPECT_FALSE(pow_algorithm_from_name("RandomX"));
  EXPECT_FALSE(pow_algorithm_from_name(" kawpow"));
}

U256 from_hex_be(std::string_view hex) {
  return U256::from_be_bytes(hash_from_hex(hex).value().bytes);
}

TEST(TargetFromCompact, EveryRule) {
  struct Case {
    std::uint32_t bits;
    const char* target;  // 64 big-endian hex digits, or null for none
  };
  const Case cases[] = {
      {0x1D00FFFF, "00000000ffff0000000000000000000000000000000000000000000000000000"},
      {0x207FFFFF, "7fffff0000000000000000000000000000000000000000000000000000000000"},
      {0x03123456, "0000000000000000000000000000000000000000000000000000000000123456"},
      {0x02123456, "0000000000000000000000000000000000000000000000000000000000001234"},
      {0x01123456, "0000000000000000000000000000000000000000000000000000000000000012"},
      {0x047FFFFF, "000000000000000000000000000000000000000000000000000000007fffff00"},
      {0x01003456, nullptr},  // shifted right to zero
      {0x00123456, nullptr},  // shifted right to zero
      {0x04800000, nullptr},  // sign bit
      {0x1D800001, nullptr},  // sign bit with a mantissa
      {0x04000000, nullptr},  // zero mantissa
      {0x00000000, nullptr},
      {0x23000001, nullptr},  // exponent above 34
      {0xFF000001, nullptr},
      {0x22000100, nullptr},  // exponent 34 takes at most one mantissa byte
      {0x220000FF, "ff00000000000000000000000000000000000000000000000000000000000000"},
      {0x22000001, "0100000000000000000000000000000000000000000000000000000000000000"},
      {0x21010000, nullptr},  // exponent 33 takes at most two mantissa bytes
      {0x21010001, nullptr},  // the same, with no zero target to refuse it too
      {0x217FFFFF, nullptr},
      {0x2100FFFF, "ffff000000000000000000000000000000000000000000000000000000000000"},
      {0x22010000, nullptr},
  };
  for (const Case& c : cases) {
    const auto target = target_from_compact(c.bits);
    if (c.target == nullptr) {
      EXPECT_FALSE(target) << std::hex << c.bits;
    } else {
      ASSERT_TRUE(target) << std::hex << c.bits;
      EXPECT_EQ(to_hex(target->to_be_bytes()), c.target) << std::hex << c.bits;
    }
  }
}

TEST(HashMeetsTarget, EachAlgorithmReadsItsByteOrderAndEqualIsAHit) {
  const U256 target = from_hex_be("00000000ffff0000000000000000000000000000000000000000000000000000");

  // RandomX reads the hash little-endian.
  Hash256 le_equal;
  const auto be = target.to_be_bytes();
  for (std::size_t i = 0; i < 32; ++i) le_equal.bytes[i] = be[31 - i];
  EXPECT_TRUE(hash_meets_target(PowAlgorithm::Randomx, le_equal, target));
  Hash256 le_above = le_equal;
  le_above.bytes[0] += 1;  // least significant byte
  EXPECT_FALSE(hash_meets_target(PowAlgorithm::Randomx, le_above, target));

  // SHA-256d and KawPow read it big-endian.
  const Hash256 be_equal = Hash256::from_bytes(be);
  Hash256 be_above = be_equal;
  be_above.bytes[31] += 1;
  for (const PowAlgorithm algorithm : {PowAlgorithm::Sha256d, PowAlgorithm::Kawpow}) {
    EXPECT_TRUE(hash_meets_target(algorithm, be_equal, target));
    EXPECT_FALSE(hash_meets_target(algorithm, be_above, target));
  }

  // One hash whose two readings fall on opposite sides of the target.
  Hash256 last_byte_one;
  last_byte_one.bytes[31] = 1;
  EXPECT_TRUE(hash_meets_target(PowAlgorithm::Sha256d, last_byte_one, target));
  EXPECT_TRUE(hash_meets_target(PowAlgorithm::Kawpow, last_byte_one, target));
  EXPECT_FALSE(hash_meets_target(PowAlgorithm::Randomx, last_byte_one, target));

  EXPECT_FALSE(hash_meets_target(PowAlgorithm::Scrypt, Hash256{}, target));
  EXPECT_FALSE(hash_meets_target(static_cast<PowAlgorithm>(9), Hash256{}, target));
}

TEST(KawpowHeaderHash, IgnoresNonceAndMixOnly) {
  const BlockHeader base = marker_header();
  BlockHeader zeroed = base;
  zeroed.nonce = 0;
  zeroed.mix_or_seed = Hash256{};
  ByteBuffer encoded;
  encode_header(zeroed, encoded);
  EXPECT_EQ(kawpow_header_hash(base), sha256d(encoded));

  BlockHeader other_nonce = base;
  other_nonce.nonce = 0xFFFFFFFFFFFFFFFF;
  BlockHeader other_mix = base;
  other_mix.mix_or_seed.bytes[0] ^= 0xFF;
  BlockHeader other_time = base;
  other_time.time += 1;
  EXPECT_EQ(kawpow_header_hash(other_nonce), kawpow_header_hash(base));
  EXPECT_EQ(kawpow_header_hash(other_mix), kawpow_header_hash(base));
  EXPECT_NE(kawpow_header_hash(other_time), kawpow_header_hash(base));
}

}  // namespace
}  // namespace mrvd

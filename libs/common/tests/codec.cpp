/*
 * Pins the byte layout, the error values and the order of checks in the codec. Most inputs are
 * written out as literal bytes or built with the writers, then read back through a ByteReader.
 * Several cases are set up so that two different errors would be possible, and the one returned
 * shows which check runs first. List decoding is also tested for how much memory a false count can
 * make it allocate.
 */
#include "mrvd/common/codec.hpp"

#include <gtest/gtest.h>

#include "mrvd/testing/allocations.hpp"

namespace mrvd {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CodecError, MessagesAndCodes) {
  EXPECT_EQ(CodecError::unexpected_end().message(), "unexpected end of input");
  EXPECT_EQ(CodecError::length_exceeds(2001, 2000).message(), "length 2001 exceeds maximum 2000");
  // The largest 64-bit value must print in full and unsigned, not as -1.
  EXPECT_EQ(CodecError::length_exceeds(18446744073709551615u, 0).message(),
            "length 18446744073709551615 exceeds maximum 0");
  EXPECT_EQ(CodecError::trailing_bytes().message(), "trailing bytes after value");
  EXPECT_EQ(CodecError::invalid("vote must be 0 or 1").message(), "invalid value: vote must be 0 or 1");
  // The numeric codes are checked apart from the text, so renumbering the error kinds fails here
  // even when the messages stay the same.
  EXPECT_EQ(CodecError::unexpected_end().code(), 0);
  EXPECT_EQ(CodecError::length_exceeds(1, 0).code(), 1);
  EXPECT_EQ(CodecError::trailing_bytes().code(), 2);
  EXPECT_EQ(CodecError::invalid("x").code(), 3);
}

TEST(ByteReader, IntegersAreLittleEndianAndConsumeInOrder) {
  // The bytes of each integer run downwards, so a reader using the wrong byte order would return a
  // different number. The last byte belongs to no field and must still be there at the end.
  const Bytes input = {0x01, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xEE};
  ByteReader r(input);
  EXPECT_EQ(read_u8(r).value(), 0x01);
  EXPECT_EQ(read_u32(r).value(), 0x01020304u);
  EXPECT_EQ(read_u64(r).value(), 0x0102030405060708u);
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_EQ(r.rest()[0], 0xEE);
}

TEST(ByteReader, ShortReadsFailWithUnexpectedEnd) {
  const Bytes empty;
  ByteReader r0(empty);
  EXPECT_EQ(read_u8(r0).error(), CodecError::unexpected_end());

  // Three bytes are one short of a 32-bit integer; the inputs below are likewise one byte short of
  // what is read from them.
  const Bytes three = {1, 2, 3};
  ByteReader r1(three);
  auto u32 = read_u32(r1);
  ASSERT_FALSE(u32);
  EXPECT_EQ(u32.error().message(), "unexpected end of input");

  const Bytes seven(7, 0);
  ByteReader r2(seven);
  EXPECT_EQ(read_u64(r2).error(), CodecError::unexpected_end());

  const Bytes thirty_one(31, 0);
  ByteReader r3(thirty_one);
  EXPECT_EQ(read_hash32(r3).error(), CodecError::unexpected_end());
  // Starts a new reader over the same bytes, so this check does not depend on where the failed
  // read left r3.
  ByteReader r4(thirty_one);
  EXPECT_EQ(read_bytes(r4, 32).error(), CodecError::unexpected_end());

  const Bytes ninety_five(95, 0);
  ByteReader r5(ninety_five);
  EXPECT_EQ(read_array_96(r5).error(), CodecError::unexpected_end());

  // Each fixed array one byte short of its length.
  const Bytes bytes_47(47, 0), bytes_63(63, 0), bytes_79(79, 0);
  ByteReader r6(bytes_47), r7(bytes_63), r8(bytes_79);
  EXPECT_EQ(read_array_48(r6).error(), CodecError::unexpected_end());
  EXPECT_EQ(read_array_64(r7).error(), CodecError::unexpected_end());
  EXPECT_EQ(read_array_80(r8).error(), CodecError::unexpected_end());

  // A count prefix cut short fails before any maximum is looked at.
  ByteReader r9(three);
  // Reading a count needs four bytes and only three exist, so the maximum of 0 never comes into
  // play.
  EXPECT_EQ(read_len_max(r9, 0).error(), CodecError::unexpected_end());
}

TEST(ByteReader, HashesArraysAndViewsKeepByteOrder) {
  Bytes input(32 + 48 + 5);
  // Each byte equals its own offset, so the expected values below are positions: the hash covers 0
  // to 31, the array 32 to 79 and the view starts at 80.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i);
  ByteReader r(input);
  const Hash256 hash = read_hash32(r).value();
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(hash.bytes[i], i);
  const auto array = read_array_48(r).value();
  EXPECT_EQ(array.front(), 32);
  EXPECT_EQ(array.back(), 79);
  const auto view = read_bytes(r, 5).value();
  EXPECT_EQ(view.data(), input.data() + 80);  // a view into the input, not a copy
  EXPECT_TRUE(r.empty());
}

TEST(ReadLenMax, CountAtMaximumPassesOneMoreFails) {
  Bytes at_max;
  write_u32(at_max, 2000);
  ByteReader r1(at_max);
  // The limit is inclusive: a count equal to the maximum is accepted, and 2001 is the first one
  // refused.
  EXPECT_EQ(read_len_max(r1, 2000).value(), 2000u);

  Bytes above;
  write_u32(above, 2001);
  ByteReader r2(above);
  auto count = read_len_max(r2, 2000);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), CodecError::length_exceeds(2001, 2000));
  EXPECT_EQ(count.error().message(), "length 2001 exceeds maximum 2000");
}

TEST(ReadVarBytes, MaximumIsCheckedBeforeTheBodyIsCounted) {
  // The prefix claims 4294967295 bytes and none follow. Getting the length error and not the
  // end-of-input error proves that the maximum is tested first.
  const Bytes huge_prefix = {0xFF, 0xFF, 0xFF, 0xFF};
  ByteReader r(huge_prefix);
  auto bytes = read_var_bytes(r, 1024);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "length 4294967295 exceeds maximum 1024");

  // Above the maximum even though the bytes are all there.
  Bytes present = {5, 0, 0, 0, 1, 2, 3, 4, 5};
  ByteReader r2(present);
  EXPECT_EQ(read_var_bytes(r2, 4).error(), CodecError::length_exceeds(5, 4));
}

TEST(ReadVarBytes, ShortPrefixOrBodyFails) {
  const Bytes short_prefix = {5, 0, 0};
  ByteReader r1(short_prefix);
  EXPECT_EQ(read_var_bytes(r1, 100).error(), CodecError::unexpected_end());

  // The prefix promises five bytes and four follow. The maximum of 100 allows five, so only the
  // missing byte can cause the failure.
  const Bytes short_body = {5, 0, 0, 0, 1, 2, 3, 4};
  ByteReader r2(short_body);
  EXPECT_EQ(read_var_bytes(r2, 100).error(), CodecError::unexpected_end());
}

TEST(ReadVarBytes, EmptyAndFullStrings) {
  Bytes out;
  write_var_bytes(out, {});
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0}));
  ByteReader r1(out);
  // A maximum of 0 still admits an empty string, whose encoding is the four-byte zero count alone.
  auto empty = read_var_bytes(r1, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(r1.empty());

  const Bytes body = {9, 8, 7};
  Bytes encoded;
  write_var_bytes(encoded, body);
  EXPECT_EQ(encoded, (Bytes{3, 0, 0, 0, 9, 8, 7}));
  ByteReader r2(encoded);
  EXPECT_EQ(read_var_bytes(r2, 3).value(), body);
}

TEST(Writers, AppendLittleEndianAndSaturateLengths) {
  // The byte already in the buffer must survive, which shows that the writers append and do not
  // overwrite.
  Bytes out = {0xAA};
  write_u8(out, 0x01);
  write_u32(out, 0x01020304);
  write_u64(out, 0x0102030405060708);
  Hash256 hash;
  hash.bytes[0] = 0x11;
  hash.bytes[31] = 0x22;
  write_hash32(out, hash);
  EXPECT_EQ(out.size(), 1u + 1 + 4 + 8 + 32);
  // One existing byte plus 1, 4 and 8 written ones make 14, so the hash begins at index 14.
  EXPECT_EQ((Bytes(out.begin(), out.begin() + 14)),
            (Bytes{0xAA, 0x01, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(out[14], 0x11);
  EXPECT_EQ(out.back(), 0x22);

  Bytes len;
  // One more than a 32-bit count can hold. Saturation gives the same four bytes as 0xFFFFFFFF
  // itself, where wrapping would give zeros.
  write_len(len, 0x100000000u);
  EXPECT_EQ(len, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  len.clear();
  write_len(len, 0xFFFFFFFFu);
  EXPECT_EQ(len, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  len.clear();
  write_len(len, 7);
  EXPECT_EQ(len, (Bytes{7, 0, 0, 0}));
}

// The expected value is the smaller of the count and remaining / element_size, rounded down: 10 /
// 32 allows 0 elements, 64 / 32 allows 2, and 1000 / 32 allows 31, so there the count of 3
// decides.
TEST(ListReservation, NeverMoreThanTheInputCouldHold) {
  struct Case {
    std::size_t count, remaining, element_size, expected;
  };
  for (const Case& c : {Case{62500, 10, 32, 0}, Case{62500, 64, 32, 2}, Case{3, 1000, 32, 3},
                        Case{0xFFFFFFFF, 100, 1, 100}, Case{5, 0, 48, 0}}) {
    EXPECT_EQ(list_reservation(c.count, c.remaining, c.element_size), c.expected)
        << c.count << " " << c.remaining << " " << c.element_size;
  }
}

using Element = std::array<std::uint8_t, 4096>;

TEST(ReadList, ForgedCountAllocatesOnlyWhatTheInputCouldFill) {
  // A count at the maximum with a handful of bytes behind it: the decoder may
  // reserve no element (each needs 4096 bytes), then fails on the first one.
  Bytes input;
  write_u32(input, 62500);
  input.resize(input.size() + 100, 0x55);
  testing::AllocationWatch watch;
  ByteReader r(input);
  auto list = read_list<Element>(r, 62500, [](ByteReader& reader) { return read_array<4096>(reader); });
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), CodecError::unexpected_end());
  // Room for even one Element takes 4096 bytes, so a largest allocation below that shows none was
  // reserved. Trusting the count would have asked for 62500 * 4096 = 256000000 bytes.
  EXPECT_LT(watch.largest(), sizeof(Element));
}

TEST(ReadList, ReadsEveryElementAndChecksTheMaximumFirst) {
  Bytes input;
  write_len(input, 3);
  for (std::uint32_t v : {7u, 8u, 9u}) write_u32(input, v);
  ByteReader r(input);
  auto list = read_list<std::uint32_t>(r, 3, [](ByteReader& reader) { return read_u32(reader); });
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::uint32_t>{7, 8, 9}));

  // Reads the same three-element input with a maximum of 2. The counter staying at 0 shows that
  // the list is refused before the element decoder runs at all.
  ByteReader over(input);
  int calls = 0;
  auto refused = read_list<std::uint32_t>(over, 2, [&](ByteReader& reader) {
    ++calls;
    return read_u32(reader);
  });
  EXPECT_EQ(refused.error(), CodecError::length_exceeds(3, 2));
  EXPECT_EQ(calls, 0);
}

TEST(ReadList, FirstElementFailureIsTheListsFailure) {
  Bytes input;
  write_len(input, 2);
  write_u8(input, 1);
  write_u8(input, 2);
  ByteReader r(input);
  // The return type is spelled out because the two return statements have different types and
  // could not be deduced to one.
  auto list = read_list<std::uint8_t>(r, 5, [](ByteReader& reader) -> CodecResult<std::uint8_t> {
    auto v = read_u8(reader);
    if (v && *v == 2) return std::unexpected(CodecError::invalid("two"));
    return v;
  });
  ASSERT_FALSE(list);
  // The first element, 1, decodes well; the error raised for the second must come through
  // unchanged, with no partial list.
  EXPECT_EQ(list.error().message(), "invalid value: two");
}

TEST(DecodeWhole, TrailingBytesOnlyAtWholeBufferLevel) {
  const Bytes input = {1, 0, 0, 0, 0xEE};
  ByteReader r(input);
  EXPECT_EQ(read_u32(r).value(), 1u);  // the record reader leaves the rest alone
  EXPECT_EQ(r.remaining(), 1u);

  // The same five bytes that satisfied read_u32 are refused here, because decode_whole requires
  // the decoder to use up its input.
  auto whole = decode_whole(input, [](ByteReader& reader) { return read_u32(reader); });
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(), "trailing bytes after value");

  const Bytes exact = {1, 0, 0, 0};
  EXPECT_EQ(decode_whole(exact, [](ByteReader& reader) { return read_u32(reader); }).value(), 1u);

  // A decoder failure wins over the trailing-bytes check.
  const Bytes short_input = {1, 0};
  EXPECT_EQ(decode_whole(short_input, [](ByteReader& reader) { return read_u32(reader); }).error(),
            CodecError::unexpected_end());
}

}  // namespace
}  // namespace mrvd

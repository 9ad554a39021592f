/*
 * Pins the transaction wire format byte by byte, along with its decoding errors and ids. Two
 * fixtures pair a Transaction with bytes laid out by offset; encoding must produce those bytes and
 * decoding must return the same record. The base encoding comes first and carries everything but
 * the spending data, which follows for each input in order. The txid covers the base only and the
 * wtxid covers both parts, so moving a field across that boundary changes which id it affects.
 */
#include "mrvd/consensus/transaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transaction_golden.hpp"

namespace mrvd {
namespace {

using test::Bytes;
using test::Golden;
using test::hash_pattern;
using test::pattern;
using test::pattern_bytes;
using test::Wire;

std::string error_text(const CodecError& error) {
  return error.message();
}

// The full encoding begins with exactly the bytes of base(), which lets tests find the spending
// data by skipping base(tx).size() bytes.
Bytes full(const Transaction& tx) {
  Bytes out;
  encode_tx_full(tx, out);
  return out;
}

Bytes base(const Transaction& tx) {
  Bytes out;
  encode_tx_base(tx, out);
  return out;
}

std::expected<Transaction, CodecError> decode_all(const Bytes& bytes) {
  return test::decode_all_with(bytes, decode_tx);
}

std::string decode_error(const Bytes& bytes) {
  return test::decode_error_with(bytes, decode_tx);
}

// Version 2: one input with a key and a signature, and the three outputs
// whose kinds carry no byte string.
struct VersionTwoFixture {
  Transaction tx;
  Bytes bytes;
  // Offset where the base ends and the spending data begins. The remaining 107 bytes are threshold
  // 1, key count 4, key 33, signature count 4 and signature 65, giving 491 in total.
  std::size_t base_size = 384;

  VersionTwoFixture() {
    tx.version = 2;
    TxInput input;
    input.prev_out = OutPoint{hash_pattern(0x10), 0x21222324};
    input.threshold = 0x5A;
    input.keys = {pattern<33>(0x60)};
    input.signatures = {pattern<65>(0x90)};
    tx.inputs = {input};

    // Each field gets its own pattern or number, so two swapped fields would show up as a byte
    // mismatch.
    TxOutput plain{0x3132333435363738, pattern<32>(0x40), OutputKind{OutputKind::Plain{}}};
    OutputKind::StakeRegistration stake{pattern<33>(0x70), hash_pattern(0xA0), pattern<48>(0xB0),
                                        pattern<96>(0x01)};
    TxOutput registration{0x4142434445464748, pattern<32>(0xC0), OutputKind{stake}};
    TxOutput marker{0x5152535455565758, pattern<32>(0xE0), OutputKind{OutputKind::StakeMarker{}}};
    tx.outputs = {plain, registration, marker};
    tx.lock_time = 0x61626364;

    // Offsets are written out by hand rather than derived from the encoder, so an encoder mistake
    // cannot hide in the expected bytes. A change in a field's size means renumbering all later
    // offsets.
    Golden g(491);
    g.u32(0, 2);
    g.u32(4, 1);
    g.bytes(8, pattern<32>(0x10));
    g.u32(40, 0x21222324);
    // The output count follows the outpoint directly, because an input contributes only 36 bytes
    // to the base: its txid and index.
    g.u32(44, 3);
    g.u64(48, 0x3132333435363738);
    g.bytes(56, pattern<32>(0x40));
    g.u8(88, 0);
    g.u64(89, 0x4142434445464748);
    g.bytes(97, pattern<32>(0xC0));
    g.u8(129, 1);
    // The registration fields follow the kind byte with no length prefixes, since their sizes are
    // fixed: 33 + 32 + 48 + 96 = 209 bytes, from 130 to 339.
    g.bytes(130, pattern<33>(0x70));
    g.bytes(163, pattern<32>(0xA0));
    g.bytes(195, pattern<48>(0xB0));
    g.bytes(243, pattern<96>(0x01));
    g.u64(339, 0x5152535455565758);
    g.bytes(347, pattern<32>(0xE0));
    g.u8(379, 2);
    g.u32(380, 0x61626364);
    // Spending data of the one input.
    g.u8(384, 0x5A);
    g.u32(385, 1);
    g.bytes(389, pattern<33>(0x60));
    g.u32(422, 1);
    g.u8(426, 0x90 + 64);  // the signature's last byte comes first
    g.bytes(427, pattern<64>(0x90));
    bytes = g.finish();
  }
};

// Version 3: inputs with each unlock case, the two outputs with byte strings
// and one extension.
struct VersionThreeFixture {
  Transaction tx;
  Bytes bytes;
  // The extension list sits before this offset, so extensions are part of the base and affect the
  // txid.
  std::size_t base_size = 238;

  VersionThreeFixture() {
    tx.version = 3;
    // Holds a signature but no key, so the two counts differ and swapping them in the encoder
    // would be noticed.
    TxInput none_input;
    none_input.prev_out = OutPoint{hash_pattern(0x10), 0x11121314};
    none_input.threshold = 0x7E;
    none_input.signatures = {pattern<65>(0x30)};
    TxInput hashes_input;
    hashes_input.prev_out = OutPoint{hash_pattern(0x20), 0x21222324};
    hashes_input.unlock.value = InputUnlock::Hashes{0x8C, 0x91929394, {hash_pattern(0x50), hashes_pattern()}};
    hashes_input.threshold = 0x7F;
    hashes_input.keys = {pattern<33>(0xB0)};
    TxInput script_input;
    script_input.prev_out = OutPoint{hash_pattern(0x40), 0x31323334};
    // The second item is empty on purpose: it still needs its own zero length on the wire, the
    // last four bytes at offset 447.
    script_input.unlock.value = InputUnlock::Script{9, pattern_bytes(3, 0xD0), {pattern_bytes(2, 0xE0), {}}};
    tx.inputs = {none_input, hashes_input, script_input};

    TxOutput data{0x4142434445464748, pattern<32>(0x60),
                  OutputKind{OutputKind::Data{FixedBytes<80>(pattern_bytes(5, 0xF0))}}};
    TxOutput extension{0x5152535455565758, pattern<32>(0x80),
                       OutputKind{OutputKind::Extension{200, FixedBytes<64>(pattern_bytes(3, 0xF8))}}};
    tx.outputs = {data, extension};
    tx.lock_time = 0x61626364;
    tx.extensions = {TxExtension{0x71727374, pattern_bytes(4, 0xA8)}};

    Golden g(451);
    g.u32(0, 3);
    g.u32(4, 3);
    g.bytes(8, pattern<32>(0x10));
    g.u32(40, 0x11121314);
    g.bytes(44, pattern<32>(0x20));
    g.u32(76, 0x21222324);
    g.bytes(80, pattern<32>(0x40));
    g.u32(112, 0x31323334);
    g.u32(116, 2);
    g.u64(120, 0x4142434445464748);
    g.bytes(128, pattern<32>(0x60));
    // Unlike the version 2 kinds, this payload has a variable size, so a four-byte length follows
    // the kind byte: 5 bytes out of a capacity of 80.
    g.u8(160, 3);
    g.u32(161, 5);
    g.bytes(165, pattern_bytes(5, 0xF0));
    g.u64(170, 0x5152535455565758);
    g.bytes(178, pattern<32>(0x80));
    // An extension output stores its own tag, which goes out directly as the kind byte.
    g.u8(210, 200);
    g.u32(211, 3);
    g.bytes(215, pattern_bytes(3, 0xF8));
    g.u32(218, 0x61626364);
    g.u32(222, 1);
    g.u32(226, 0x71727374);
    g.u32(230, 4);
    g.bytes(234, pattern_bytes(4, 0xA8));
    // Input 0: no unlock.
    g.u8(238, 0);
    // The byte before this one is the unlock tag, which version 3 writes for each input. Tag 0 has
    // no body, so the threshold comes next, then the key and signature lists.
    g.u8(239, 0x7E);
    g.u32(240, 0);
    g.u32(244, 1);
    g.u8(248, 0x30 + 64);
    g.bytes(249, pattern<64>(0x30));
    // Input 1: unlock hashes, then its keys and signatures.
    g.u8(313, 1);
    // The body of a hashes unlock: one code byte, a 32-bit number and a counted list of hashes.
    // Threshold, keys and signatures still follow it.
    g.u8(314, 0x8C);
    g.u32(315, 0x91929394);
    g.u32(319, 2);
    g.bytes(323, pattern<32>(0x50));
    g.hash(355, hashes_pattern());
    g.u8(387, 0x7F);
    g.u32(388, 1);
    g.bytes(392, pattern<33>(0xB0));
    g.u32(425, 0);
    // Input 2: script unlock with tag 9; nothing else.
    g.u8(429, 9);
    // Script bytes come first with their length, then the item count, then each item with its own
    // length.
    g.u32(430, 3);
    g.bytes(434, pattern_bytes(3, 0xD0));
    g.u32(437, 2);
    g.u32(441, 2);
    g.bytes(445, pattern_bytes(2, 0xE0));
    g.u32(447, 0);
    bytes = g.finish();
  }

  // Shared by the record and the expected bytes, so the two cannot drift apart.
  static Hash256 hashes_pattern() { return hash_pattern(0x70); }
};

TEST(TransactionGolden, VersionTwoMatchesHandLaidBytes) {
  const VersionTwoFixture f;
  EXPECT_EQ(full(f.tx), f.bytes);
  // Checks that the base encoding is an exact prefix of the full one.
  EXPECT_EQ(base(f.tx), Bytes(f.bytes.begin(), f.bytes.begin() + f.base_size));
  auto decoded = decode_all(f.bytes);
  ASSERT_TRUE(decoded) << error_text(decoded.error());
  EXPECT_EQ(*decoded, f.tx);
}

TEST(TransactionGolden, VersionThreeMatchesHandLaidBytes) {
  const VersionThreeFixture f;
  EXPECT_EQ(full(f.tx), f.bytes);
  EXPECT_EQ(base(f.tx), Bytes(f.bytes.begin(), f.bytes.begin() + f.base_size));
  auto decoded = decode_all(f.bytes);
  ASSERT_TRUE(decoded) << error_text(decoded.error());
  EXPECT_EQ(*decoded, f.tx);
}

TEST(TransactionGolden, IdsHashTheirEncodingsUnderTheirTags) {
  const VersionThreeFixture f;
  // Taken from the hand-laid bytes rather than from encode_tx_base, so the id check does not
  // depend on the encoder.
  const Bytes base_bytes(f.bytes.begin(), f.bytes.begin() + f.base_size);
  EXPECT_EQ(compute_txid(f.tx), tagged_hash("MRVD/txid/v1", base_bytes));
  EXPECT_EQ(compute_wtxid(f.tx), tagged_hash("MRVD/wtxid/v1", f.bytes));
}

TEST(TransactionGolden, EveryTruncationFailsShort) {
  for (const Bytes& bytes : {VersionTwoFixture().bytes, VersionThreeFixture().bytes}) {
    // Stops before the full size, which would decode. Since each shorter prefix gives this one
    // error, no cut point passes for a complete transaction or trips a different check first.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const Bytes prefix(bytes.begin(), bytes.begin() + n);
      EXPECT_EQ(decode_error(prefix), "unexpected end of input") << "prefix of " << n << " bytes";
    }
  }
}

TEST(TransactionDecode, BytesAfterTheTransactionStayInTheReader) {
  // decode_tx consumes one transaction and does not insist on the end of the input, so a caller
  // holding a single transaction must check for leftover bytes itself.
  Bytes bytes = VersionTwoFixture().bytes;
  bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC});
  ByteReader reader(bytes);
  auto tx = decode_tx(reader);
  ASSERT_TRUE(tx);
  EXPECT_EQ(reader.remaining(), 3u);
}

TEST(TransactionEncode, VersionTwoInputWithoutSignaturesWritesThresholdAndTwoZeroCounts) {
  Transaction tx;
  tx.version = 2;
  TxInput input;
  input.threshold = 7;
  tx.inputs = {input};
  tx.outputs = {TxOutput{}};
  const Bytes base_bytes = base(tx);
  const Bytes full_bytes = full(tx);
  // Nine extra bytes: one for the threshold and four for each of the two counts.
  ASSERT_EQ(full_bytes.size(), base_bytes.size() + 9);
  EXPECT_EQ(Bytes(full_bytes.begin() + base_bytes.size(), full_bytes.end()),
            (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TransactionEncode, OnlyVersionThreeCarriesTheExtensionList) {
  Transaction v3;
  v3.version = 3;
  // An empty version 3 transaction is five 32-bit fields: version, input count, output count, lock
  // time and extension count. Version 1 lacks the last, giving 16 bytes instead of 20.
  EXPECT_EQ(full(v3), (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Extensions held by another version are not written.
  Transaction v1;
  v1.version = 1;
  v1.extensions = {TxExtension{2, {1, 2}}};
  EXPECT_EQ(full(v1), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Decoding version 1 reads nothing after the lock time: the four bytes that
  // follow stay in the reader.
  Bytes bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ByteReader reader(bytes);
  auto tx = decode_tx(reader);
  ASSERT_TRUE(tx);
  EXPECT_TRUE(tx->extensions.empty());
  EXPECT_EQ(reader.remaining(), 4u);
}

// Spending data has no count of its own; it relies on the input count in the base, so with no
// inputs it vanishes entirely.
TEST(TransactionEncode, NoInputsMeansNoSpendingData) {
  Transaction tx = VersionThreeFixture().tx;
  tx.inputs.clear();
  EXPECT_EQ(full(tx), base(tx));
}

TEST(TransactionEncode, SignatureLastByteGoesFirst) {
  Transaction tx;
  tx.version = 1;
  TxInput input;
  input.signatures = {pattern<65>(0)};
  tx.inputs = {input};
  const Bytes bytes = full(tx);
  // The braces create one element of value 64, the pattern's last byte, not 64 elements. The loop
  // then adds bytes 0 to 63.
  Bytes expected{64};
  for (std::uint8_t i = 0; i < 64; ++i) expected.push_back(i);
  // Guards the subtraction below, which would step before the start of a shorter buffer.
  ASSERT_GE(bytes.size(), 65u);
  EXPECT_EQ(Bytes(bytes.end() - 65, bytes.end()), expected);
}

TEST(TransactionEncode, ScriptUnlockReplacesKeysAndSignatures) {
  Transaction tx;
  tx.version = 3;
  TxInput input;
  input.threshold = 5;
  input.keys = {pattern<33>(1)};
  input.signatures = {pattern<65>(2)};
  input.unlock.value = InputUnlock::Script{9, {}, {}};
  tx.inputs = {input};
  const Bytes bytes = full(tx);
  const std::size_t base_size = base(tx).size();
  // The whole spending data is tag 9, a zero script length and a zero item count. The threshold,
  // key and signature set above leave no trace.
  EXPECT_EQ(Bytes(bytes.begin() + base_size, bytes.end()), (Bytes{9, 0, 0, 0, 0, 0, 0, 0, 0}));

  auto decoded = decode_all(bytes);
  ASSERT_TRUE(decoded);
  const TxInput& read = decoded->inputs.at(0);
  // The decoded record therefore differs from the one encoded, since the ignored fields come back
  // as defaults. Only the bytes survive the round trip, as the last check shows.
  EXPECT_EQ(read.threshold, 0);
  EXPECT_TRUE(read.keys.empty());
  EXPECT_TRUE(read.signatures.empty());
  ASSERT_TRUE(std::holds_alternative<InputUnlock::Script>(read.unlock.value));
  EXPECT_EQ(std::get<InputUnlock::Script>(read.unlock.value).tag, 9);
  EXPECT_EQ(read.unlock.wire_tag(), 9);
  EXPECT_EQ(full(*decoded), bytes);
}

TEST(TransactionEncode, OnlyVersionThreeWritesTheUnlock) {
  TxInput plain;
  plain.threshold = 5;
  plain.keys = {pattern<33>(1)};
  plain.signatures = {pattern<65>(2)};
  std::vector<InputUnlock> unlocks(2);
  unlocks[0].value = InputUnlock::Hashes{7, 8, {hash_pattern(3)}};
  unlocks[1].value = InputUnlock::Script{9, pattern_bytes(2, 4), {pattern_bytes(1, 5)}};

  Transaction reference;
  reference.version = 2;
  reference.inputs = {plain};
  for (const InputUnlock& unlock : unlocks) {
    Transaction tx = reference;
    tx.inputs[0].unlock = unlock;
    // The unlock a record holds is not written by other versions: the input's
    // threshold, keys and signatures go out as they would without it.
    EXPECT_EQ(full(tx), full(reference)) << int(unlock.wire_tag());
    auto decoded = decode_all(full(tx));
    ASSERT_TRUE(decoded);
    // The unlock is lost on the way: a version 2 record holding one decodes to a record without
    // it, so the comparison is with reference and not with tx.
    EXPECT_EQ(*decoded, reference) << int(unlock.wire_tag());
  }
}

TEST(TransactionIds, TxidIgnoresSpendingDataButWtxidDoesNot) {
  const VersionThreeFixture f;
  Transaction changed_signature = f.tx;
  // Index 64 is the byte that moves to the front on the wire, so this covers the reordered part of
  // the signature.
  changed_signature.inputs[0].signatures[0][64] ^= 1;
  Transaction changed_unlock = f.tx;
  // Growing an empty item changes both its length prefix and its bytes, inside the spending data
  // alone.
  std::get<InputUnlock::Script>(changed_unlock.inputs[2].unlock.value).items[1].push_back(0);

  for (const Transaction& changed : {changed_signature, changed_unlock}) {
    EXPECT_EQ(compute_txid(changed), compute_txid(f.tx));
    EXPECT_NE(compute_wtxid(changed), compute_wtxid(f.tx));
  }
  Transaction changed_lock_time = f.tx;
  changed_lock_time.lock_time += 1;
  EXPECT_NE(compute_txid(changed_lock_time), compute_txid(f.tx));
}

// A version-3 transaction with one outpoint and no outputs, ending just before
// that input's spending data.
Wire v3_one_input() {
  Wire w;
  // In order: version 3, one input, its 36-byte outpoint, no outputs, lock time 0 and no
  // extensions. What a caller appends next is read as that input's unlock tag.
  w.u32(3).u32(1).zeros(36).u32(0).u32(0).u32(0);
  return w;
}

// Each item is its size followed by that many zero bytes, after unlock tag 2 and an empty script.
Wire script_items(std::initializer_list<std::uint32_t> sizes) {
  Wire w = v3_one_input();
  w.u8(2).u32(0).u32(static_cast<std::uint32_t>(sizes.size()));
  for (std::uint32_t size : sizes) w.u32(size).zeros(size);
  return w;
}

TEST(TransactionDecode, ScriptItemsShareOneBudget) {
  auto fits = decode_all(script_items({4000, 96}).out);
  ASSERT_TRUE(fits) << error_text(fits.error());
  const auto& script = std::get<InputUnlock::Script>(fits->inputs.at(0).unlock.value);
  ASSERT_EQ(script.items.size(), 2u);
  EXPECT_EQ(script.items[1].size(), 96u);

  // The limit reported is what remains of 4096 bytes: after 4000 it is 96. With the budget used
  // up, an empty item still passes, but an item of one byte fails against a maximum of 0.
  EXPECT_EQ(decode_error(script_items({4000, 97}).out), "length 97 exceeds maximum 96");
  EXPECT_EQ(decode_error(script_items({4096, 0, 1}).out), "length 1 exceeds maximum 0");
  EXPECT_EQ(decode_error(script_items({4097}).out), "length 4097 exceeds maximum 4096");
}

TEST(TransactionDecode, OutputKindsAtTheirLimits) {
  // Version 1 keeps the frame small: no inputs, one output of value 9, and nothing after the lock
  // time. Only the kind and its length vary.
  auto one_output = [](std::uint8_t tag, std::uint32_t length) {
    Wire w;
    w.u32(1).u32(0).u32(1).u64(9).zeros(32).u8(tag).u32(length).zeros(length).u32(0);
    return w.out;
  };
  auto data = decode_all(one_output(3, 80));
  ASSERT_TRUE(data);
  EXPECT_EQ(std::get<OutputKind::Data>(data->outputs.at(0).kind.value).data.size(), 80u);

  auto extension = decode_all(one_output(200, 64));
  ASSERT_TRUE(extension);
  const auto& kind = std::get<OutputKind::Extension>(extension->outputs.at(0).kind.value);
  EXPECT_EQ(kind.tag, 200);
  EXPECT_EQ(kind.data.size(), 64u);
  EXPECT_EQ(full(*extension), one_output(200, 64));

  EXPECT_EQ(decode_error(one_output(3, 81)), "length 81 exceeds maximum 80");
  // Tags 4 and 255 share the 64-byte limit of tag 200, while tag 3 has its own limit of 80.
  EXPECT_EQ(decode_error(one_output(4, 65)), "length 65 exceeds maximum 64");
  EXPECT_EQ(decode_error(one_output(255, 65)), "length 65 exceeds maximum 64");
}

TEST(TransactionDecode, CountsAboveTheirMaximaFailAtThePrefix) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // The input ends right after the count, so a decoder that tried to read entries first would
  // report the end of input instead. That shows the limit is checked before any entry is read. The
  // Wire is taken by value, so the caller's copy is unchanged.
  auto with_count = [](Wire w, std::uint32_t count) { return w.u32(count).out; };
  const std::vector<Case> cases = {
      {"outpoints", with_count(Wire().u32(1), 2001), "length 2001 exceeds maximum 2000"},
      {"outputs", with_count(Wire().u32(1).u32(0), 2001), "length 2001 exceeds maximum 2000"},
      {"extensions", with_count(Wire().u32(3).u32(0).u32(0).u32(0), 9), "length 9 exceeds maximum 8"},
      {"extension bytes", with_count(Wire().u32(3).u32(0).u32(0).u32(0).u32(1).u32(7), 1025),
       "length 1025 exceeds maximum 1024"},
      {"keys", with_count(Wire().u32(1).u32(1).zeros(36).u32(0).u32(0).u8(0), 16),
       "length 16 exceeds maximum 15"},
      {"signatures", with_count(Wire().u32(1).u32(1).zeros(36).u32(0).u32(0).u8(0).u32(0), 16),
       "length 16 exceeds maximum 15"},
      {"unlock hashes", with_count(v3_one_input().u8(1).u8(0).u32(0), 4), "length 4 exceeds maximum 3"},
      {"script", with_count(v3_one_input().u8(2), 1025), "length 1025 exceeds maximum 1024"},
      {"script items", with_count(v3_one_input().u8(2).u32(0), 17), "length 17 exceeds maximum 16"},
      // The budget left is checked at the second item's prefix, before its bytes are looked for.
      {"script item past the budget left",
       with_count(v3_one_input().u8(2).u32(0).u32(2).u32(4000).zeros(4000), 97),
       "length 97 exceeds maximum 96"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.bytes), c.error) << c.name;
}

// The counterpart of the test above: the same limits are inclusive, so 2000 outputs, 8 extensions
// of 1024 bytes, 3 unlock hashes, and 15 keys and 15 signatures must all pass in one transaction.
TEST(TransactionDecode, CountsEqualToTheirMaximaDecode) {
  Wire w;
  w.u32(3).u32(1).zeros(36).u32(2000);
  for (int i = 0; i < 2000; ++i) w.u64(i).zeros(32).u8(0);
  w.u32(0).u32(8);
  for (int i = 0; i < 8; ++i) w.u32(i).u32(1024).zeros(1024);
  // Unlock tag 1 with code 0, number 0 and three hashes, then threshold 0, and finally the full
  // key and signature lists.
  w.u8(1).u8(0).u32(0).u32(3).zeros(96).u8(0).u32(15).zeros(15 * 33).u32(15).zeros(15 * 65);
  auto tx = decode_all(w.out);
  ASSERT_TRUE(tx) << error_text(tx.error());
  EXPECT_EQ(tx->outputs.size(), 2000u);
  EXPECT_EQ(tx->extensions.size(), 8u);
  EXPECT_EQ(tx->inputs.at(0).keys.size(), 15u);
  EXPECT_EQ(tx->inputs.at(0).signatures.size(), 15u);
  EXPECT_EQ(full(*tx), w.out);
}

TEST(TransactionDecode, AnyVersionThresholdAndTagIsAccepted) {
  // Version 3 is left out because it would expect an extension count and an unlock tag that these
  // bytes do not contain. The other values all take the layout without them.
  for (std::uint32_t version : {0u, 2u, 4u, 0xFFFFFFFFu}) {
    Wire w;
    w.u32(version).u32(1).zeros(36).u32(0).u32(0).u8(0xFF).u32(0).u32(0);
    auto tx = decode_all(w.out);
    ASSERT_TRUE(tx) << version;
    EXPECT_EQ(tx->inputs.at(0).threshold, 0xFF);
    EXPECT_EQ(full(*tx), w.out);
  }
}

TEST(FixedBytes, TailPastTheLengthIsZeroAndIgnoredByEquality) {
  FixedBytes<80> data(pattern_bytes(80, 1));
  // Going from 80 bytes to 3 must clear the 77 bytes left behind, or old data would remain
  // readable through buffer().
  data.assign(pattern_bytes(3, 7));
  EXPECT_EQ(data.size(), 3u);
  for (std::size_t i = 3; i < 80; ++i) EXPECT_EQ(data.buffer()[i], 0) << i;
  EXPECT_EQ(data, FixedBytes<80>(pattern_bytes(3, 7)));
  EXPECT_NE(data, FixedBytes<80>(pattern_bytes(4, 7)));

  // A decoded payload has a zero tail too, whatever the input held after it.
  Wire w;
  // The two data bytes are followed directly by a lock time of all 0xFF, so copying even one byte
  // too many would leave a nonzero byte in the tail.
  w.u32(1).u32(0).u32(1).u64(0).zeros(32).u8(3).u32(2).u8(0xAB).u8(0xCD).u32(0xFFFFFFFF);
  auto tx = decode_all(w.out);
  ASSERT_TRUE(tx);
  const auto& buffer = std::get<OutputKind::Data>(tx->outputs.at(0).kind.value).data.buffer();
  EXPECT_EQ(buffer[0], 0xAB);
  EXPECT_EQ(buffer[1], 0xCD);
  for (std::size_t i = 2; i < 80; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

TEST(TransactionEquality, EveryNestedFieldCounts) {
  const Transaction tx = VersionThreeFixture().tx;
  // Six copies, each altered in one place at a different depth, so a failure's index names the
  // field that equality missed.
  std::vector<Transaction> changed(6, tx);
  changed[0].inputs[1].keys[0][32] ^= 1;
  std::get<InputUnlock::Hashes>(changed[1].inputs[1].unlock.value).code ^= 1;
  std::get<InputUnlock::Script>(changed[2].inputs[2].unlock.value).tag = 10;
  // Same data as the original with tag 201 instead of 200, so the tag alone has to make the
  // outputs unequal.
  changed[3].outputs[1].kind.value = OutputKind::Extension{201, FixedBytes<64>(pattern_bytes(3, 0xF8))};
  changed[4].extensions[0].data.back() ^= 1;
  changed[5].inputs[0].prev_out.index ^= 1;
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(changed[i], tx) << i;
  EXPECT_EQ(Transaction(tx), tx);
}

}  // namespace
}  // namespace mrvd

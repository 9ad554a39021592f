/*
 * Converts transactions to and from their wire form and derives their two ids from it. A
 * transaction is written as a base part (version, outpoints, outputs, lock time, extensions)
 * followed by the spending data of its inputs. decode_tx therefore holds the outpoints aside until
 * that data arrives. The encoders and decoders are mirror images: field order, version checks and
 * tags must change together, or decoded transactions would hash to other ids. Decoders return the
 * first error they meet and drop what was read so far.
 */
#include "mrvd/consensus/transaction.hpp"

#include <algorithm>
#include <utility>

namespace mrvd {

namespace {

// Compared for equality, not as a minimum: version 4 is read and written without unlock tags or
// extensions, just like version 2.
constexpr std::uint32_t kScriptVersion = 3;

// Room for list_reservation's bound: a forged count can never reserve more
// than the rest of the input could fill.
template <typename T>
void reserve_bounded(std::vector<T>& list, std::size_t count, const ByteReader& reader) {
  // The reservation is a hint alone. The callers' loops still read the declared count and fail
  // when the input runs out.
  list.reserve(list_reservation(count, reader.remaining(), sizeof(T)));
}

// Holds the lists until all of them have decoded; decode_spending_data then moves them into the
// input.
struct KeySigLists {
  std::uint8_t threshold = 0;
  std::vector<PublicKey33> keys;
  std::vector<Signature65> signatures;
};

// Reads the threshold, the keys and the signatures. The threshold isn't compared with the number
// of keys here, so callers can't assume that it fits.
[[nodiscard]] std::expected<KeySigLists, CodecError> decode_key_sig_lists(ByteReader& reader) {
  KeySigLists lists;
  auto threshold = read_u8(reader);
  if (!threshold) return std::unexpected(threshold.error());
  lists.threshold = *threshold;

  auto keys = read_list<PublicKey33>(reader, kMaxInputKeys, [](ByteReader& r) { return read_array<33>(r); });
  if (!keys) return std::unexpected(keys.error());
  lists.keys = std::move(*keys);

  auto count = read_len_max(reader, kMaxInputSignatures);
  if (!count) return std::unexpected(count.error());
  reserve_bounded(lists.signatures, *count, reader);
  for (std::size_t i = 0; i < *count; ++i) {
    // The wire puts the value's last byte first.
    Signature65 signature;
    auto last = read_u8(reader);
    if (!last) return std::unexpected(last.error());
    auto head = read_bytes(reader, 64);
    if (!head) return std::unexpected(head.error());
    // Wire byte 0 lands at index 64 and wire bytes 1 to 64 land at 0 to 63; encode_key_sig_lists
    // undoes this by writing index 64 first.
    std::copy_n(head->begin(), 64, signature.begin());
    signature[64] = *last;
    lists.signatures.push_back(signature);
  }
  return lists;
}

void encode_key_sig_lists(const TxInput& input, ByteBuffer& out) {
  write_u8(out, input.threshold);
  write_len(out, input.keys.size());
  for (const auto& key : input.keys) write_bytes(out, key);
  write_len(out, input.signatures.size());
  for (const auto& signature : input.signatures) {
    write_u8(out, signature[64]);
    write_bytes(out, std::span(signature).first<64>());
  }
}

// The tag has already been consumed by the caller and is stored so that encoding can repeat it.
[[nodiscard]] std::expected<InputUnlock::Script, CodecError> decode_script_unlock(ByteReader& reader,
                                                                                  std::uint8_t tag) {
  InputUnlock::Script unlock;
  unlock.tag = tag;
  auto script = read_var_bytes(reader, kMaxUnlockScriptBytes);
  if (!script) return std::unexpected(script.error());
  unlock.script = std::move(*script);

  auto count = read_len_max(reader, kMaxUnlockItems);
  if (!count) return std::unexpected(count.error());
  // At most 16, so reserving the declared count is harmless.
  unlock.items.reserve(*count);
  std::size_t used = 0;
  for (std::size_t i = 0; i < *count; ++i) {
    // The items share one budget. Each may use only what earlier ones left, so used never exceeds
    // the budget and the subtraction can't wrap. With 100 bytes left, an item of 60 leaves 40 for
    // the rest. Length prefixes don't count towards it.
    auto item = read_var_bytes(reader, kUnlockItemBudget - used);
    if (!item) return std::unexpected(item.error());
    used += item->size();
    unlock.items.push_back(std::move(*item));
  }
  return unlock;
}

// Reads the data for one input, in a layout chosen by version and tag. The outpoint was read
// earlier and is just attached here.
[[nodiscard]] std::expected<TxInput, CodecError> decode_spending_data(ByteReader& reader,
                                                                      std::uint32_t version,
                                                                      const OutPoint& prev_out) {
  TxInput input;
  input.prev_out = prev_out;
  // Other versions have no tag byte on the wire. Leaving tag at 0 sends them straight to the key
  // and signature lists, as tag 0 does for the script version.
  std::uint8_t tag = 0;
  if (version == kScriptVersion) {
    auto read_tag = read_u8(reader);
    if (!read_tag) return std::unexpected(read_tag.error());
    tag = *read_tag;
  }
  // Tags 2 to 255 all share this form. It has no key or signature lists, so reading must stop here
  // rather than go on to them.
  if (tag >= 2) {
    auto script = decode_script_unlock(reader, tag);
    if (!script) return std::unexpected(script.error());
    input.unlock.value = std::move(*script);
    return input;
  }
  // The hashes come in front of the usual lists and don't replace them, so control continues
  // below.
  if (tag == 1) {
    InputUnlock::Hashes hashes;
    auto code = read_u8(reader);
    if (!code) return std::unexpected(code.error());
    hashes.code = *code;
    auto number = read_u32(reader);
    if (!number) return std::unexpected(number.error());
    hashes.number = *number;
    auto list = read_list<Hash256>(reader, kMaxUnlockHashes, read_hash32);
    if (!list) return std::unexpected(list.error());
    hashes.hashes = std::move(*list);
    input.unlock.value = std::move(hashes);
  }
  auto lists = decode_key_sig_lists(reader);
  if (!lists) return std::unexpected(lists.error());
  input.threshold = lists->threshold;
  input.keys = std::move(lists->keys);
  input.signatures = std::move(lists->signatures);
  return input;
}

// For versions without tags, whatever unlock holds is not written, so it doesn't survive a round
// trip or affect the wtxid.
void encode_spending_data(const TxInput& input, std::uint32_t version, ByteBuffer& out) {
  if (version != kScriptVersion) {
    encode_key_sig_lists(input, out);
    return;
  }
  write_u8(out, input.unlock.wire_tag());
  if (const auto* script = std::get_if<InputUnlock::Script>(&input.unlock.value)) {
    write_var_bytes(out, script->script);
    write_len(out, script->items.size());
    for (const auto& item : script->items) write_var_bytes(out, item);
    // A script unlock ends here; threshold, keys and signatures of the input are not encoded.
    return;
  }
  if (const auto* hashes = std::get_if<InputUnlock::Hashes>(&input.unlock.value)) {
    write_u8(out, hashes->code);
    write_u32(out, hashes->number);
    write_len(out, hashes->hashes.size());
    for (const auto& hash : hashes->hashes) write_hash32(out, hash);
  }
  encode_key_sig_lists(input, out);
}

}  // namespace

// Apart from Script, the tag is the alternative's position in the variant, so the order of the
// alternatives is part of the wire format. Reordering them would change encodings and ids.
std::uint8_t InputUnlock::wire_tag() const {
  if (const auto* script = std::get_if<Script>(&value)) return script->tag;
  return static_cast<std::uint8_t>(value.index());
}

// The variant index is the wire tag here too and has to agree with the case numbers in
// decode_output_kind. Extension carries its own tag because it stands for many values.
std::uint8_t OutputKind::wire_tag() const {
  if (const auto* extension = std::get_if<Extension>(&value)) return extension->tag;
  return static_cast<std::uint8_t>(value.index());
}

// Plain outputs and stake markers consist of the tag byte alone, so no branch handles them.
void encode_output_kind(const OutputKind& kind, ByteBuffer& out) {
  write_u8(out, kind.wire_tag());
  if (const auto* stake = std::get_if<OutputKind::StakeRegistration>(&kind.value)) {
    write_bytes(out, stake->key);
    write_hash32(out, stake->hash);
    write_bytes(out, stake->key48);
    write_bytes(out, stake->signature);
  } else if (const auto* data = std::get_if<OutputKind::Data>(&kind.value)) {
    write_var_bytes(out, data->data.bytes());
  } else if (const auto* extension = std::get_if<OutputKind::Extension>(&kind.value)) {
    write_var_bytes(out, extension->data.bytes());
  }
}

std::expected<OutputKind, CodecError> decode_output_kind(ByteReader& reader) {
  auto tag = read_u8(reader);
  if (!tag) return std::unexpected(tag.error());
  OutputKind kind;
  switch (*tag) {
    case 0:
      kind.value = OutputKind::Plain{};
      break;
    // These fields have fixed sizes and no length prefix: 33 + 32 + 48 + 96 = 209 bytes after the
    // tag. A short read in any of them fails the whole output.
    case 1: {
      OutputKind::StakeRegistration stake;
      auto key = read_array<33>(reader);
      if (!key) return std::unexpected(key.error());
      stake.key = *key;
      auto hash = read_hash32(reader);
      if (!hash) return std::unexpected(hash.error());
      stake.hash = *hash;
      auto key48 = read_array_48(reader);
      if (!key48) return std::unexpected(key48.error());
      stake.key48 = *key48;
      auto signature = read_array_96(reader);
      if (!signature) return std::unexpected(signature.error());
      stake.signature = *signature;
      kind.value = stake;
      break;
    }
    case 2:
      kind.value = OutputKind::StakeMarker{};
      break;
    case 3: {
      auto data = read_var_bytes(reader, kMaxDataOutputBytes);
      if (!data) return std::unexpected(data.error());
      // The read above is limited by the same constant as this container's capacity, so the data
      // fits. Keep the two equal.
      kind.value = OutputKind::Data{FixedBytes<kMaxDataOutputBytes>(*data)};
      break;
    }
    // Tags from 4 up are kept with their raw data instead of being rejected, so encoding the
    // output again gives the same tag and data.
    default: {
      auto data = read_var_bytes(reader, kMaxExtensionOutputBytes);
      if (!data) return std::unexpected(data.error());
      kind.value = OutputKind::Extension{*tag, FixedBytes<kMaxExtensionOutputBytes>(*data)};
      break;
    }
  }
  return kind;
}

std::expected<TxOutput, CodecError> decode_output(ByteReader& reader) {
  TxOutput output;
  auto value = read_u64(reader);
  if (!value) return std::unexpected(value.error());
  output.value = *value;
  auto payload = read_array<32>(reader);
  if (!payload) return std::unexpected(payload.error());
  output.payload = *payload;
  auto kind = decode_output_kind(reader);
  if (!kind) return std::unexpected(kind.error());
  output.kind = std::move(*kind);
  return output;
}

// Writes everything except the spending data. Inputs appear as outpoints, 36 bytes each, so
// unlocks, keys and signatures have no influence on these bytes.
void encode_tx_base(const Transaction& tx, ByteBuffer& out) {
  write_u32(out, tx.version);
  write_len(out, tx.inputs.size());
  for (const auto& input : tx.inputs) {
    write_hash32(out, input.prev_out.txid);
    write_u32(out, input.prev_out.index);
  }
  write_len(out, tx.outputs.size());
  for (const auto& output : tx.outputs) {
    write_u64(out, output.value);
    write_bytes(out, output.payload);
    encode_output_kind(output.kind, out);
  }
  write_u32(out, tx.lock_time);
  // Has to match the same check in decode_tx. For other versions extensions are skipped without
  // even a zero count.
  if (tx.version == kScriptVersion) {
    write_len(out, tx.extensions.size());
    for (const auto& extension : tx.extensions) {
      write_u32(out, extension.kind);
      write_var_bytes(out, extension.data);
    }
  }
}

// Spending data follows in input order without a count of its own, since the base part already
// gave the number of inputs.
void encode_tx_full(const Transaction& tx, ByteBuffer& out) {
  encode_tx_base(tx, out);
  for (const auto& input : tx.inputs) encode_spending_data(input, tx.version, out);
}

// Stops right after the last input's data and leaves further bytes in the reader, so the caller
// decides whether trailing input is acceptable.
std::expected<Transaction, CodecError> decode_tx(ByteReader& reader) {
  Transaction tx;
  auto version = read_u32(reader);
  if (!version) return std::unexpected(version.error());
  tx.version = *version;

  auto outpoint_count = read_len_max(reader, kMaxTxInputs);
  if (!outpoint_count) return std::unexpected(outpoint_count.error());
  std::vector<OutPoint> outpoints;
  // The declared count is within kMaxTxInputs but still unproven, so the reservation is also
  // limited by the bytes that remain.
  reserve_bounded(outpoints, *outpoint_count, reader);
  for (std::size_t i = 0; i < *outpoint_count; ++i) {
    auto txid = read_hash32(reader);
    if (!txid) return std::unexpected(txid.error());
    auto index = read_u32(reader);
    if (!index) return std::unexpected(index.error());
    outpoints.push_back(OutPoint{*txid, *index});
  }

  auto output_count = read_len_max(reader, kMaxTxOutputs);
  if (!output_count) return std::unexpected(output_count.error());
  reserve_bounded(tx.outputs, *output_count, reader);
  for (std::size_t i = 0; i < *output_count; ++i) {
    auto output = decode_output(reader);
    if (!output) return std::unexpected(output.error());
    tx.outputs.push_back(std::move(*output));
  }

  auto lock_time = read_u32(reader);
  if (!lock_time) return std::unexpected(lock_time.error());
  tx.lock_time = *lock_time;

  // The version read at the start decides whether an extension count is present. Reading one for
  // another version would swallow the start of the spending data.
  if (tx.version == kScriptVersion) {
    auto count = read_len_max(reader, kMaxTxExtensions);
    if (!count) return std::unexpected(count.error());
    reserve_bounded(tx.extensions, *count, reader);
    for (std::size_t i = 0; i < *count; ++i) {
      TxExtension extension;
      auto kind = read_u32(reader);
      if (!kind) return std::unexpected(kind.error());
      extension.kind = *kind;
      auto data = read_var_bytes(reader, kMaxTxExtensionBytes);
      if (!data) return std::unexpected(data.error());
      extension.data = std::move(*data);
      tx.extensions.push_back(std::move(extension));
    }
  }

  // Every outpoint already took 36 bytes of input, so this count is bounded.
  tx.inputs.reserve(outpoints.size());
  // The nth block of spending data belongs to the nth outpoint, so this order must be kept.
  for (const auto& prev_out : outpoints) {
    auto input = decode_spending_data(reader, tx.version, prev_out);
    if (!input) return std::unexpected(input.error());
    tx.inputs.push_back(std::move(*input));
  }
  return tx;
}

// Hashes the base part alone, so the id stays the same when signatures or unlock data change.
Hash256 compute_txid(const Transaction& tx) {
  ByteBuffer bytes;
  encode_tx_base(tx, bytes);
  return tagged_hash(domain_tag::txid, bytes);
}

// Covers the spending data as well. Two copies of a transaction with different signatures share a
// txid but differ in wtxid, the one used for block leaves.
Hash256 compute_wtxid(const Transaction& tx) {
  ByteBuffer bytes;
  encode_tx_full(tx, bytes);
  return tagged_hash(domain_tag::wtxid, bytes);
}

}  // namespace mrvd

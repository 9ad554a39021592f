#pragma once

// The chain's transaction record and its two encodings. The base encoding
// identifies a transaction (txid); the full encoding adds each input's spending
// data and is what blocks carry and the wtxid covers.
//
// Every record owns all it holds: a copy is deep and independent, and `==`
// compares every field of every nested record and list element.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "mrvd/common/codec.hpp"
#include "mrvd/consensus/hash.hpp"

namespace mrvd {

// The 32-byte key that an output pays to.
using AddressPayload = std::array<std::uint8_t, 32>;
using PublicKey33 = std::array<std::uint8_t, 33>;
// A signature as the record holds it; on the wire its last byte comes first.
using Signature65 = std::array<std::uint8_t, 65>;

inline constexpr std::uint32_t kMaxTxInputs = 2000;
inline constexpr std::uint32_t kMaxTxOutputs = 2000;
inline constexpr std::uint32_t kMaxTxExtensions = 8;
inline constexpr std::uint32_t kMaxTxExtensionBytes = 1024;
inline constexpr std::uint32_t kMaxInputKeys = 15;
inline constexpr std::uint32_t kMaxInputSignatures = 15;
inline constexpr std::uint32_t kMaxUnlockHashes = 3;
inline constexpr std::uint32_t kMaxUnlockScriptBytes = 1024;
inline constexpr std::uint32_t kMaxUnlockItems = 16;
// All items of one script unlock share this many bytes.
inline constexpr std::uint32_t kUnlockItemBudget = 4096;
inline constexpr std::uint32_t kMaxDataOutputBytes = 80;
inline constexpr std::uint32_t kMaxExtensionOutputBytes = 64;

// A byte string of at most N bytes held inline. The bytes past the length are
// always zero, so the whole buffer may be hashed or copied as it stands.
template <std::size_t N>
class FixedBytes {
 public:
  FixedBytes() = default;
  // Precondition: bytes.size() <= N.
  explicit FixedBytes(std::span<const std::uint8_t> bytes) { assign(bytes); }

  // Precondition: bytes.size() <= N (a longer string is a caller's bug and
  // ends the program). Clears the bytes past the new length.
  void assign(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > N) std::abort();
    buffer_.fill(0);
    std::copy(bytes.begin(), bytes.end(), buffer_.begin());
    size_ = bytes.size();
  }

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {buffer_.data(), size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] const std::array<std::uint8_t, N>& buffer() const { return buffer_; }
  static constexpr std::size_t capacity() { return N; }

  friend bool operator==(const FixedBytes& a, const FixedBytes& b) {
    return a.size_ == b.size_ && std::ranges::equal(a.bytes(), b.bytes());
  }

 private:
  std::array<std::uint8_t, N> buffer_{};
  std::size_t size_ = 0;
};

struct OutPoint {
  Hash256 txid{};
  std::uint32_t index = 0;
  friend bool operator==(const OutPoint&, const OutPoint&) = default;
};

// How a version-3 input is unlocked. The wire tag is 0 for `None`, 1 for
// `Hashes`, and the kept tag (2-255) for `Script`.
struct InputUnlock {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Hashes {
    std::uint8_t code = 0;
    std::uint32_t number = 0;
    std::vector<Hash256> hashes;  // at most 3
    friend bool operator==(const Hashes&, const Hashes&) = default;
  };
  struct Script {
    std::uint8_t tag = 2;                          // the wire tag, 2-255
    std::vector<std::uint8_t> script;              // at most 1024 bytes
    std::vector<std::vector<std::uint8_t>> items;  // at most 16, 4096 bytes together
    friend bool operator==(const Script&, const Script&) = default;
  };

  std::variant<None, Hashes, Script> value;

  [[nodiscard]] std::uint8_t wire_tag() const;
  friend bool operator==(const InputUnlock&, const InputUnlock&) = default;
};

struct TxInput {
  OutPoint prev_out;
  std::uint8_t threshold = 0;
  std::vector<PublicKey33> keys;        // at most 15
  std::vector<Signature65> signatures;  // at most 15
  // Written and read only in version-3 transactions; a `Script` unlock
  // replaces threshold, keys and signatures on the wire.
  InputUnlock unlock;
  friend bool operator==(const TxInput&, const TxInput&) = default;
};

// What an output is. The wire tag is 0-3 for the first four cases and the
// kept tag (4-255) for `Extension`.
struct OutputKind {
  struct Plain {
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  struct StakeRegistration {
    std::array<std::uint8_t, 33> key{};
    Hash256 hash{};
    std::array<std::uint8_t, 48> key48{};
    std::array<std::uint8_t, 96> signature{};
    friend bool operator==(const StakeRegistration&, const StakeRegistration&) = default;
  };
  struct StakeMarker {
    friend bool operator==(const StakeMarker&, const StakeMarker&) = default;
  };
  struct Data {
    FixedBytes<kMaxDataOutputBytes> data;
    friend bool operator==(const Data&, const Data&) = default;
  };
  struct Extension {
    std::uint8_t tag = 4;  // the wire tag, 4-255
    FixedBytes<kMaxExtensionOutputBytes> data;
    friend bool operator==(const Extension&, const Extension&) = default;
  };

  std::variant<Plain, StakeRegistration, StakeMarker, Data, Extension> value;

  [[nodiscard]] std::uint8_t wire_tag() const;
  friend bool operator==(const OutputKind&, const OutputKind&) = default;
};

struct TxOutput {
  std::uint64_t value = 0;
  AddressPayload payload{};
  OutputKind kind;
  friend bool operator==(const TxOutput&, const TxOutput&) = default;
};

struct TxExtension {
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> data;  // at most 1024 bytes
  friend bool operator==(const TxExtension&, const TxExtension&) = default;
};

struct Transaction {
  std::uint32_t version = 0;
  std::vector<TxInput> inputs;    // at most 2000
  std::vector<TxOutput> outputs;  // at most 2000
  // In a template's first transaction: the block's height.
  std::uint32_t lock_time = 0;
  // Carried only by version 3; other versions neither write nor read it.
  std::vector<TxExtension> extensions;  // at most 8
  friend bool operator==(const Transaction&, const Transaction&) = default;
};

// Appends the base encoding (no spending data).
void encode_tx_base(const Transaction& tx, ByteBuffer& out);
// Appends the full encoding: the base encoding, then every input's spending data.
void encode_tx_full(const Transaction& tx, ByteBuffer& out);

// Reads one transaction in the full encoding; bytes after it stay in `reader`.
// On failure nothing is returned but the first field's error.
[[nodiscard]] std::expected<Transaction, CodecError> decode_tx(ByteReader& reader);

void encode_output_kind(const OutputKind& kind, ByteBuffer& out);
[[nodiscard]] std::expected<OutputKind, CodecError> decode_output_kind(ByteReader& reader);
[[nodiscard]] std::expected<TxOutput, CodecError> decode_output(ByteReader& reader);

// Tagged hash under "MRVD/txid/v1" of the base encoding.
[[nodiscard]] Hash256 compute_txid(const Transaction& tx);
// Tagged hash under "MRVD/wtxid/v1" of the full encoding.
[[nodiscard]] Hash256 compute_wtxid(const Transaction& tx);

}  // namespace mrvd

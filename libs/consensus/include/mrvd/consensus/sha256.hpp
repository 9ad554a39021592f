#pragma once

// SHA-256 (FIPS 180-4) with two compression paths: the processor's SHA
// extensions (SHA-NI), chosen at run time when the processor has them, and a
// portable path otherwise. Both give the same results; both can be called
// directly so that each is tested. Nothing here allocates or has shared
// mutable state, so every function may be called from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mrvd/common/hash256.hpp"

namespace mrvd {

// The eight 32-bit chaining words.
using Sha256Words = std::array<std::uint32_t, 8>;

inline constexpr Sha256Words kSha256InitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The 64 round constants K.
inline constexpr std::uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

enum class Sha256Path { Portable, ShaNi };

// Compresses block_count consecutive 64-byte blocks starting at blocks into state.
using Sha256CompressFn = void (*)(Sha256Words& state, const std::uint8_t* blocks, std::size_t block_count);

// True when this processor can run the SHA-NI path (checked with cpuid).
[[nodiscard]] bool sha256_shani_supported();
// The path every default-constructed hasher uses: SHA-NI when supported.
[[nodiscard]] Sha256Path sha256_selected_path();
// The compression function of a path. Asking for ShaNi on a processor without
// it is a programmer error (checked; the program stops).
[[nodiscard]] Sha256CompressFn sha256_compress_function(Sha256Path path);

// Compresses whole 64-byte blocks with the selected path; blocks.size() must
// be a multiple of 64.
void sha256_compress(Sha256Words& state, std::span<const std::uint8_t> blocks);

// The inner step of SHA-256d mining: from a midstate, compresses the
// message's closing blocks (already padded), then hashes that 32-byte digest
// once more. Keeps the state in registers between the two hashes.
using Sha256dFinishFn = Hash256 (*)(const Sha256Words& midstate, const std::uint8_t* padded_blocks,
                                    std::size_t block_count);
[[nodiscard]] Sha256dFinishFn sha256d_finish_function(Sha256Path path);
// sha256d_finish_function of the selected path; padded_blocks.size() must be
// a multiple of 64.
[[nodiscard]] Hash256 sha256d_finish(const Sha256Words& midstate,
                                     std::span<const std::uint8_t> padded_blocks);

// Portable pieces of one compression, for hashers that keep what several
// messages share (a block whose first words never change, or a block that is
// the same every time). sha256_expand_schedule turns a block's sixteen
// message words into its 64 schedule words; sha256_rounds runs rounds
// [first, last) on the working variables a-h, reading schedule words with the
// round constants already added, and adds nothing back into a chaining state.
void sha256_expand_schedule(std::span<const std::uint32_t, 16> message,
                            std::span<std::uint32_t, 64> schedule);
void sha256_rounds(Sha256Words& working, std::span<const std::uint32_t, 64> schedule_plus_constants,
                   int first, int last);

// The digest bytes of a chaining state: each word big-endian, word 0 first.
[[nodiscard]] Hash256 sha256_state_digest(const Sha256Words& state);

// Incremental SHA-256 on a stack-held state. Whole blocks of the input are
// compressed straight from the caller's buffer; only a partial tail is copied.
class Sha256 {
 public:
  Sha256() : Sha256(sha256_selected_path()) {}
  explicit Sha256(Sha256Path path) : compress_(sha256_compress_function(path)) {}

  // Resumes from a chaining state after byte_count bytes, which must be a
  // multiple of 64 (a midstate).
  [[nodiscard]] static Sha256 from_midstate(const Sha256Words& state, std::uint64_t byte_count);

  Sha256& update(std::span<const std::uint8_t> data);
  // Pads, compresses the closing block(s) and returns the digest. The hasher
  // must not be updated afterwards.
  [[nodiscard]] Hash256 finish();

  [[nodiscard]] const Sha256Words& state() const { return state_; }
  [[nodiscard]] std::uint64_t byte_count() const { return count_; }

 private:
  Sha256Words state_ = kSha256InitialState;
  std::uint64_t count_ = 0;
  std::array<std::uint8_t, 64> buffer_{};
  Sha256CompressFn compress_;
};

// SHA-256 of the input (any length, including empty).
[[nodiscard]] Hash256 sha256(std::span<const std::uint8_t> data);
// SHA-256 of the 32-byte SHA-256 digest of the input.
[[nodiscard]] Hash256 sha256d(std::span<const std::uint8_t> data);

}  // namespace mrvd

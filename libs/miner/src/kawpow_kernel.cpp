/*
 * Builds the OpenCL C source for KawPow mining: a search kernel that tries nonces and a kernel
 * that fills the dataset it reads. The search kernel is a fixed template with one marker inside
 * its 64-round loop. A program generated for a period replaces the marker, so a new period needs a
 * new source, whereas the dataset kernel does not depend on the period. The program's lines refer
 * to names the template declares, namely mix, c_dag and data0 to data3, so both sides must change
 * together.
 */
#include "mrvd/miner/kawpow_kernel.hpp"

#include <fmt/format.h>

#include "mrvd/pow_algos/kawpow_program.hpp"

namespace mrvd {

namespace {

// Of the 18 steps in a round, the first 11 also read the cache. With the 4 dataset merges, a
// program has 11 + 18 + 4 = 33 lines.
constexpr int cache_steps = 11;
constexpr int math_steps = 18;
constexpr int dataset_merges = 4;
// Counts the ordered pairs of two different registers, so that one draw can pick both operands.
// With 32 registers, the size of the kernel's mix array, that is 32 * 31 = 992.
constexpr std::uint32_t math_selector_range = kawpow_registers * (kawpow_registers - 1);

// The marker is itself a comment in OpenCL C, so a template left unfilled would still compile, but
// its rounds would never change mix.
constexpr std::string_view program_marker = "/*PROGRAM*/";

// The search kernel. All 16 lanes of a hash sit in one work-group so that
// the lane holding a round's item index hands it to the others through local
// memory; the first 16 KiB of the dataset are read from local memory too.
constexpr std::string_view search_template = R"CL(#define FNV_PRIME 0x01000193u
#define FNV_OFFSET_BASIS 0x811c9dc5u

__constant uint keccakf_rndc[22] = {
    0x00000001u, 0x00008082u, 0x0000808au, 0x80008000u, 0x0000808bu, 0x80000001u,
    0x80008081u, 0x00008009u, 0x0000008au, 0x00000088u, 0x80008009u, 0x8000000au,
    0x8000808bu, 0x0000008bu, 0x00008089u, 0x00008003u, 0x00008002u, 0x00000080u,
    0x0000800au, 0x8000000au, 0x80008081u, 0x00008080u};

__constant uint keccakf_rotc[24] = {
    1u, 3u, 6u, 10u, 15u, 21u, 28u, 4u, 13u, 23u, 2u, 14u,
    27u, 9u, 24u, 8u, 25u, 11u, 30u, 18u, 7u, 29u, 20u, 12u};

__constant uint keccakf_piln[24] = {
    10u, 7u, 11u, 17u, 18u, 3u, 5u, 16u, 8u, 21u, 24u, 4u,
    15u, 23u, 19u, 13u, 12u, 2u, 20u, 14u, 22u, 9u, 6u, 1u};

__constant uint kawpow_padding[15] = {
    0x72u, 0x41u, 0x56u, 0x45u, 0x4Eu, 0x43u, 0x4Fu, 0x49u,
    0x4Eu, 0x4Bu, 0x41u, 0x57u, 0x50u, 0x4Fu, 0x57u};

void keccak_f800(uint st[25])
{
    for (int r = 0; r < 22; ++r) {
        uint bc[5];
        for (int i = 0; i < 5; ++i)
            bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
        for (int i = 0; i < 5; ++i) {
            const uint t = bc[(i + 4) % 5] ^ rotate(bc[(i + 1) % 5], 1u);
            for (int j = 0; j < 25; j += 5)
                st[j + i] ^= t;
        }
        uint t = st[1];
        for (int i = 0; i < 24; ++i) {
            const uint j = keccakf_piln[i];
            const uint next = st[j];
            st[j] = rotate(t, keccakf_rotc[i]);
            t = next;
        }
        for (int j = 0; j < 25; j += 5) {
            for (int i = 0; i < 5; ++i)
                bc[i] = st[j + i];
            for (int i = 0; i < 5; ++i)
                st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
        }
        st[0] ^= keccakf_rndc[r];
    }
}

uint fnv1a(uint h, uint d)
{
    return (h ^ d) * FNV_PRIME;
}

typedef struct {
    uint z, w, jsr, jcong;
} kiss99_t;

uint kiss99(kiss99_t *st)
{
    st->z = 36969u * (st->z & 65535u) + (st->z >> 16);
    st->w = 18000u * (st->w & 65535u) + (st->w >> 16);
    st->jcong = 69069u * st->jcong + 1234567u;
    st->jsr ^= st->jsr << 17;
    st->jsr ^= st->jsr >> 13;
    st->jsr ^= st->jsr << 5;
    return (((st->z << 16) + st->w) ^ st->jcong) + st->jsr;
}

__kernel __attribute__((reqd_work_group_size(256, 1, 1)))
void search(__global const uint *dag, uint dag_items, __constant uint *header, ulong start_nonce,
            __constant uint *target, __global volatile uint *results, uint max_results,
            __global uint *recorded, uint record)
{
    __local uint c_dag[4096];
    __local uint share[16];
    __local uint lane_hashes[16][16];

    const uint lid = get_local_id(0);
    for (uint i = lid; i < 4096u; i += 256u)
        c_dag[i] = dag[i];
    barrier(CLK_LOCAL_MEM_FENCE);

    const uint h = lid / 16u;
    const uint l = lid % 16u;
    const ulong hash_index = (ulong)get_group_id(0) * 16u + h;
    const ulong nonce = start_nonce + hash_index;

    uint st[25];
    for (int i = 0; i < 8; ++i)
        st[i] = header[i];
    st[8] = (uint)nonce;
    st[9] = (uint)(nonce >> 32);
    for (int i = 0; i < 15; ++i)
        st[10 + i] = kawpow_padding[i];
    keccak_f800(st);
    uint seed[8];
    for (int i = 0; i < 8; ++i)
        seed[i] = st[i];

    uint mix[32];
    kiss99_t rng;
    rng.z = fnv1a(FNV_OFFSET_BASIS, seed[0]);
    rng.w = fnv1a(rng.z, seed[1]);
    rng.jsr = fnv1a(rng.w, l);
    rng.jcong = fnv1a(rng.jsr, l);
    for (int i = 0; i < 32; ++i)
        mix[i] = kiss99(&rng);

    for (uint r = 0; r < 64u; ++r) {
        if (l == r % 16u)
            share[h] = mix[0];
        barrier(CLK_LOCAL_MEM_FENCE);
        const uint item = share[h] % dag_items;
        barrier(CLK_LOCAL_MEM_FENCE);
        const ulong base = (ulong)item * 64u + ((l ^ r) % 16u) * 4u;
        const uint4 data = vload4(0, dag + base);
        const uint data0 = data.x;
        const uint data1 = data.y;
        const uint data2 = data.z;
        const uint data3 = data.w;
/*PROGRAM*/
    }

    uint lane_hash = FNV_OFFSET_BASIS;
    for (int i = 0; i < 32; ++i)
        lane_hash = fnv1a(lane_hash, mix[i]);
    lane_hashes[h][l] = lane_hash;
    barrier(CLK_LOCAL_MEM_FENCE);
    if (l != 0u)
        return;

    uint mix_words[8];
    for (int i = 0; i < 8; ++i)
        mix_words[i] = FNV_OFFSET_BASIS;
    for (int k = 0; k < 16; ++k)
        mix_words[k % 8] = fnv1a(mix_words[k % 8], lane_hashes[h][k]);

    uint fin[25];
    for (int i = 0; i < 8; ++i)
        fin[i] = seed[i];
    for (int i = 0; i < 8; ++i)
        fin[8 + i] = mix_words[i];
    for (int i = 0; i < 9; ++i)
        fin[16 + i] = kawpow_padding[i];
    keccak_f800(fin);

    if (record != 0u) {
        __global uint *out = recorded + hash_index * 16u;
        for (int i = 0; i < 8; ++i)
            out[i] = fin[i];
        for (int i = 0; i < 8; ++i)
            out[8 + i] = mix_words[i];
    }

    bool winner = true;
    for (int i = 0; i < 8; ++i) {
        const uint word = as_uint(as_uchar4(fin[i]).wzyx);
        if (word != target[i]) {
            winner = word < target[i];
            break;
        }
    }
    if (winner) {
        const uint slot = atomic_inc(&results[0]);
        if (slot < max_results) {
            results[1u + 2u * slot] = (uint)nonce;
            results[2u + 2u * slot] = (uint)(nonce >> 32);
        }
    }
}
)CL";

// The dataset kernel: one 64-byte item per work item, with 512 parents.
constexpr std::string_view dag_source = R"CL(__constant ulong keccak_rndc[24] = {
    0x0000000000000001UL, 0x0000000000008082UL, 0x800000000000808aUL, 0x8000000080008000UL,
    0x000000000000808bUL, 0x0000000080000001UL, 0x8000000080008081UL, 0x8000000000008009UL,
    0x000000000000008aUL, 0x0000000000000088UL, 0x0000000080008009UL, 0x000000008000000aUL,
    0x000000008000808bUL, 0x800000000000008bUL, 0x8000000000008089UL, 0x8000000000008003UL,
    0x8000000000008002UL, 0x8000000000000080UL, 0x000000000000800aUL, 0x800000008000000aUL,
    0x8000000080008081UL, 0x8000000000008080UL, 0x0000000080000001UL, 0x8000000080008008UL};

__constant uint keccak_rotc[24] = {
    1u, 3u, 6u, 10u, 15u, 21u, 28u, 36u, 45u, 55u, 2u, 14u,
    27u, 41u, 56u, 8u, 25u, 43u, 62u, 18u, 39u, 61u, 20u, 44u};

__constant uint keccak_piln[24] = {
    10u, 7u, 11u, 17u, 18u, 3u, 5u, 16u, 8u, 21u, 24u, 4u,
    15u, 23u, 19u, 13u, 12u, 2u, 20u, 14u, 22u, 9u, 6u, 1u};

void keccak_f1600(ulong st[25])
{
    for (int r = 0; r < 24; ++r) {
        ulong bc[5];
        for (int i = 0; i < 5; ++i)
            bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
        for (int i = 0; i < 5; ++i) {
            const ulong t = bc[(i + 4) % 5] ^ rotate(bc[(i + 1) % 5], (ulong)1);
            for (int j = 0; j < 25; j += 5)
                st[j + i] ^= t;
        }
        ulong t = st[1];
        for (int i = 0; i < 24; ++i) {
            const uint j = keccak_piln[i];
            const ulong next = st[j];
            st[j] = rotate(t, (ulong)keccak_rotc[i]);
            t = next;
        }
        for (int j = 0; j < 25; j += 5) {
            for (int i = 0; i < 5; ++i)
                bc[i] = st[j + i];
            for (int i = 0; i < 5; ++i)
                st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
        }
        st[0] ^= keccak_rndc[r];
    }
}

void keccak512_64(uint words[16])
{
    ulong st[25];
    for (int i = 0; i < 8; ++i)
        st[i] = (ulong)words[2 * i] | ((ulong)words[2 * i + 1] << 32);
    st[8] = 0x8000000000000001UL;
    for (int i = 9; i < 25; ++i)
        st[i] = 0;
    keccak_f1600(st);
    for (int i = 0; i < 8; ++i) {
        words[2 * i] = (uint)st[i];
        words[2 * i + 1] = (uint)(st[i] >> 32);
    }
}

uint fnv1(uint u, uint v)
{
    return (u * 0x01000193u) ^ v;
}

__kernel void dag_items(__global const uint *cache, uint cache_items, __global uint *dag, uint start)
{
    const uint index = start + (uint)get_global_id(0);
    uint mix[16];
    __global const uint *first = cache + (ulong)(index % cache_items) * 16u;
    for (int k = 0; k < 16; ++k)
        mix[k] = first[k];
    mix[0] ^= index;
    keccak512_64(mix);
    for (uint j = 0; j < 512u; j += 16u) {
        for (uint m = 0; m < 16u; ++m) {
            const uint parent = fnv1(index ^ (j + m), mix[m]) % cache_items;
            __global const uint *item = cache + (ulong)parent * 16u;
            for (int k = 0; k < 16; ++k)
                mix[k] = fnv1(mix[k], item[k]);
        }
    }
    keccak512_64(mix);
    __global uint *out = dag + (ulong)index * 16u;
    for (int k = 0; k < 16; ++k)
        out[k] = mix[k];
}
)CL";

// Returns a bare expression without outer parentheses, which works because the caller uses it as
// the whole initializer of a uint. The registers are unsigned, so min compares unsigned, and sums
// and products wrap at 32 bits. A selector of 25 gives 25 % 11 = 3, the minimum.
std::string math_expression(std::string_view a, std::string_view b, std::uint32_t selector) {
  switch (selector % 11) {
    case 0:
      return fmt::format("{} + {}", a, b);
    case 1:
      return fmt::format("{} * {}", a, b);
    case 2:
      return fmt::format("mul_hi({}, {})", a, b);
    case 3:
      return fmt::format("min({}, {})", a, b);
    case 4:
      return fmt::format("rotate({}, {})", a, b);
    // OpenCL takes the rotate count modulo 32, so the register needs no masking, and a count of 0
    // - b turns the left rotation into a right one by b. For b = 5 the count is 2^32 - 5, which
    // acts as 27.
    case 5:
      return fmt::format("rotate({}, 0u - {})", a, b);
    case 6:
      return fmt::format("{} & {}", a, b);
    case 7:
      return fmt::format("{} | {}", a, b);
    case 8:
      return fmt::format("{} ^ {}", a, b);
    case 9:
      return fmt::format("clz({}) + clz({})", a, b);
    default:
      return fmt::format("popcount({}) + popcount({})", a, b);
  }
}

std::string mix_register(std::uint32_t index) {
  return fmt::format("mix[{}]", index);
}

}  // namespace

// Writes one statement that folds source into destination. Both strings are pasted without added
// parentheses, so they must be simple operands such as mix[7] or data0, and destination must be
// assignable.
std::string kawpow_merge_expression(std::string_view destination, std::string_view source,
                                    std::uint32_t selector) {
  // The upper half of the selector sets the rotation, the lowest two bits the operation. The range
  // is 1 to 31, so a rotation is never a no-op: selector 0x00050002 gives 5 % 31 + 1 = 6 and
  // operation 2, a left rotation by 6.
  const std::uint32_t rotation = ((selector >> 16) % 31) + 1;
  switch (selector % 4) {
    case 0:
      return fmt::format("{0} = ({0} * 33u) + {1};", destination, source);
    case 1:
      return fmt::format("{0} = ({0} ^ {1}) * 33u;", destination, source);
    case 2:
      return fmt::format("{0} = rotate({0}, {1}u) ^ {2};", destination, rotation, source);
    default:
      // A left rotation by 32 - n equals a right rotation by n: selector 0x00050003 gives 26 to
      // the left, which is 6 to the right.
      return fmt::format("{0} = rotate({0}, {1}u) ^ {2};", destination, 32 - rotation, source);
  }
}

// Takes its draws from one generator state in a fixed sequence. Each draw stands in its own
// statement because C++ leaves the evaluation order of function arguments open. Adding, dropping
// or swapping a draw changes the program after it, and with it the hashes.
std::string kawpow_random_program(std::uint64_t period) {
  KawpowProgramState state(period);
  std::string text;
  for (int i = 0; i < math_steps; ++i) {
    if (i < cache_steps) {
      const std::uint32_t src = state.next_src();
      const std::uint32_t dst = state.next_dst();
      const std::uint32_t sel = state.rng();
      // The braces give each line its own scope, so c and d can be declared again on later lines.
      // The modulus 4096 is the word count of c_dag in the template and keeps any register value
      // in range.
      text += fmt::format("        {{ uint c = c_dag[mix[{}] % 4096u]; {} }}\n", src,
                          kawpow_merge_expression(mix_register(dst), "c", sel));
    }
    const std::uint32_t rnd = state.rng() % math_selector_range;
    // Splits one draw into two different registers. With 32 registers, 100 gives 4 and 3, while
    // 132 gives 4 and 4, and the step past src1 turns the second into 5. Before that step src2 is
    // at most 30, so it can't leave the range.
    const std::uint32_t src1 = rnd % kawpow_registers;
    std::uint32_t src2 = rnd / kawpow_registers;
    if (src2 >= src1) ++src2;
    const std::uint32_t sel1 = state.rng();
    const std::uint32_t dst = state.next_dst();
    const std::uint32_t sel2 = state.rng();
    text += fmt::format("        {{ uint d = {}; {} }}\n",
                        math_expression(mix_register(src1), mix_register(src2), sel1),
                        kawpow_merge_expression(mix_register(dst), "d", sel2));
  }
  for (int k = 0; k < dataset_merges; ++k) {
    // The first merge goes to mix[0] without a destination draw. The template picks a round's
    // dataset item from a lane's mix[0], so this ties later items to the data just loaded.
    const std::uint32_t dst = k == 0 ? 0 : state.next_dst();
    const std::uint32_t sel = state.rng();
    text += fmt::format("        {}\n",
                        kawpow_merge_expression(mix_register(dst), fmt::format("data{}", k), sel));
  }
  return text;
}

// Whoever launches the kernel must follow the template's layout. A work-group of 256 runs 16
// hashes of 16 lanes: work item 37 of group 3 is lane 5 of hash 50 and tries start_nonce + 50. A
// hash equal to the target counts as a hit. Hits past max_results still raise results[0] but store
// no nonce, so a reader has to cap that count, and it must be zero before a launch.
std::string kawpow_kernel_source(std::uint64_t period) {
  const std::string program = kawpow_random_program(period);
  std::string source;
  source.reserve(search_template.size() + program.size());
  std::string_view rest = search_template;
  // Only the template text after the last marker is searched, so inserted program text is never
  // scanned again.
  for (auto at = rest.find(program_marker); at != std::string_view::npos; at = rest.find(program_marker)) {
    source += rest.substr(0, at);
    source += program;
    rest.remove_prefix(at + program_marker.size());
  }
  source += rest;
  return source;
}

// Returns a view of a static literal, valid for the life of the process. Its kernel writes 64-byte
// items, while the search kernel counts dag_items in units of 64 words, or 256 bytes, so four
// items built here make one unit there.
std::string_view kawpow_dag_kernel_source() {
  return dag_source;
}

}  // namespace mrvd

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrvd {

// The OpenCL C source of the KawPow search kernel "search" for one program
// period (block height / 3): the fixed template with the period's random
// program in place of its one marker line. The same period always gives the
// same bytes.
//
// Kernel arguments in order: dataset words, dataset size in 256-byte items,
// header hash words, start nonce (64-bit), target words most significant
// first, result words (count, then low/high nonce pairs), result capacity,
// record words, record flag. Work-group size 256: 16 hashes of 16 lanes.
[[nodiscard]] std::string kawpow_kernel_source(std::uint64_t period);

// The period's random program: 11 cache lines interleaved with the first 11
// of 18 math lines, then four dataset merges, each line indented by eight
// spaces.
[[nodiscard]] std::string kawpow_random_program(std::uint64_t period);

// One merge statement of `source` into `destination`, chosen by `selector`.
[[nodiscard]] std::string kawpow_merge_expression(std::string_view destination, std::string_view source,
                                                  std::uint32_t selector);

// The OpenCL C source of the dataset kernel "dag_items": each work item
// writes one 64-byte dataset item from the light cache.
[[nodiscard]] std::string_view kawpow_dag_kernel_source();

}  // namespace mrvd

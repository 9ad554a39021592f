#pragma once

// Inputs that the tests of the built program's solo runs share.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "mrvd/consensus/address.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/temp_folder.hpp"
#include "mrvd/testing/test_node.hpp"

namespace mrvd::testing {

inline constexpr std::uint32_t kNeverMet = 0x03000001;  // a target no hash meets

// Templates whose target no hash meets, so that a run mines without finding.
inline TestNodeOptions hard_target() {
  TestNodeOptions o;
  o.bits = kNeverMet;
  return o;
}

// A regtest payout address (key bytes all 0x42).
inline std::string regtest_address() {
  AddressPayload key;
  key.fill(0x42);
  return *encode_address("rmrvd", key);
}

// The program run in `dir` with exactly the environment `env`.
inline ProcessOptions options_in(const TempFolder& dir, std::map<std::string, std::string> env) {
  ProcessOptions o;
  o.cwd = dir.path();
  o.env = std::move(env);
  return o;
}

}  // namespace mrvd::testing

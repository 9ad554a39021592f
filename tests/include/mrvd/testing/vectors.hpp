#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace mrvd::testing {

// The folder of published test vectors: $MRVD_VECTORS_DIR when set, else
// the project's own copy in tests/vectors.
[[nodiscard]] std::filesystem::path vectors_dir();

// Reads one vectors file whole; a missing or malformed file fails the
// calling test (it never passes on no data).
[[nodiscard]] nlohmann::json load_vectors(std::string_view file_name);

// Decodes hex (either case) into bytes; fails the calling test on bad hex.
[[nodiscard]] std::vector<unsigned char> hex_bytes(std::string_view hex);

}  // namespace mrvd::testing

/*
 * Locates the JSON vector files, parses them and decodes hex text into bytes. Bad input is
 * recorded as a non-fatal gtest failure and answered with an empty array or vector, so the caller
 * keeps running while its test is marked failed.
 */
#include "mrvd/testing/vectors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace mrvd::testing {

std::filesystem::path vectors_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("MRVD_VECTORS_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return std::filesystem::path(MRVD_SOURCE_DIR) / "tests" / "vectors";
}

nlohmann::json load_vectors(std::string_view file_name) {
  const auto path = vectors_dir() / file_name;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open vectors file " << path;
    return nlohmann::json::array();
  }
  // With exceptions off, a syntax error yields a discarded value, tested next.
  auto doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    ADD_FAILURE() << "vectors file is not JSON: " << path;
    return nlohmann::json::array();
  }
  return doc;
}

std::vector<unsigned char> hex_bytes(std::string_view hex) {
  std::vector<unsigned char> out;
  if (hex.size() % 2 != 0) {
    ADD_FAILURE() << "odd-length hex: " << hex;
    return out;
  }
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      ADD_FAILURE() << "bad hex digit in: " << hex;
      return {};
    }
    // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
    out.push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace mrvd::testing

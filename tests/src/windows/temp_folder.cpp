/*
 * Gives a test a new folder under the system's temporary path and removes it with its contents on
 * destruction.
 */
#include "mrvd/testing/temp_folder.hpp"

#include <windows.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace mrvd::testing {

TempFolder::TempFolder() {
  const auto base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A name already taken, like any other failure, leads to another random name, up to 100 tries.
    const auto candidate = base / ("mrvd-test-" + std::to_string(random()));
    // CreateDirectoryW fails on an existing folder, so the folder is ours alone.
    if (CreateDirectoryW(candidate.c_str(), nullptr) != 0) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(const std::string& relative, const std::string& bytes) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps newlines unchanged; the temporary stream closes as this statement ends.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

}  // namespace mrvd::testing

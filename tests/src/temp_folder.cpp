/*
 * Gives a test its own folder under /tmp, writes files into it, and deletes the whole tree on
 * destruction.
 */
#include "mrvd/testing/temp_folder.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace mrvd::testing {

TempFolder::TempFolder() {
  char pattern[] = "/tmp/mrvd-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern must be a writable array.
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(const std::string& relative, const std::string& bytes) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

}  // namespace mrvd::testing

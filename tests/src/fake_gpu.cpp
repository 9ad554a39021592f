#include "mrvd/testing/fake_gpu.hpp"

#include <system_error>

#include "mrvd/testing/process.hpp"

namespace mrvd::testing {

std::filesystem::path fake_gpu_vendors() {
  return build_folder() / "tests" / "fake_gpu_icd" / "vendors";
}

bool pocl_installed() {
  std::error_code ec;
  return std::filesystem::exists("/etc/OpenCL/vendors/pocl.icd", ec);
}

std::map<std::string, std::string> fake_gpu_environment(const std::filesystem::path& cache) {
  // pocl links each kernel with the system's linker, found on the PATH.
  return {{"OCL_ICD_VENDORS", fake_gpu_vendors().string()},
          {"POCL_CACHE_DIR", cache.string()},
          {"PATH", "/usr/bin:/bin"}};
}

}  // namespace mrvd::testing

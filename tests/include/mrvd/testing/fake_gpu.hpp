#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace mrvd::testing {

// The folder of OpenCL loader entries that names the test driver, which shows
// pocl's processor device as a GPU. The system loader reads it from
// OCL_ICD_VENDORS in place of the system's own entries.
[[nodiscard]] std::filesystem::path fake_gpu_vendors();

// Whether pocl, which the test driver forwards to, is installed.
[[nodiscard]] bool pocl_installed();

// A child's environment in which OpenCL offers pocl's device as its only GPU;
// pocl keeps its kernel cache in `cache` and finds the system's linker.
[[nodiscard]] std::map<std::string, std::string> fake_gpu_environment(const std::filesystem::path& cache);

}  // namespace mrvd::testing

#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "mrvd/platform/library.hpp"

namespace mrvd {

// The OpenCL entry points the miner calls, taken from the system's OpenCL
// library and nowhere else. A null entry is one the library does not export.
// The program never links OpenCL; everything goes through this table, which
// tests fill with their own functions to stand in for a runtime.
// The queue maker of OpenCL 2.0, which the 1.2 headers do not declare.
using OpenClQueueProperties = cl_ulong;
using OpenClCreateQueueWithProperties = cl_command_queue(CL_API_CALL*)(cl_context, cl_device_id,
                                                                       const OpenClQueueProperties*, cl_int*);

struct OpenClApi {
  decltype(&::clGetPlatformIDs) get_platform_ids = nullptr;
  decltype(&::clGetDeviceIDs) get_device_ids = nullptr;
  decltype(&::clGetDeviceInfo) get_device_info = nullptr;
  decltype(&::clCreateContext) create_context = nullptr;
  decltype(&::clReleaseContext) release_context = nullptr;
  OpenClCreateQueueWithProperties create_command_queue_with_properties = nullptr;
  decltype(&::clReleaseCommandQueue) release_command_queue = nullptr;
  decltype(&::clCreateProgramWithSource) create_program_with_source = nullptr;
  decltype(&::clBuildProgram) build_program = nullptr;
  decltype(&::clGetProgramBuildInfo) get_program_build_info = nullptr;
  decltype(&::clReleaseProgram) release_program = nullptr;
  decltype(&::clCreateKernel) create_kernel = nullptr;
  decltype(&::clReleaseKernel) release_kernel = nullptr;
  decltype(&::clSetKernelArg) set_kernel_arg = nullptr;
  decltype(&::clCreateBuffer) create_buffer = nullptr;
  decltype(&::clReleaseMemObject) release_mem_object = nullptr;
  decltype(&::clEnqueueNDRangeKernel) enqueue_nd_range_kernel = nullptr;
  decltype(&::clEnqueueReadBuffer) enqueue_read_buffer = nullptr;
  decltype(&::clFinish) finish = nullptr;
};

// A status as the OpenCL headers name it ("CL_OUT_OF_RESOURCES"); a code
// without a name gives "UNKNOWN_ERROR".
[[nodiscard]] std::string_view opencl_status_name(cl_int status);

// The status that stands for an entry point missing from the library.
inline constexpr std::string_view opencl_missing_entry_point = "DLOPEN_FUNCTION_NOT_AVAILABLE";

// The OpenCL library's file name in the system library folders.
#ifdef _WIN32
inline constexpr std::string_view opencl_library_name = "OpenCL.dll";
#else
inline constexpr std::string_view opencl_library_name = "libOpenCL.so.1";
#endif

// The line written once when OPENCL_DYLIB_PATH turns GPU mining off.
inline constexpr std::string_view opencl_dylib_path_message =
    "GPU mining is off: OPENCL_DYLIB_PATH is set, and OpenCL is only loaded from System32; unset it to mine "
    "on the GPU";

// Fills the table from a loaded library by the entry points' names.
[[nodiscard]] OpenClApi bind_opencl_api(const LoadedLibrary& library);

// The system OpenCL library, loaded on the first call and never unloaded;
// later calls give the first one's result. Nothing when it cannot be loaded.
// Does not look at OPENCL_DYLIB_PATH.
[[nodiscard]] const OpenClApi* load_opencl_once();

// The decision behind `opencl_path_guard_once`, without its once-only
// storage: with OPENCL_DYLIB_PATH set (`dylib_path_set`) it writes the
// message and a line end to `err` and gives nothing, loading nothing;
// otherwise it gives `load_opencl_once()` and prints nothing.
[[nodiscard]] const OpenClApi* opencl_guard(bool dylib_path_set, std::FILE* err);

// Whether OpenCL may be used in this process: the guard runs on the first
// call (from any thread; racing first callers wait for it), reading
// OPENCL_DYLIB_PATH then and never again, and printing its line to standard
// error at most once per process. True only when the variable is unset and
// the library loaded.
[[nodiscard]] bool opencl_path_guard_once();

// The table that every GPU operation uses: nothing when the guard says no.
[[nodiscard]] const OpenClApi* opencl_api();

}  // namespace mrvd

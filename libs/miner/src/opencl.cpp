/*
 * Loads the OpenCL library at run time and hands out one process-wide table of its functions. The
 * guard refuses before anything is loaded if OPENCL_DYLIB_PATH is set; otherwise the loader opens
 * the library and the table is filled by symbol name. The outcome, good or bad, is settled at the
 * first request and kept, so later callers get the same pointer, and null means OpenCL can't be
 * used.
 */
#include "mrvd/miner/opencl.hpp"

#include <cstdlib>
#include <mutex>

#include "mrvd/platform/environment.hpp"

namespace mrvd {

namespace {

// The slot's own type supplies the signature for the cast, so the compiler can't tell when a name
// and a slot do not belong together. A wrong pair would call a function with the wrong arguments.
template <typename Fn>
void bind(const LoadedLibrary& library, Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(library.symbol(name));
}

}  // namespace

// Returns views of string literals, so the result never dangles. Codes outside the list share one
// name, so a caller that needs the number has to print it as well.
std::string_view opencl_status_name(cl_int status) {
  switch (status) {
    case CL_SUCCESS:
      return "CL_SUCCESS";
    case CL_DEVICE_NOT_FOUND:
      return "CL_DEVICE_NOT_FOUND";
    case CL_DEVICE_NOT_AVAILABLE:
      return "CL_DEVICE_NOT_AVAILABLE";
    case CL_COMPILER_NOT_AVAILABLE:
      return "CL_COMPILER_NOT_AVAILABLE";
    case CL_MEM_OBJECT_ALLOCATION_FAILURE:
      return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
    case CL_OUT_OF_RESOURCES:
      return "CL_OUT_OF_RESOURCES";
    case CL_OUT_OF_HOST_MEMORY:
      return "CL_OUT_OF_HOST_MEMORY";
    case CL_PROFILING_INFO_NOT_AVAILABLE:
      return "CL_PROFILING_INFO_NOT_AVAILABLE";
    case CL_MEM_COPY_OVERLAP:
      return "CL_MEM_COPY_OVERLAP";
    case CL_IMAGE_FORMAT_MISMATCH:
      return "CL_IMAGE_FORMAT_MISMATCH";
    case CL_IMAGE_FORMAT_NOT_SUPPORTED:
      return "CL_IMAGE_FORMAT_NOT_SUPPORTED";
    case CL_BUILD_PROGRAM_FAILURE:
      return "CL_BUILD_PROGRAM_FAILURE";
    case CL_MAP_FAILURE:
      return "CL_MAP_FAILURE";
    case CL_MISALIGNED_SUB_BUFFER_OFFSET:
      return "CL_MISALIGNED_SUB_BUFFER_OFFSET";
    case CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST:
      return "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST";
    case CL_COMPILE_PROGRAM_FAILURE:
      return "CL_COMPILE_PROGRAM_FAILURE";
    case CL_LINKER_NOT_AVAILABLE:
      return "CL_LINKER_NOT_AVAILABLE";
    case CL_LINK_PROGRAM_FAILURE:
      return "CL_LINK_PROGRAM_FAILURE";
    case CL_DEVICE_PARTITION_FAILED:
      return "CL_DEVICE_PARTITION_FAILED";
    case CL_KERNEL_ARG_INFO_NOT_AVAILABLE:
      return "CL_KERNEL_ARG_INFO_NOT_AVAILABLE";
    case CL_INVALID_VALUE:
      return "CL_INVALID_VALUE";
    case CL_INVALID_DEVICE_TYPE:
      return "CL_INVALID_DEVICE_TYPE";
    case CL_INVALID_PLATFORM:
      return "CL_INVALID_PLATFORM";
    case CL_INVALID_DEVICE:
      return "CL_INVALID_DEVICE";
    case CL_INVALID_CONTEXT:
      return "CL_INVALID_CONTEXT";
    case CL_INVALID_QUEUE_PROPERTIES:
      return "CL_INVALID_QUEUE_PROPERTIES";
    case CL_INVALID_COMMAND_QUEUE:
      return "CL_INVALID_COMMAND_QUEUE";
    case CL_INVALID_HOST_PTR:
      return "CL_INVALID_HOST_PTR";
    case CL_INVALID_MEM_OBJECT:
      return "CL_INVALID_MEM_OBJECT";
    case CL_INVALID_IMAGE_FORMAT_DESCRIPTOR:
      return "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR";
    case CL_INVALID_IMAGE_SIZE:
      return "CL_INVALID_IMAGE_SIZE";
    case CL_INVALID_SAMPLER:
      return "CL_INVALID_SAMPLER";
    case CL_INVALID_BINARY:
      return "CL_INVALID_BINARY";
    case CL_INVALID_BUILD_OPTIONS:
      return "CL_INVALID_BUILD_OPTIONS";
    case CL_INVALID_PROGRAM:
      return "CL_INVALID_PROGRAM";
    case CL_INVALID_PROGRAM_EXECUTABLE:
      return "CL_INVALID_PROGRAM_EXECUTABLE";
    case CL_INVALID_KERNEL_NAME:
      return "CL_INVALID_KERNEL_NAME";
    case CL_INVALID_KERNEL_DEFINITION:
      return "CL_INVALID_KERNEL_DEFINITION";
    case CL_INVALID_KERNEL:
      return "CL_INVALID_KERNEL";
    case CL_INVALID_ARG_INDEX:
      return "CL_INVALID_ARG_INDEX";
    case CL_INVALID_ARG_VALUE:
      return "CL_INVALID_ARG_VALUE";
    case CL_INVALID_ARG_SIZE:
      return "CL_INVALID_ARG_SIZE";
    case CL_INVALID_KERNEL_ARGS:
      return "CL_INVALID_KERNEL_ARGS";
    case CL_INVALID_WORK_DIMENSION:
      return "CL_INVALID_WORK_DIMENSION";
    case CL_INVALID_WORK_GROUP_SIZE:
      return "CL_INVALID_WORK_GROUP_SIZE";
    case CL_INVALID_WORK_ITEM_SIZE:
      return "CL_INVALID_WORK_ITEM_SIZE";
    case CL_INVALID_GLOBAL_OFFSET:
      return "CL_INVALID_GLOBAL_OFFSET";
    case CL_INVALID_EVENT_WAIT_LIST:
      return "CL_INVALID_EVENT_WAIT_LIST";
    case CL_INVALID_EVENT:
      return "CL_INVALID_EVENT";
    case CL_INVALID_OPERATION:
      return "CL_INVALID_OPERATION";
    case CL_INVALID_GL_OBJECT:
      return "CL_INVALID_GL_OBJECT";
    case CL_INVALID_BUFFER_SIZE:
      return "CL_INVALID_BUFFER_SIZE";
    case CL_INVALID_MIP_LEVEL:
      return "CL_INVALID_MIP_LEVEL";
    case CL_INVALID_GLOBAL_WORK_SIZE:
      return "CL_INVALID_GLOBAL_WORK_SIZE";
    case CL_INVALID_PROPERTY:
      return "CL_INVALID_PROPERTY";
    case CL_INVALID_IMAGE_DESCRIPTOR:
      return "CL_INVALID_IMAGE_DESCRIPTOR";
    case CL_INVALID_COMPILER_OPTIONS:
      return "CL_INVALID_COMPILER_OPTIONS";
    case CL_INVALID_LINKER_OPTIONS:
      return "CL_INVALID_LINKER_OPTIONS";
    case CL_INVALID_DEVICE_PARTITION_COUNT:
      return "CL_INVALID_DEVICE_PARTITION_COUNT";
    // These codes are given as numbers, so the switch also builds with OpenCL headers that do not
    // define their names.
    case -69:
      return "CL_INVALID_PIPE_SIZE";
    case -70:
      return "CL_INVALID_DEVICE_QUEUE";
    case -71:
      return "CL_INVALID_SPEC_ID";
    case -72:
      return "CL_MAX_SIZE_RESTRICTION_EXCEEDED";
    // This code belongs to the installable client driver extension, not the core API: the loader
    // found no platform.
    case -1001:
      return "CL_PLATFORM_NOT_FOUND_KHR";
    default:
      return "UNKNOWN_ERROR";
  }
}

// The pointers are addresses inside the library, so they hold only while it stays loaded, which is
// left to the caller.
OpenClApi bind_opencl_api(const LoadedLibrary& library) {
  OpenClApi api;
  bind(library, api.get_platform_ids, "clGetPlatformIDs");
  bind(library, api.get_device_ids, "clGetDeviceIDs");
  bind(library, api.get_device_info, "clGetDeviceInfo");
  bind(library, api.create_context, "clCreateContext");
  bind(library, api.release_context, "clReleaseContext");
  bind(library, api.create_command_queue_with_properties, "clCreateCommandQueueWithProperties");
  bind(library, api.release_command_queue, "clReleaseCommandQueue");
  bind(library, api.create_program_with_source, "clCreateProgramWithSource");
  bind(library, api.build_program, "clBuildProgram");
  bind(library, api.get_program_build_info, "clGetProgramBuildInfo");
  bind(library, api.release_program, "clReleaseProgram");
  bind(library, api.create_kernel, "clCreateKernel");
  bind(library, api.release_kernel, "clReleaseKernel");
  bind(library, api.set_kernel_arg, "clSetKernelArg");
  bind(library, api.create_buffer, "clCreateBuffer");
  bind(library, api.release_mem_object, "clReleaseMemObject");
  bind(library, api.enqueue_nd_range_kernel, "clEnqueueNDRangeKernel");
  bind(library, api.enqueue_read_buffer, "clEnqueueReadBuffer");
  bind(library, api.finish, "clFinish");
  return api;
}

// The static initializer runs once, even when several threads arrive together. A failed load is
// kept as null too, so a runtime installed later is seen only after a restart. Calling this
// directly skips the check in opencl_guard.
const OpenClApi* load_opencl_once() {
  // Deliberately leaked: the library and its table live until the process
  // ends, and unloading an OpenCL runtime at exit is known to crash some.
  static const OpenClApi* const api = []() -> const OpenClApi* {
    auto library = load_system32_library(opencl_library_name);
    if (!library) {
      return nullptr;
    }
    // The library object is a local that is destroyed when the lambda ends, while the table keeps
    // pointers into the library, so this call must come before the return.
    library->keep_loaded();
    return new OpenClApi(bind_opencl_api(*library));
  }();
  return api;
}

// Returns null both when it refuses and when the load fails; only a refusal writes a message to
// err.
const OpenClApi* opencl_guard(bool dylib_path_set, std::FILE* err) {
  if (dylib_path_set) {
    // Written by length, so the message needs no terminating zero. The flush makes it appear even
    // if err is buffered.
    std::fwrite(opencl_dylib_path_message.data(), 1, opencl_dylib_path_message.size(), err);
    std::fputc('\n', err);
    std::fflush(err);
    return nullptr;
  }
  return load_opencl_once();
}

namespace {

const OpenClApi* guarded_api() {
  // The variable is read once, at the first call, so the message appears at most once by this
  // route and later changes to the environment have no effect. Its presence alone matters, not its
  // content.
  static const OpenClApi* const api =
      opencl_guard(environment_variable("OPENCL_DYLIB_PATH").has_value(), stderr);
  return api;
}

}  // namespace

// Asking also does the work: unless the guard refuses, the first call loads the library.
bool opencl_path_guard_once() {
  return guarded_api() != nullptr;
}

const OpenClApi* opencl_api() {
  return guarded_api();
}

}  // namespace mrvd

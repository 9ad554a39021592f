#include "mrvd/miner/opencl.hpp"

#include <cstdlib>
#include <mutex>

#include "mrvd/platform/environment.hpp"

namespace mrvd {

namespace {

template <typename Fn>
void bind(const LoadedLibrary& library, Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(library.symbol(name));
}

}  // namespace

OpenClApi bind_opencl_api(const LoadedLibrary& library) {
  OpenClApi api;
  bind(library, api.get_platform_ids, "clGetPlatformIDs");
  bind(library, api.get_device_ids, "clGetDeviceIDs");
  bind(library, api.get_device_info, "clGetDeviceInfo");
  return api;
}

const OpenClApi* load_opencl_once() {
  // Deliberately leaked: the library and its table live until the process
  // ends, and unloading an OpenCL runtime at exit is known to crash some.
  static const OpenClApi* const api = []() -> const OpenClApi* {
    auto library = load_system32_library(opencl_library_name);
    if (!library) {
      return nullptr;
    }
    library->keep_loaded();
    return new OpenClApi(bind_opencl_api(*library));
  }();
  return api;
}

const OpenClApi* opencl_guard(bool dylib_path_set, std::FILE* err) {
  if (dylib_path_set) {
    std::fwrite(opencl_dylib_path_message.data(), 1, opencl_dylib_path_message.size(), err);
    std::fputc('\n', err);
    std::fflush(err);
    return nullptr;
  }
  return load_opencl_once();
}

namespace {

const OpenClApi* guarded_api() {
  static const OpenClApi* const api = opencl_guard(environment_variable("OPENCL_DYLIB_PATH").has_value(), stderr);
  return api;
}

}  // namespace

bool opencl_path_guard_once() {
  return guarded_api() != nullptr;
}

const OpenClApi* opencl_api() {
  return guarded_api();
}

}  // namespace mrvd

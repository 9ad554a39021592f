// An OpenCL driver for tests: it forwards everything to pocl and makes pocl's
// processor device answer as a GPU, so that the real program, which mines on
// GPU-type devices only, finds a device on machines without a GPU.
//
// The system loader (ocl-icd) loads this library from the folder named by
// OCL_ICD_VENDORS. Every ICD object begins with its dispatch table, so pocl's
// platforms and devices are re-pointed at a copy of pocl's own table in which
// the entries that take or report a device type are wrapped; pocl itself
// never reads that pointer.
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#include <CL/cl_ext.h>
#include <CL/cl_icd.h>
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#define FAKE_GPU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Where Debian's pocl package names its library for the loader.
constexpr const char* pocl_vendor_file = "/etc/OpenCL/vendors/pocl.icd";
constexpr const char* pocl_fallback_name = "libpocl.so.2";

using ExtensionAddress = void*(CL_API_CALL*)(const char*);

struct IcdObject {
  cl_icd_dispatch* dispatch;
};

struct Driver {
  ExtensionAddress extension_address = nullptr;
  clIcdGetPlatformIDsKHR_fn platform_ids = nullptr;
  const cl_icd_dispatch* pocl = nullptr;  // pocl's own table, for the wrapped entries
  cl_icd_dispatch table{};                // what our platforms and devices point at
};

std::string pocl_library_name() {
  std::ifstream in(pocl_vendor_file);
  std::string name;
  std::getline(in, name);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r' || name.back() == '\t')) name.pop_back();
  return name.empty() ? pocl_fallback_name : name;
}

Driver* driver();

void repoint(void* object) {
  if (object != nullptr) static_cast<IcdObject*>(object)->dispatch = &driver()->table;
}

// A request for GPUs (or for the default or every device) asks pocl for all of
// its devices; a request for processors or other kinds finds none, since pocl's
// device now stands as a GPU.
bool wants_gpu(cl_device_type type) {
  return (type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT)) != 0 || type == CL_DEVICE_TYPE_ALL;
}

cl_int CL_API_CALL get_device_ids(cl_platform_id platform, cl_device_type type, cl_uint entries,
                                  cl_device_id* devices, cl_uint* count) {
  if (type != 0 && !wants_gpu(type)) {
    if (count != nullptr) *count = 0;
    return CL_DEVICE_NOT_FOUND;
  }
  const cl_device_type asked = type == 0 ? type : CL_DEVICE_TYPE_ALL;
  cl_uint found = 0;
  const cl_int status = driver()->pocl->clGetDeviceIDs(platform, asked, entries, devices, &found);
  if (count != nullptr) *count = found;
  if (status == CL_SUCCESS && devices != nullptr) {
    for (cl_uint i = 0; i < entries && i < found; ++i) repoint(devices[i]);
  }
  return status;
}

cl_int CL_API_CALL get_device_info(cl_device_id device, cl_device_info name, size_t size, void* value,
                                   size_t* size_ret) {
  const cl_int status = driver()->pocl->clGetDeviceInfo(device, name, size, value, size_ret);
  if (status == CL_SUCCESS && name == CL_DEVICE_TYPE && value != nullptr && size >= sizeof(cl_device_type)) {
    cl_device_type type = 0;
    std::memcpy(&type, value, sizeof type);
    type = (type & ~static_cast<cl_device_type>(CL_DEVICE_TYPE_CPU)) | CL_DEVICE_TYPE_GPU;
    std::memcpy(value, &type, sizeof type);
  }
  return status;
}

cl_context CL_API_CALL create_context_from_type(const cl_context_properties* properties, cl_device_type type,
                                                void(CL_CALLBACK* notify)(const char*, const void*, size_t,
                                                                          void*),
                                                void* user_data, cl_int* error) {
  if (type != 0 && !wants_gpu(type)) {
    if (error != nullptr) *error = CL_DEVICE_NOT_FOUND;
    return nullptr;
  }
  const cl_device_type asked = type == 0 ? type : CL_DEVICE_TYPE_ALL;
  return driver()->pocl->clCreateContextFromType(properties, asked, notify, user_data, error);
}

// Re-points every platform pocl offers and all of their devices, so that
// devices reached another way (a context's or a program's device list) answer
// as GPUs too.
void adopt_platforms(Driver& d) {
  cl_uint n = 0;
  if (d.platform_ids(0, nullptr, &n) != CL_SUCCESS || n == 0) return;
  std::vector<cl_platform_id> platforms(n);
  if (d.platform_ids(n, platforms.data(), nullptr) != CL_SUCCESS) return;
  d.pocl = static_cast<IcdObject*>(static_cast<void*>(platforms[0]))->dispatch;
  d.table = *d.pocl;
  d.table.clGetDeviceIDs = get_device_ids;
  d.table.clGetDeviceInfo = get_device_info;
  d.table.clCreateContextFromType = create_context_from_type;
  for (cl_platform_id platform : platforms) {
    static_cast<IcdObject*>(static_cast<void*>(platform))->dispatch = &d.table;
    cl_uint devices = 0;
    if (d.pocl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) != CL_SUCCESS) continue;
    std::vector<cl_device_id> ids(devices);
    if (d.pocl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, devices, ids.data(), nullptr) != CL_SUCCESS)
      continue;
    for (cl_device_id id : ids) static_cast<IcdObject*>(static_cast<void*>(id))->dispatch = &d.table;
  }
}

Driver* load() {
  // Never unloaded: pocl's objects live as long as the process.
  void* pocl = dlopen(pocl_library_name().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pocl == nullptr) return nullptr;
  auto* d = new Driver;
  d->extension_address = reinterpret_cast<ExtensionAddress>(dlsym(pocl, "clGetExtensionFunctionAddress"));
  if (d->extension_address != nullptr) {
    d->platform_ids =
        reinterpret_cast<clIcdGetPlatformIDsKHR_fn>(d->extension_address("clIcdGetPlatformIDsKHR"));
  }
  if (d->platform_ids == nullptr) return nullptr;
  adopt_platforms(*d);
  if (d->pocl == nullptr) return nullptr;
  return d;
}

Driver* driver() {
  static Driver* const d = load();
  return d;
}

}  // namespace

FAKE_GPU_EXPORT cl_int CL_API_CALL clIcdGetPlatformIDsKHR(cl_uint entries, cl_platform_id* platforms,
                                                          cl_uint* count) {
  Driver* d = driver();
  if (d == nullptr) {
    if (count != nullptr) *count = 0;
    return CL_PLATFORM_NOT_FOUND_KHR;
  }
  return d->platform_ids(entries, platforms, count);
}

FAKE_GPU_EXPORT void* CL_API_CALL clGetExtensionFunctionAddress(const char* name) {
  if (name != nullptr && std::strcmp(name, "clIcdGetPlatformIDsKHR") == 0) {
    return reinterpret_cast<void*>(&clIcdGetPlatformIDsKHR);
  }
  Driver* d = driver();
  return d == nullptr ? nullptr : d->extension_address(name);
}

FAKE_GPU_EXPORT cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info name,
                                                     size_t size, void* value, size_t* size_ret) {
  Driver* d = driver();
  if (d == nullptr || platform == nullptr) return CL_INVALID_PLATFORM;
  return d->pocl->clGetPlatformInfo(platform, name, size, value, size_ret);
}

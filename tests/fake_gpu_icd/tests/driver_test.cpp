// ctest-labels: gpu
// The test driver through the system OpenCL loader, as any program calls it:
// pocl's device must answer as a GPU and run real work.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <numeric>
#include <string>
#include <vector>

#include "mrvd/testing/fake_gpu.hpp"

namespace {

class FakeGpuDriver : public ::testing::Test {
 protected:
  // Runs once before the first SetUp, whose clGetPlatformIDs is the first OpenCL call here; set
  // any later, the variable would go unread. The last argument, 1, replaces a value already in the
  // environment.
  static void SetUpTestSuite() {
    // The loader reads its folder once, on the first call of the process.
    setenv("OCL_ICD_VENDORS", mrvd::testing::fake_gpu_vendors().c_str(), 1);
  }

  void SetUp() override {
    // Comes before any OpenCL call because without pocl the driver reports no platform, and the
    // assertions below would fail instead of skipping. A skip in SetUp also keeps the test body
    // from running.
    if (!mrvd::testing::pocl_installed()) GTEST_SKIP() << "pocl is not installed";
    cl_uint n = 0;
    ASSERT_EQ(clGetPlatformIDs(0, nullptr, &n), CL_SUCCESS);
    ASSERT_EQ(n, 1u) << "the folder names one driver";
    ASSERT_EQ(clGetPlatformIDs(1, &platform_, nullptr), CL_SUCCESS);
    // The driver turns this GPU request into one for all of pocl's devices; asking pocl itself for
    // GPUs would not find its processor device. With room for one entry, only the first device is
    // kept.
    ASSERT_EQ(clGetDeviceIDs(platform_, CL_DEVICE_TYPE_GPU, 1, &device_, nullptr), CL_SUCCESS);
  }

  // Asks for the size first, then for the text. OpenCL counts the terminating NUL in that size, so
  // the returned string ends with it and even an empty answer has size 1.
  std::string device_text(cl_device_info what) const {
    std::size_t size = 0;
    EXPECT_EQ(clGetDeviceInfo(device_, what, 0, nullptr, &size), CL_SUCCESS);
    std::string text(size, '\0');
    EXPECT_EQ(clGetDeviceInfo(device_, what, size, text.data(), nullptr), CL_SUCCESS);
    return text;
  }

  static cl_device_type type_of(cl_device_id device) {
    cl_device_type type = 0;
    EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
    return type;
  }

  cl_platform_id platform_ = nullptr;
  cl_device_id device_ = nullptr;
};

TEST_F(FakeGpuDriver, PoclsDeviceAnswersAsAGpuOnly) {
  // The type is a set of bits, so each is tested apart. The driver clears the processor bit and
  // sets the GPU bit: a plain processor, 2, becomes (2 & ~2) | 4 = 4.
  EXPECT_NE(type_of(device_) & CL_DEVICE_TYPE_GPU, 0u);
  EXPECT_EQ(type_of(device_) & CL_DEVICE_TYPE_CPU, 0u);

  // Starts at a value the driver would not report, so the zero below proves that the refusal wrote
  // the count.
  cl_uint count = 99;
  EXPECT_EQ(clGetDeviceIDs(platform_, CL_DEVICE_TYPE_CPU, 0, nullptr, &count), CL_DEVICE_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  cl_uint gpus = 0;
  cl_uint all = 0;
  ASSERT_EQ(clGetDeviceIDs(platform_, CL_DEVICE_TYPE_GPU, 0, nullptr, &gpus), CL_SUCCESS);
  ASSERT_EQ(clGetDeviceIDs(platform_, CL_DEVICE_TYPE_ALL, 0, nullptr, &all), CL_SUCCESS);
  // Both requests reach pocl as CL_DEVICE_TYPE_ALL, so the counts must match.
  EXPECT_EQ(gpus, all);

  cl_platform_id owner = nullptr;
  ASSERT_EQ(clGetDeviceInfo(device_, CL_DEVICE_PLATFORM, sizeof owner, &owner, nullptr), CL_SUCCESS);
  // The driver changes the dispatch pointer inside pocl's own objects and makes no wrappers, so
  // the handle pocl reports is the one the loader gave out.
  EXPECT_EQ(owner, platform_);
  EXPECT_GT(device_text(CL_DEVICE_NAME).size(), 1u);
  cl_ulong memory = 0;
  ASSERT_EQ(clGetDeviceInfo(device_, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof memory, &memory, nullptr), CL_SUCCESS);
  EXPECT_GT(memory, 0u);

  std::size_t size = 0;
  ASSERT_EQ(clGetPlatformInfo(platform_, CL_PLATFORM_VENDOR, 0, nullptr, &size), CL_SUCCESS);
  EXPECT_GT(size, 1u);
}

TEST_F(FakeGpuDriver, RunsAKernelFromSourceToRead) {
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                              reinterpret_cast<cl_context_properties>(platform_), 0};
  cl_int status = CL_SUCCESS;
  cl_context context = clCreateContext(properties, 1, &device_, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);

  // Devices reached through the context answer as GPUs too.
  cl_device_id listed = nullptr;
  // There is room for exactly one handle, which is enough because the context was made with one
  // device.
  ASSERT_EQ(clGetContextInfo(context, CL_CONTEXT_DEVICES, sizeof listed, &listed, nullptr), CL_SUCCESS);
  EXPECT_EQ(listed, device_);
  EXPECT_NE(type_of(listed) & CL_DEVICE_TYPE_GPU, 0u);

  cl_command_queue queue = clCreateCommandQueue(context, device_, 0, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  // Adding the index makes each result depend on its position as well as its input, so swapped or
  // repeated work items show up.
  const char* source =
      "__kernel void scale(__global const uint* in, __global uint* out, uint by) {\n"
      "  size_t i = get_global_id(0);\n"
      "  out[i] = in[i] * by + (uint)i;\n"
      "}\n";
  cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_EQ(clBuildProgram(program, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(program, "scale", &status);
  ASSERT_EQ(status, CL_SUCCESS);

  constexpr std::size_t n = 1024;
  std::vector<cl_uint> input(n);
  // The inputs run from 7 to 1030. Element 0 must give 7 * 3 + 0 = 21, element 1 gives 8 * 3 + 1 =
  // 25 and the last gives 1030 * 3 + 1023 = 4113, far from overflowing 32 bits.
  std::iota(input.begin(), input.end(), 7u);
  cl_mem in = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, n * sizeof(cl_uint),
                             input.data(), &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_mem out = clCreateBuffer(context, CL_MEM_WRITE_ONLY, n * sizeof(cl_uint), nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const cl_uint by = 3;
  ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof in, &in), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(kernel, 2, sizeof by, &by), CL_SUCCESS);
  const std::size_t global = n;
  // The global size must be a multiple of the local size here; 1024 / 64 gives 16 work groups.
  const std::size_t local = 64;
  ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr),
            CL_SUCCESS);
  ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  std::vector<cl_uint> result(n);
  // CL_TRUE makes the read block, so the vector is filled before the loop compares it.
  ASSERT_EQ(
      clEnqueueReadBuffer(queue, out, CL_TRUE, 0, n * sizeof(cl_uint), result.data(), 0, nullptr, nullptr),
      CL_SUCCESS);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(result[i], input[i] * by + i) << i;

  EXPECT_EQ(clReleaseMemObject(out), CL_SUCCESS);
  EXPECT_EQ(clReleaseMemObject(in), CL_SUCCESS);
  EXPECT_EQ(clReleaseKernel(kernel), CL_SUCCESS);
  EXPECT_EQ(clReleaseProgram(program), CL_SUCCESS);
  EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
  EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
}

TEST_F(FakeGpuDriver, BuildFailureKeepsItsLog) {
  cl_int status = CL_SUCCESS;
  // Without properties no platform is named, so the loader has only the device handle to find the
  // driver by.
  cl_context context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const char* source = "__kernel void broken(__global uint* out) { out[0] = missing; }\n";
  cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  // Creating the program only takes in the text; the undeclared name is found when it is built.
  EXPECT_EQ(clBuildProgram(program, 1, &device_, "", nullptr, nullptr), CL_BUILD_PROGRAM_FAILURE);
  std::size_t size = 0;
  // The log belongs to the program and stays readable after the failed build, so it is fetched
  // before the release.
  ASSERT_EQ(clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size), CL_SUCCESS);
  std::string log(size, '\0');
  ASSERT_EQ(clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr),
            CL_SUCCESS);
  // Finding the undeclared name shows that the compiler's own message came through the driver.
  EXPECT_NE(log.find("missing"), std::string::npos) << log;
  EXPECT_EQ(clReleaseProgram(program), CL_SUCCESS);
  EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
}

TEST_F(FakeGpuDriver, ContextFromTypeTakesGpusAndRefusesProcessors) {
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                              reinterpret_cast<cl_context_properties>(platform_), 0};
  cl_int status = CL_SUCCESS;
  // The driver passes this on as CL_DEVICE_TYPE_ALL, since pocl still knows its device as a
  // processor.
  cl_context context = clCreateContextFromType(properties, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
  // The driver refuses this itself without calling pocl. The status still holds CL_SUCCESS from
  // the call above, so the check below also proves that the error was written.
  EXPECT_EQ(clCreateContextFromType(properties, CL_DEVICE_TYPE_CPU, nullptr, nullptr, &status), nullptr);
  EXPECT_EQ(status, CL_DEVICE_NOT_FOUND);
}

}  // namespace

#pragma once

#include <utility>

#include "mrvd/miner/opencl.hpp"

namespace mrvd {

// A move-only owner of one OpenCL object that releases it through the table
// it was made with. A failed release is ignored: the object is unusable
// either way and nothing else can be done about it.
template <typename Handle, auto Release>
class OpenClHandle {
 public:
  OpenClHandle() = default;
  OpenClHandle(const OpenClApi& api, Handle handle) noexcept : api_(&api), handle_(handle) {}
  OpenClHandle(OpenClHandle&& other) noexcept
      : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  OpenClHandle& operator=(OpenClHandle&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OpenClHandle(const OpenClHandle&) = delete;
  OpenClHandle& operator=(const OpenClHandle&) = delete;
  ~OpenClHandle() { reset(); }

  [[nodiscard]] Handle get() const noexcept { return handle_; }
  [[nodiscard]] explicit operator bool() const noexcept { return handle_ != nullptr; }

  void reset() noexcept {
    if (handle_ != nullptr && api_ != nullptr && api_->*Release != nullptr) {
      static_cast<void>((api_->*Release)(handle_));
    }
    handle_ = nullptr;
  }

 private:
  const OpenClApi* api_ = nullptr;
  Handle handle_ = nullptr;
};

using OpenClContext = OpenClHandle<cl_context, &OpenClApi::release_context>;
using OpenClQueue = OpenClHandle<cl_command_queue, &OpenClApi::release_command_queue>;
using OpenClProgram = OpenClHandle<cl_program, &OpenClApi::release_program>;
using OpenClKernel = OpenClHandle<cl_kernel, &OpenClApi::release_kernel>;
using OpenClBuffer = OpenClHandle<cl_mem, &OpenClApi::release_mem_object>;

}  // namespace mrvd

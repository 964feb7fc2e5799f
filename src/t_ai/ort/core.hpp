// Inside the binding only: the loaded library with its function table, and the move-only owner
// of one ONNX Runtime object. Nothing outside src/t_ai/ort sees a raw ONNX Runtime pointer.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "t_ai/ort/api.generated.hpp"
#include "t_ai/ort/ort.hpp"

namespace vyx::ai::ort {

// The library once loaded: its function table and the count of objects made through it that
// are still alive (the environment excluded), which the tests read to find a lost release.
struct Core {
  void* library = nullptr;  // the dlopen handle; kept mapped until the process ends (see library.cpp)
  const c::OrtApi* api = nullptr;
  std::string version;
  mutable std::atomic<long> live{0};
};

// The typed code of a status code; codes this release may add later are a generic failure.
OrtErrorCode error_code_of(int code);

// Turns a status into nothing (success) or an error, releasing it at once.
OrtResult<void> check(const Core& core, c::OrtStatus* status);

#define VYX_ORT_CHECK(core, call)                                                   \
  do {                                                                              \
    if (auto vyx_ort_status_ = ::vyx::ai::ort::check((core), (call)); !vyx_ort_status_) \
      return std::unexpected(std::move(vyx_ort_status_).error());                    \
  } while (0)

// One owned object, released through `Release`, a member of the function table.
template <class T, auto Release>
class Handle {
 public:
  Handle() = default;
  Handle(std::shared_ptr<const Core> core, T* object) : core_(std::move(core)), object_(object) {
    if (object_) core_->live.fetch_add(1, std::memory_order_relaxed);
  }
  Handle(Handle&& other) noexcept : core_(std::move(other.core_)), object_(std::exchange(other.object_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  void reset() {
    if (object_) {
      (core_->api->*Release)(object_);
      core_->live.fetch_sub(1, std::memory_order_relaxed);
      object_ = nullptr;
    }
  }
  T* get() const { return object_; }
  const std::shared_ptr<const Core>& core() const { return core_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  std::shared_ptr<const Core> core_;
  T* object_ = nullptr;
};

using EnvHandle = Handle<c::OrtEnv, &c::OrtApi::ReleaseEnv>;
using SessionOptionsHandle = Handle<c::OrtSessionOptions, &c::OrtApi::ReleaseSessionOptions>;
using SessionHandle = Handle<c::OrtSession, &c::OrtApi::ReleaseSession>;
using MemoryInfoHandle = Handle<c::OrtMemoryInfo, &c::OrtApi::ReleaseMemoryInfo>;
using ValueHandle = Handle<c::OrtValue, &c::OrtApi::ReleaseValue>;
using TypeInfoHandle = Handle<c::OrtTypeInfo, &c::OrtApi::ReleaseTypeInfo>;
using TensorInfoHandle = Handle<c::OrtTensorTypeAndShapeInfo, &c::OrtApi::ReleaseTensorTypeAndShapeInfo>;
using RunOptionsHandle = Handle<c::OrtRunOptions, &c::OrtApi::ReleaseRunOptions>;

// The environment of one `Environment`, with the CPU memory description its tensors use. Every
// object made in it holds this, so the environment is released after the last of them.
struct EnvCore {
  std::shared_ptr<const Core> core;
  EnvHandle env;
  MemoryInfoHandle cpu_memory;
};

}  // namespace vyx::ai::ort

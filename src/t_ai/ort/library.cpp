// Finding and loading the runtime library. Debian has no ONNX Runtime; scripts/fetch-onnxruntime
// takes the library of the npm package onnxruntime-node 1.22.0 and the build puts it beside the
// executables. It is loaded on demand so that Vyx starts, and everything but the AI features
// works, without it.
#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "t_ai/ort/core.hpp"
#include "t_ai/ort/library.hpp"

namespace vyx::ai::ort {

namespace {

// The entry table the library exports; it never changes between versions.
struct OrtApiBase {
  const c::OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
static_assert(offsetof(OrtApiBase, GetApi) == 0);
static_assert(offsetof(OrtApiBase, GetVersionString) == sizeof(void*));
static_assert(sizeof(OrtApiBase) == 2 * sizeof(void*));

// Never a higher version than the declarations: a 1.22 runtime asked for 23 answers null and
// prints a complaint to standard error.
constexpr std::uint32_t kApiVersion = 22;
constexpr std::string_view kVersionPrefix = "1.22.";

OrtError unavailable(std::string message) { return OrtError{OrtErrorCode::unavailable, std::move(message)}; }

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

std::vector<std::filesystem::path> runtime_library_candidates() {
  if (const char* chosen = std::getenv("VYX_ONNXRUNTIME"); chosen && *chosen) return {chosen};
  const auto dir = executable_dir();
  if (dir.empty()) return {"libonnxruntime.so.1"};
  return {(dir / ".." / "lib" / "com.vorenta.vyx" / "libonnxruntime.so.1").lexically_normal(), dir / "libonnxruntime.so.1"};
}

OrtResult<std::shared_ptr<Core>> load_library(const std::vector<std::filesystem::path>& candidates) {
  void* handle = nullptr;
  std::string why = "no place to look for libonnxruntime.so.1";
  for (const auto& path : candidates) {
    dlerror();
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    const char* text = dlerror();
    why = text ? text : path.string();
  }
  if (!handle) return std::unexpected(unavailable(fmt::format("ONNX Runtime is not available: {}", why)));

  auto refuse = [handle](std::string message) {
    dlclose(handle);
    return std::unexpected(unavailable(std::move(message)));
  };
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  if (!get_base) return refuse("ONNX Runtime library has no OrtGetApiBase");
  const OrtApiBase* base = get_base();
  const char* version_text = base && base->GetVersionString ? base->GetVersionString() : nullptr;
  std::string version = version_text ? version_text : "";
  if (!version.starts_with(kVersionPrefix)) return refuse(fmt::format("ONNX Runtime 1.22 is required, found {}", version));
  const c::OrtApi* api = base->GetApi ? base->GetApi(kApiVersion) : nullptr;
  if (!api) return refuse(fmt::format("ONNX Runtime 1.22 is required, found {}", version));

  // An accepted library stays mapped until the process ends: its static state (the default
  // allocator, the logging manager behind the one environment) is not built to be unmapped
  // under a running process.

  auto core = std::make_shared<Core>();
  core->library = handle;
  core->api = api;
  core->version = std::move(version);
  return core;
}

}  // namespace vyx::ai::ort

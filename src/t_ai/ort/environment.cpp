// The one environment: the library is loaded and the environment created at the first use,
// under the environment's lock, and kept until the last object made in it is gone.
#include "t_ai/ort/library.hpp"
#include "t_ai/ort/objects.hpp"

namespace vyx::ai::ort {

namespace {

// The environment and its CPU memory description come with every load; they are not counted
// among the objects a caller may lose.
constexpr long kEnvironmentObjects = 2;

}  // namespace

// Construction just records where to look; the library is not opened before `ready` runs.
Environment::Environment() : Environment(runtime_library_candidates()) {}
Environment::Environment(std::vector<std::filesystem::path> library_candidates)
    : candidates_(std::move(library_candidates)) {}
Environment::~Environment() = default;

// The lock is held through the whole load, so two threads arriving first cannot create two
// environments. A failure leaves `env_` empty, and the next call starts again from the candidates.
OrtResult<std::shared_ptr<const EnvCore>> Environment::ready() {
  std::lock_guard lock(mutex_);
  if (env_) return env_;
  auto loaded = load_library(candidates_);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  std::shared_ptr<const Core> core = std::move(*loaded);
  const c::OrtApi& api = *core->api;

  // Built apart and published at the end, so other methods see either nothing or a complete
  // environment. If a later step fails, `made` releases what it already holds, the memory
  // description before the environment and the library's core last.
  auto made = std::make_shared<EnvCore>();
  made->core = core;
  c::OrtEnv* env = nullptr;
  VYX_ORT_CHECK(*core, api.CreateEnv(c::ORT_LOGGING_LEVEL_WARNING, "vyx", &env));
  // The raw pointer gets its owner at once, before the next check can return.
  made->env = EnvHandle(core, env);
  c::OrtMemoryInfo* memory = nullptr;
  VYX_ORT_CHECK(*core, api.CreateCpuMemoryInfo(c::OrtArenaAllocator, c::OrtMemTypeDefault, &memory));
  made->cpu_memory = MemoryInfoHandle(core, memory);
  env_ = std::move(made);
  return env_;
}

bool Environment::loaded() const {
  std::lock_guard lock(mutex_);
  return env_ != nullptr;
}

std::string Environment::version() const {
  std::lock_guard lock(mutex_);
  return env_ ? env_->core->version : std::string();
}

std::string Environment::build_info() const {
  std::lock_guard lock(mutex_);
  if (!env_) return {};
  const char* text = env_->core->api->GetBuildInfoString();
  return text ? text : "";
}

// With three further handles alive the counter stands at 5 and the result is 3. Before the first
// load there is no counter, and the answer is 0.
long Environment::live_objects() const {
  std::lock_guard lock(mutex_);
  return env_ ? env_->core->live.load() - kEnvironmentObjects : 0;
}

// Unlike `ready`, this does not load anything: it is null until a first use has succeeded.
std::shared_ptr<const Core> Environment::core() const {
  std::lock_guard lock(mutex_);
  return env_ ? env_->core : nullptr;
}

// Asking for options can be what loads the library, so a failure to load it shows up here, before
// a model file is touched.
OrtResult<SessionOptions> Environment::session_options(const SessionSettings& settings) {
  auto env = ready();
  if (!env) return std::unexpected(std::move(env).error());
  const Core& core = *(*env)->core;
  c::OrtSessionOptions* raw = nullptr;
  VYX_ORT_CHECK(core, core.api->CreateSessionOptions(&raw));
  SessionOptions options;
  // The options take a share of the environment, which therefore outlives them. They are owned
  // before the two settings below, so a rejected setting still releases them.
  options.options_ = std::make_unique<SessionOptions::Options>(SessionOptions::Options{*env, SessionOptionsHandle((*env)->core, raw)});
  auto* handle = options.options_->handle.get();
  // The number is cast without a check, so it has to be one of the runtime's own levels, such as
  // 99 for all optimisations.
  VYX_ORT_CHECK(core, core.api->SetSessionGraphOptimizationLevel(
                          handle, static_cast<c::GraphOptimizationLevel>(settings.optimization_level)));
  VYX_ORT_CHECK(core, core.api->SetIntraOpNumThreads(handle, settings.intra_op_threads));
  return options;
}

OrtResult<RunOptions> Environment::run_options() {
  auto env = ready();
  if (!env) return std::unexpected(std::move(env).error());
  const Core& core = *(*env)->core;
  c::OrtRunOptions* raw = nullptr;
  VYX_ORT_CHECK(core, core.api->CreateRunOptions(&raw));
  RunOptions options;
  options.options_ = std::make_unique<RunOptions::Options>(RunOptions::Options{*env, RunOptionsHandle((*env)->core, raw)});
  return options;
}

// The special members are defined in this file because destroying the `unique_ptr` needs the
// complete `Options` type.
RunOptions::RunOptions() = default;
RunOptions::RunOptions(RunOptions&&) noexcept = default;
RunOptions& RunOptions::operator=(RunOptions&&) noexcept = default;
RunOptions::~RunOptions() = default;

// Sets a flag in the options that makes runs using them stop with an error. It stays set until
// `resume`, so later runs with the same options would stop too.
OrtResult<void> RunOptions::terminate() {
  // A moved-from object has no options and gets this error instead of a null access.
  if (!options_) return std::unexpected(OrtError{OrtErrorCode::invalid_argument, "no run options"});
  const Core& core = *options_->env->core;
  return check(core, core.api->RunOptionsSetTerminate(options_->handle.get()));
}

OrtResult<void> RunOptions::resume() {
  if (!options_) return std::unexpected(OrtError{OrtErrorCode::invalid_argument, "no run options"});
  const Core& core = *options_->env->core;
  return check(core, core.api->RunOptionsUnsetTerminate(options_->handle.get()));
}

SessionOptions::SessionOptions() = default;
SessionOptions::SessionOptions(SessionOptions&&) noexcept = default;
SessionOptions& SessionOptions::operator=(SessionOptions&&) noexcept = default;
SessionOptions::~SessionOptions() = default;

}  // namespace vyx::ai::ort

// The process-wide state that commands and the jobs they start work with, in one object: the
// configuration store (file, lock, cached id), the album accessibility cache, the album scan
// registries and the asynchronous runtime. A command reaches it through its call
// (`services_of(call)`), and hands it by value to the jobs it starts; tests manage their own
// `Services` in the states of their transport. New modules take their state from here rather
// than from the process-wide accessors (`config::config_store()`, `utils::album_registries()`,
// ...), which remain for the code written before and return the same objects.
#pragma once
#include <memory>

namespace vyx::config {
class ConfigStore;
}
namespace vyx::utils {
class AlbumAccessCache;
class AlbumRegistries;
}  // namespace vyx::utils
namespace vyx::rt {
class Runtime;
}
namespace vyx::ai {
struct AiState;
namespace ort {
class Environment;
}
}  // namespace vyx::ai
namespace vyx::dedup {
struct DedupState;
}

namespace vyx::cmds {

class Call;

struct Services {
  config::ConfigStore* config = nullptr;
  utils::AlbumAccessCache* album_access = nullptr;
  utils::AlbumRegistries* album_registries = nullptr;
  rt::Runtime* runtime = nullptr;
  // The duplicate scan's flags, status and thread (the `DedupState` its commands receive).
  std::shared_ptr<dedup::DedupState> dedup;

  // Image search: the ONNX Runtime environment of the process (its library is loaded at the
  // first session) and the loaded models, the same object as the managed `AiState`. Absent in
  // the process-wide fallback.
  std::shared_ptr<ai::ort::Environment> onnx_runtime;
  std::shared_ptr<ai::AiState> ai_state;

  // The process-wide ones.
  static Services process();
};

// The call's services: the managed `Services` of its application, or the process-wide ones when
// none is registered.
Services services_of(const Call& call);

}  // namespace vyx::cmds

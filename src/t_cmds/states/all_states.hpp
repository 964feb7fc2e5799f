// The eleven managed states, and the one call that registers a fresh set of them.
#pragma once
#include <memory>

#include "framework/state.hpp"
#include "t_cmds/states/ai_state.hpp"
#include "t_cmds/states/face_index_states.hpp"
#include "t_cmds/states/face_state.hpp"
#include "t_cmds/states/import_cancellation.hpp"
#include "t_cmds/states/index_cancellation.hpp"
#include "t_cmds/states/scan_states.hpp"
#include "t_cmds/states/startup_state.hpp"
#include "t_cmds/states/video_manager.hpp"

namespace vyx::cmds {

// Calls `f.template operator()<T>()` once for each managed-state type, in the order the
// application registers them.
template <class F>
void for_each_state_type(F&& f) {
  f.template operator()<StartupState>();
  f.template operator()<VideoManager>();
  f.template operator()<AiState>();
  f.template operator()<FaceState>();
  f.template operator()<IndexCancellation>();
  f.template operator()<ImportCancellation>();
  f.template operator()<FaceIndexCancellation>();
  f.template operator()<FaceIndexingStatus>();
  f.template operator()<FaceIndexProgressState>();
  f.template operator()<DedupState>();
  f.template operator()<SimilarState>();
}

// Registers a new state with its start values for each type not registered yet (the
// application registers its StartupState first, with its clock).
inline void register_default_states(framework::StateRegistry& states) {
  for_each_state_type([&]<class T>() {
    if (!states.try_get<T>()) states.manage(std::make_shared<T>());
  });
}

}  // namespace vyx::cmds

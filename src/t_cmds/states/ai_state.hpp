// The loaded image-search models, a managed state of the AI module (t_ai/ai_state.hpp).
#pragma once
#include "t_ai/ai_state.hpp"

namespace vyx::cmds {

using ai::AiState;
using ai::ImageSearchModelVariant;

}  // namespace vyx::cmds

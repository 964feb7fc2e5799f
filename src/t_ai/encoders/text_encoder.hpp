// The text encoder's session and what was read of it when it was made.
#pragma once
#include "t_ai/ort/ort.hpp"

namespace vyx::ai {

struct TextModel {
  ort::Session session;
};

}  // namespace vyx::ai

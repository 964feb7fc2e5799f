// Inside the binding only: loading the runtime library from the first candidate that opens.
#pragma once
#include <filesystem>
#include <memory>
#include <vector>

#include "t_ai/ort/ort.hpp"

namespace vyx::ai::ort {

OrtResult<std::shared_ptr<Core>> load_library(const std::vector<std::filesystem::path>& candidates);

}  // namespace vyx::ai::ort

// Where the model files are. The models resource folder holds `vision_model.onnx`, the Default
// `text_model.onnx` and `tokenizer.json`, and the face models; the Multilingual pair lies in
// models/multilingual of the application-data folder (computed here, never created).
#pragma once
#include <filesystem>
#include <utility>

#include "core/error.hpp"
#include "t_ai/ai_state.hpp"

namespace vyx::ai {

// $VYX_MODELS_DIR when set (tests), else <exe dir>/../share/com.vorenta.vyx/models.
Result<std::filesystem::path> models_resource_dir();
// The same; its failure as "Failed to resolve resource path: {}".
Result<std::filesystem::path> resolve_models_dir();
// app_data_dir()/models/multilingual; the failure of app_data_dir as it is.
Result<std::filesystem::path> multilingual_model_dir();

struct TextModelPaths {
  std::filesystem::path model;      // text_model.onnx
  std::filesystem::path tokenizer;  // tokenizer.json
};
TextModelPaths text_model_paths_in(const std::filesystem::path& folder);
Result<TextModelPaths> text_model_paths(ImageSearchModelVariant variant);

}  // namespace vyx::ai

/*
 * Composes the model paths from an environment variable, the program's location or the
 * application-data folder; it does not look whether the files exist, which `load_text_model` does.
 */
#include "t_ai/model_paths.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/folders.hpp"

namespace vyx::ai {

namespace fs = std::filesystem;

Result<fs::path> models_resource_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("VYX_MODELS_DIR"); dir && *dir) return fs::path(dir);
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return failf("cannot find the program's own path: {}", ec.message());
  // A program at /opt/app/bin/vyx gives /opt/app/share/, the identifier and models. The ".." is
  // removed in the text of the path alone, so the folder need not exist.
  return (exe.parent_path() / ".." / "share" / platform::kAppIdentifier / "models").lexically_normal();
}

Result<fs::path> resolve_models_dir() { return wrap_error(models_resource_dir(), "Failed to resolve resource path: {}"); }

Result<fs::path> multilingual_model_dir() {
  VYX_TRY(auto data, platform::app_data_dir());
  return data / "models" / "multilingual";
}

TextModelPaths text_model_paths_in(const fs::path& folder) {
  return TextModelPaths{folder / "text_model.onnx", folder / "tokenizer.json"};
}

Result<TextModelPaths> text_model_paths(ImageSearchModelVariant variant) {
  if (variant == ImageSearchModelVariant::Multilingual) {
    VYX_TRY(auto dir, multilingual_model_dir());
    return text_model_paths_in(dir);
  }
  VYX_TRY(auto dir, resolve_models_dir());
  return text_model_paths_in(dir);
}

}  // namespace vyx::ai

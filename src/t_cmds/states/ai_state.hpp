// The loaded image-search models: the vision model, the text model with its tokenizer, and
// which text model is active (0 the bundled default, 1 the multilingual one). Empty at start;
// one mutex guards all of it, so a model switch is seen whole.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace vyx::cmds {

// Defined by the AI module.
struct VisionModel;
struct TextModel;
struct Tokenizer;

enum class ImageSearchModelVariant : std::int64_t { Default = 0, Multilingual = 1 };

struct AiState {
  static constexpr std::string_view type_name = "AiState";

  std::mutex mutex;
  std::shared_ptr<VisionModel> vision;
  std::shared_ptr<TextModel> text;
  std::shared_ptr<Tokenizer> tokenizer;
  ImageSearchModelVariant variant = ImageSearchModelVariant::Default;

  // Call with `mutex` held.
  bool models_loaded() const { return vision && text && tokenizer; }
};

}  // namespace vyx::cmds

// The loaded image-search models (a managed state): the vision model, the text model with its
// tokenizer, and which text model is active (0 the bundled default, 1 the downloaded
// multilingual one). Empty at start and never unloaded; one mutex guards all of it, so that a
// model switch is seen whole and at most one encoder runs at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace vyx::ai {

struct VisionModel;  // encoders/vision_encoder.hpp
struct TextModel;    // encoders/text_encoder.hpp
class Tokenizer;     // tokenizer/tokenizer.hpp

enum class ImageSearchModelVariant : std::int64_t { Default = 0, Multilingual = 1 };

// A variant from outside (a command's `model`): 1 is Multilingual, every other value Default.
constexpr ImageSearchModelVariant variant_from_value(std::int64_t value) {
  return value == 1 ? ImageSearchModelVariant::Multilingual : ImageSearchModelVariant::Default;
}
constexpr std::string_view variant_name(ImageSearchModelVariant v) {
  return v == ImageSearchModelVariant::Multilingual ? "Multilingual" : "Default";
}

struct AiState {
  static constexpr std::string_view type_name = "AiState";

  std::mutex mutex;
  std::shared_ptr<VisionModel> vision;
  std::shared_ptr<TextModel> text;
  std::shared_ptr<const Tokenizer> tokenizer;  // replaced together with `text`
  ImageSearchModelVariant variant = ImageSearchModelVariant::Default;

  // Set by the multilingual download while it moves model folders; read without the lock, so
  // that no backup folder is put back under a running installation.
  std::atomic<bool> installing{false};

  // Call with `mutex` held.
  bool models_loaded() const { return vision && text && tokenizer; }
};

}  // namespace vyx::ai

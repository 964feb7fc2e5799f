// The image embedding of one library file: computed once from its stored thumbnail (or, when
// there is none or it cannot be used, from the decoded original) and kept in `afiles.embeds`.
// An existing non-empty embedding is never recomputed. Runs on the blocking pool against the
// current library; the caller keeps the library from changing (library lock or binding).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "t_ai/ai_state.hpp"
#include "t_image/image.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::ai {

inline constexpr std::string_view kEmbeddingExists = "Embedding already exists";
inline constexpr std::string_view kEmbeddingSaved = "Embedding generated and saved";

// The decoders embed_file uses and its test points. The defaults are the general image
// decoder, by content for a thumbnail's bytes and by file for an original.
struct EmbedOptions {
  std::function<Result<image::Image>(std::span<const std::uint8_t> bytes)> decode_thumbnail;
  std::function<Result<image::Image>(const std::filesystem::path& path)> decode_original;
  // Runs with the vector in hand and the `AiState` lock held, just before the write.
  std::function<void()> before_write;
};

// The stored vector; "Image embedding not found" when the row has none, a database's text.
Result<std::vector<float>> load_image_embedding(std::int64_t file_id);

// The vector of the decoded original; call with the `AiState` lock held. "Skipped: the
// original is not local", "AI models not loaded", "Failed to open image: {}", the encoder's.
Result<std::vector<float>> embed_original_image(const db::AFile& file, AiState& state,
                                                const EmbedOptions& options = {});

// kEmbeddingExists or kEmbeddingSaved, or one message ("File not found", "File is not an
// image", "File path not resolved", "Skipped: the original is online-only", "Embedding panic
// while encoding original image: {path}", "DB Error: {}", those of embed_original_image). Takes
// the `AiState` lock itself, only when it has to compute, and holds it through the write.
Result<std::string> embed_file(AiState& state, std::int64_t file_id, const EmbedOptions& options = {});

}  // namespace vyx::ai

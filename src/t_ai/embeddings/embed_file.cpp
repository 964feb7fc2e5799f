/*
 * Computes the vector of one library image and writes it to the file's row. embed_file first rules
 * out unsuitable files and those already embedded, then takes the AiState lock, tries the stored
 * thumbnail and falls back to the original. Both routes end in encode, which prepares the picture
 * and runs the vision model. Nothing here loads the models, so the caller must have done that
 * beforehand.
 */
#include "t_ai/embeddings/embed_file.hpp"

#include <mutex>

#include <fmt/format.h>

#include "t_ai/embeddings/blob.hpp"
#include "t_ai/encoders/clip_preprocess.hpp"
#include "t_ai/encoders/vision_encoder.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_image/decode.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::ai {

namespace fs = std::filesystem;

namespace {

// The NULL test makes a missing row and a row without a vector look the same: both come back as no
// result, which load_image_embedding reports as not found.
constexpr std::string_view kSelectEmbedding = "SELECT embeds FROM afiles WHERE id = ?1 AND embeds IS NOT NULL";
constexpr std::string_view kUpdateEmbedding = "UPDATE afiles SET embeds = ?1 WHERE id = ?2";

Result<image::Image> decode_thumbnail(const EmbedOptions& options, std::span<const std::uint8_t> bytes) {
  return options.decode_thumbnail ? options.decode_thumbnail(bytes) : image::decode_image(bytes);
}

Result<image::Image> decode_original(const EmbedOptions& options, const fs::path& path) {
  return options.decode_original ? options.decode_original(path) : image::decode_image_file(path);
}

// Dereferences state.vision without a check, so it may only run once models_loaded() has been
// confirmed, as both callers do.
Result<std::vector<float>> encode(AiState& state, const image::Image& picture) {
  VYX_TRY(VisionInput input, clip_preprocess(picture));
  return run_vision_model(*state.vision, input);
}

// The thumbnail attempt: any failure, a thrown one too, only means the original is used.
std::optional<std::vector<float>> embed_thumbnail(AiState& state, std::span<const std::uint8_t> bytes,
                                                  const EmbedOptions& options) {
  try {
    // Missing models are not reported from here. The fallback makes the same test and returns the
    // error text.
    if (!state.models_loaded()) return std::nullopt;
    auto picture = decode_thumbnail(options, bytes);
    if (!picture) return std::nullopt;
    auto vector = encode(state, *picture);
    if (!vector) return std::nullopt;
    return std::move(*vector);
  } catch (...) {
    return std::nullopt;
  }
}

Status store_embedding(std::int64_t file_id, std::span<const float> vector) {
  const std::vector<std::uint8_t> blob = embedding_to_blob(vector);
  auto conn = db::open_pooled_connection();
  if (!conn) return failf("DB Error: {}", conn.error());
  auto written = sqlite::execute(**conn, kUpdateEmbedding, sqlite::Blob(blob), file_id);
  if (!written) return failf("DB Error: {}", written.error());
  return ok();
}

}  // namespace

// A blob shorter than 4 bytes loads successfully as an empty vector. embed_file therefore also
// tests for emptiness and computes such a row again.
Result<std::vector<float>> load_image_embedding(std::int64_t file_id) {
  VYX_TRY(db::PooledConnection conn, db::open_pooled_connection());
  VYX_TRY(auto blob, sqlite::query_optional<sqlite::Blob>(*conn, kSelectEmbedding, file_id));
  if (!blob) return fail("Image embedding not found");
  return embedding_from_blob(*blob);
}

Result<std::vector<float>> embed_original_image(const db::AFile& file, AiState& state, const EmbedOptions& options) {
  const fs::path path = file.file_path.value_or("");
  // Tested here as well as in embed_file, whose online-only test is skipped when a thumbnail
  // exists; that thumbnail may still fail and lead here.
  if (!utils::is_local_regular_file(path)) return fail("Skipped: the original is not local");
  if (!state.models_loaded()) return fail("AI models not loaded");
  auto picture = decode_original(options, path);
  if (!picture) return failf("Failed to open image: {}", picture.error());
  return encode(state, *picture);
}

Result<std::string> embed_file(AiState& state, std::int64_t file_id, const EmbedOptions& options) {
  VYX_TRY(std::optional<db::AFile> file, db::load_file(file_id));
  if (!file) return fail(ErrorCode::not_found, "File not found");
  const std::int64_t kind = file->file_type.value_or(0);
  if (kind != utils::kKindImage && kind != utils::kKindRaw) return fail("File is not an image");
  if (!file->file_path) return fail("File path not resolved");
  const fs::path path = *file->file_path;

  // Before the lock, without decoding anything: a stored vector is kept as it is.
  if (auto stored = load_image_embedding(file_id); stored && !stored->empty()) return std::string(kEmbeddingExists);

  std::optional<cache::AThumb> thumbnail;
  // A failed lookup, a missing row and a row without bytes all count as having no thumbnail, so
  // the original is used instead of reporting an error.
  if (auto row = cache::get_thumbnail_row(file_id); row && *row && (*row)->has_bytes()) thumbnail = std::move(**row);
  // An online-only original matters only without a thumbnail, because a usable thumbnail is enough
  // to compute the vector. Returning here also avoids waiting for the lock.
  if (!thumbnail && utils::is_cloud_only_path(path)) return fail("Skipped: the original is online-only");

  // Held until the function returns, which covers decoding, encoding, the before_write hook and
  // the database write. embed_original_image relies on it being held.
  std::lock_guard lock(state.mutex);
  std::optional<std::vector<float>> vector;
  if (thumbnail) vector = embed_thumbnail(state, *thumbnail->thumb_data, options);
  if (!vector) {
    // Turns anything thrown by the decoder or the encoder into an ordinary error naming the path,
    // so the exception does not leave embed_file.
    Result<std::vector<float>> original = [&]() -> Result<std::vector<float>> {
      try {
        return embed_original_image(*file, state, options);
      } catch (...) {
        return failf("Embedding panic while encoding original image: {}", path.string());
      }
    }();
    // Returning before the write leaves the row as it was, so a later call can try again.
    if (!original) return std::unexpected(std::move(original).error());
    vector = std::move(*original);
  }
  if (options.before_write) options.before_write();
  VYX_TRY_STATUS(store_embedding(file_id, *vector));
  return std::string(kEmbeddingSaved);
}

}  // namespace vyx::ai

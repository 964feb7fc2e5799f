/*
 * Runs the embedding of one file inside a library chosen by its id, reducing the outcome to a bool
 * and sending error texts to the diagnostics. Both entry points bind the library and then share
 * embed_bound, which loads the models before embed_file needs them. The batch variant first takes
 * the album's lock and checks that the file is still wanted.
 */
#include "t_ai/embeddings/job_steps.hpp"

#include <mutex>

#include "core/diag.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/library_binding.hpp"
#include "t_utils/album_registry.hpp"

namespace vyx::ai {

namespace {

Result<db::LibraryBinding> bind_library(const std::string& library_id) {
  VYX_TRY(std::string db_path, db::db_path_for_library(library_id));
  return db::LibraryBinding(std::move(db_path));
}

// True means the file has an embedding, whether computed now or stored before.
bool embed_bound(const AiContext& ai, db::LibraryBinding& binding, std::int64_t file_id, const std::string& path,
                 const EmbedOptions& options) {
  if (auto loaded = load_ai_models(ai, false, 0); !loaded) {
    diag::err("Failed to initialize AI for embedding: {}", loaded.error());
    return false;
  }
  auto done = binding.run([&] { return embed_file(ai.state, file_id, options); });
  if (!done) {
    diag::err("Failed to generate embedding for {}: {}", path, done.error());
    return false;
  }
  return true;
}

}  // namespace

bool embed_after_thumbnail_blocking(const AiContext& ai, const std::string& library_id, std::int64_t file_id,
                                    const std::string& path, const EmbedOptions& options) {
  auto binding = bind_library(library_id);
  if (!binding) {
    diag::err("Failed to generate embedding for {}: {}", path, binding.error());
    return false;
  }
  return embed_bound(ai, *binding, file_id, path, options);
}

bool embed_batch_blocking(const AiContext& ai, const std::string& library_id, std::int64_t album_id,
                          std::int64_t file_id, const std::string& path, const EmbedOptions& options) {
  utils::AlbumSyncLock album_lock = utils::album_sync_lock(album_id);
  // Declared after album_lock so that it is destroyed first and unlocks the mutex while album_lock
  // still exists.
  std::lock_guard held(*album_lock);
  // Asked only once the lock is held, so a removal marked while this call was waiting is noticed.
  if (utils::is_album_being_removed(album_id)) return false;
  auto binding = bind_library(library_id);
  if (!binding) {
    diag::err("Failed to generate embedding for {}: {}", path, binding.error());
    return false;
  }
  // An error is logged, whereas false skips the file silently. A failed visibility query counts as
  // not visible.
  auto wanted = binding->run([&]() -> Result<bool> {
    if (!db::load_album(album_id)) return false;
    auto visible = db::is_file_visible(file_id);
    return visible && *visible;
  });
  if (!wanted) {
    diag::err("Failed to generate embedding for {}: {}", path, wanted.error());
    return false;
  }
  if (!*wanted) return false;
  // The album lock is still held here, through model loading, encoding and the write.
  return embed_bound(ai, *binding, file_id, path, options);
}

}  // namespace vyx::ai

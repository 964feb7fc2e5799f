// The embedding steps of the background work: the indexing job's per-file task runs
// `embed_after_thumbnail_blocking` after a file's thumbnail, the folder synchronisation runs
// `embed_batch_blocking` for a new or changed file. Each is bound to the library its task was
// made for: the file id names a row of that library only, so after a switch the step writes
// nothing and reports "Library changed". They never fail their task: diagnostics go to
// standard error as whole lines and the answer is whether the embedding is stored.
#pragma once
#include <cstdint>
#include <string>

#include "t_ai/embeddings/embed_file.hpp"
#include "t_ai/load_models.hpp"

namespace vyx::ai {

// Loads the models when needed ("Failed to initialize AI for embedding: {}"), then embed_file
// for the file of `library_id` ("Failed to generate embedding for {path}: {}"). True also for
// an embedding that was there already.
bool embed_after_thumbnail_blocking(const AiContext& ai, const std::string& library_id, std::int64_t file_id,
                                    const std::string& path, const EmbedOptions& options = {});

// Under the album's sync lock: nothing while the album is being removed or edited, when it
// cannot be loaded, or when the file is not visible; otherwise as above.
bool embed_batch_blocking(const AiContext& ai, const std::string& library_id, std::int64_t album_id,
                          std::int64_t file_id, const std::string& path, const EmbedOptions& options = {});

}  // namespace vyx::ai

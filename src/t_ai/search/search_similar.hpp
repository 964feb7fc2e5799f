// Image search by text or by example: the query vector (the text's embedding, or the example
// file's stored image embedding, made first when missing) compared by cosine similarity with
// the embedding of every eligible file of the current library; the files above the threshold
// come back as records, most similar first. Exhaustive, on the blocking pool, under the library
// lock held shared; the `AiState` lock only while a text is encoded or an example embedded.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_ai/embeddings/embed_file.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/search/compare.hpp"
#include "t_ai/search/search_copy.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::ai {

struct SearchRequest {
  std::string search_text;  // searched when not empty, unchanged (not trimmed)
  std::optional<std::int64_t> file_id;
  float threshold = 0;
  std::int64_t file_type = 0;
};

struct SearchContext {
  AiContext ai;
  SearchCopy* copy = nullptr;  // none: the rows are streamed from the statement
  EmbedOptions embed = {};
};

// The hits of one query over the current library's eligible rows, sorted (stable, by falling
// score). Through the copy when there is one, else streamed; both give the same answer.
Result<std::vector<SearchHit>> search_hits(SearchCopy* copy, std::span<const float> query, float threshold,
                                           std::int64_t file_type);

// The records of the hits in their order (each id once; ids without a record dropped).
std::optional<db::AFile> next_search_hit(std::span<const SearchHit> hits, std::size_t& next,
                                         std::unordered_map<std::int64_t, db::AFile>& records);

// The whole search for the library `expected_library_id`: "Library changed" when another is
// current; failures after the library check as "Error while searching similar images: {}".
// Writes "Returning {} files" to standard output.
Result<std::vector<db::AFile>> search_similar_blocking(const SearchContext& ctx, const SearchRequest& request,
                                                       const std::string& expected_library_id);

}  // namespace vyx::ai

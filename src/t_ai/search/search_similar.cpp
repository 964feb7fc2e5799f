/*
 * Answers a similarity search over the current library: a text or an example file becomes a query
 * vector, the eligible rows are scored against it, and the sorted hits are turned into file
 * records in the same order. search_similar_blocking loads the models, takes the library lock
 * shared, checks the library id and keeps the lock until it returns. search_hits has two sources
 * of rows, the warm copy or a pooled connection, and both end in the same sort.
 */
#include "t_ai/search/search_similar.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/diag.hpp"
#include "t_ai/encoders/text_encoder.hpp"
#include "t_ai/search/eligible_rows.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::ai {

namespace {

// The text wins when both a text and a file id are given. The state's mutex is taken here for the
// text model alone; embed_file is called without it.
Result<std::vector<float>> query_vector(const SearchContext& ctx, const SearchRequest& request) {
  AiState& state = ctx.ai.state;
  if (!request.search_text.empty()) {
    std::lock_guard lock(state.mutex);
    return run_text_model(state, request.search_text);
  }
  if (!request.file_id || *request.file_id <= 0) return fail("No file_id or search_text provided");
  const std::int64_t id = *request.file_id;
  // A stored blob of length 0 counts as missing, as it does for embed_file.
  if (auto stored = load_image_embedding(id); stored && !stored->empty()) return stored;
  // A failed load ends up here as well as a missing vector. The new vector is then read back from
  // the store, since embed_file's own result is not the vector.
  VYX_TRY(std::string made, embed_file(state, id, ctx.embed));
  (void)made;
  return load_image_embedding(id);
}

std::vector<SearchHit> stream_hits(const sqlite::Connection& c, const std::string& sql, const Query& q, Status& status) {
  std::vector<SearchHit> hits;
  status = for_each_eligible_row(c, sql, [&](std::int64_t id, std::span<const std::uint8_t> blob) {
    float score = 0;
    if (score_row(q, blob, nullptr, score)) hits.push_back({id, score});
  });
  return hits;
}

Result<std::vector<db::AFile>> search_current_library(const SearchContext& ctx, const SearchRequest& request) {
  VYX_TRY(std::vector<float> query, query_vector(ctx, request));
  VYX_TRY(std::vector<SearchHit> hits, search_hits(ctx.copy, query, request.threshold, request.file_type));
  std::vector<std::int64_t> ids;
  ids.reserve(hits.size());
  for (const SearchHit& h : hits) ids.push_back(h.file_id);
  VYX_TRY(std::vector<db::AFile> loaded, db::load_files_by_ids(ids));
  std::unordered_map<std::int64_t, db::AFile> records;
  records.reserve(loaded.size());
  // The hits hold the order, so the records go into a map by id and are picked from it hit by hit.
  for (db::AFile& f : loaded)
    if (f.id) records.emplace(*f.id, std::move(f));
  std::vector<db::AFile> out;
  out.reserve(records.size());
  std::size_t next = 0;
  while (auto f = next_search_hit(hits, next, records)) out.push_back(std::move(*f));
  return out;
}

}  // namespace

Result<std::vector<SearchHit>> search_hits(SearchCopy* copy, std::span<const float> query, float threshold,
                                           std::int64_t file_type) {
  const Query q(query, threshold);
  const std::string sql = eligible_rows_sql(file_type);
  std::vector<SearchHit> hits;
  if (copy) {
    VYX_TRY(std::string db_path, db::current_db_path());
    VYX_TRY(std::shared_ptr<const EligibleRows> rows, copy->rows(db_path, sql));
    hits = compare_rows(*rows, q);
  } else {
    VYX_TRY(db::PooledConnection conn, db::open_pooled_connection());
    Status streamed = ok();
    hits = stream_hits(*conn, sql, q, streamed);
    // A stream that fails part way has already filled `hits`; the status is checked first so that
    // a partial list is not returned.
    VYX_TRY_STATUS(std::move(streamed));
  }
  sort_hits(hits);
  return hits;
}

// `next` is the caller's cursor and also moves past skipped hits. Taking a record erases it, which
// is what drops a repeated id: for hits 7, 9, 7 and a record for 7 alone, the first call returns
// it with `next` at 1, and the second passes 9 and 7 and returns nothing.
std::optional<db::AFile> next_search_hit(std::span<const SearchHit> hits, std::size_t& next,
                                         std::unordered_map<std::int64_t, db::AFile>& records) {
  while (next < hits.size()) {
    auto found = records.find(hits[next++].file_id);
    if (found == records.end()) continue;
    db::AFile f = std::move(found->second);
    records.erase(found);
    return f;
  }
  return std::nullopt;
}

Result<std::vector<db::AFile>> search_similar_blocking(const SearchContext& ctx, const SearchRequest& request,
                                                       const std::string& expected_library_id) {
  VYX_TRY_STATUS(load_ai_models(ctx.ai, false, 0));
  std::shared_lock library(config::library_lock());
  // Read after the lock is taken, since an id checked earlier could be outdated by the time the
  // lock is held.
  VYX_TRY(std::string current, config::load_current_library_id());
  if (current != expected_library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));

  auto found = search_current_library(ctx, request);
  if (!found) return failf("Error while searching similar images: {}", found.error());
  diag::out("Returning {} files", found->size());
  return found;
}

}  // namespace vyx::ai

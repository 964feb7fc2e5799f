/*
 * Decides which images of a scope can be compared and fetches their embeddings.
 * resolve_similar_scope picks the files, and eligible_scope_ids narrows them to image types and
 * takes out exact duplicates. The resulting map, ordered by id, drives the chunked reads.
 * load_scan_records decodes whole vectors for a scan, while count_common_length_embeddings asks
 * only for blob lengths and so sizes a scan without loading it.
 */
#include "t_similar/scope.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "t_ai/embeddings/blob.hpp"
#include "t_dedup/scan.hpp"
#include "t_dedup/scope.hpp"
#include "t_sqlite/file_rows.hpp"

namespace vyx::similar {

namespace {

// Runs `sql_with_list` ("{}" standing for the id list) for each chunk of at most kIdChunk ids,
// handing every row to `on_row`.
template <class OnRow>
Status for_each_in_chunks(const sqlite::Connection& c, std::string_view sql_with_list,
                          const std::map<std::int64_t, std::int64_t>& ids, OnRow&& on_row) {
  std::vector<std::int64_t> chunk;
  chunk.reserve(kIdChunk);
  auto run = [&]() -> Status {
    std::string marks;
    for (std::size_t i = 0; i < chunk.size(); ++i) marks += i ? ",?" : "?";
    // The placeholder list is built to the chunk's size, so a short last chunk gets its own
    // statement: 2000 ids run as 900, 900 and 200.
    VYX_TRY(auto st, c.prepare(fmt::format(fmt::runtime(sql_with_list), marks)));
    for (std::size_t i = 0; i < chunk.size(); ++i) VYX_TRY_STATUS(st.bind(static_cast<int>(i + 1), chunk[i]));
    for (;;) {
      VYX_TRY(bool has, st.step());
      if (!has) break;
      VYX_TRY_STATUS(on_row(st.row()));
    }
    chunk.clear();
    return ok();
  };
  // The map yields ids in rising order, so the chunks rise too; within a chunk the rows come in
  // whatever order SQLite gives them.
  for (const auto& [id, taken] : ids) {
    chunk.push_back(id);
    if (chunk.size() == kIdChunk) VYX_TRY_STATUS(run());
  }
  if (!chunk.empty()) VYX_TRY_STATUS(run());
  return ok();
}

// Both kinds of pair keep their companion in live_photo_video_id, and media_subtype tells them
// apart. A true result guarantees that the id is set, which the caller relies on when it
// dereferences it.
bool names_companion(const db::AFile& f, bool group_raw_pairs) {
  if (!f.live_photo_video_id || !f.media_subtype) return false;
  return *f.media_subtype == "live_photo" || (group_raw_pairs && *f.media_subtype == "raw_jpeg_pair");
}

}  // namespace

Result<std::vector<db::AFile>> resolve_similar_scope(const ScopeRequest& r) {
  std::vector<db::AFile> files;
  if (r.file_ids) {
    if (r.collection_id || r.params) return fail(std::string(dedup::kScopeConflict));
    VYX_TRY(files, db::load_files_by_ids(*r.file_ids));
  } else if (r.collection_id) {
    // Missing params are passed on as they are; the collection lookup judges them, not this
    // function.
    VYX_TRY(files, dedup::scope_files_from_collection(*r.collection_id, r.params));
  } else if (!r.params) {
    return fail(std::string(kQueryRequired));
  } else {
    VYX_TRY(files, dedup::scope_files_from_query(*r.params));
  }
  // A Live Photo is its still, and a grouped RAW+JPEG pair its RAW file: the companion would
  // only ever match its own owner.
  std::unordered_set<std::int64_t> companions;
  // Gathered in a pass of its own because a companion may stand before its owner in the list. Only
  // owners within the scope count, so a JPEG whose RAW file is outside it stays.
  for (const auto& f : files)
    if (names_companion(f, r.group_raw_pairs)) companions.insert(*f.live_photo_video_id);
  std::erase_if(files, [&](const db::AFile& f) { return f.id && companions.contains(*f.id); });
  return files;
}

// Group size is counted over the whole table, not the scope, so a file is left out even when its
// duplicate lies outside the scope. A group down to one member no longer excludes that file.
Result<std::unordered_set<std::int64_t>> exact_duplicate_file_ids(const sqlite::Connection& c) {
  VYX_TRY(auto st, c.prepare(
                       "SELECT DISTINCT file_id FROM duplicate_group_items WHERE group_id IN "
                       "(SELECT group_id FROM duplicate_group_items GROUP BY group_id HAVING COUNT(*) > 1)"));
  std::unordered_set<std::int64_t> out;
  for (;;) {
    VYX_TRY(bool has, st.step());
    if (!has) break;
    VYX_TRY(auto id, st.row().get<std::int64_t>(0));
    out.insert(id);
  }
  return out;
}

std::map<std::int64_t, std::int64_t> similar_eligible_ids(std::span<const db::AFile> files) {
  std::map<std::int64_t, std::int64_t> out;
  for (const auto& f : files) {
    if (!f.id || !f.file_type || (*f.file_type != 1 && *f.file_type != 3)) continue;
    // A file listed twice yields one entry, as emplace keeps the first.
    out.emplace(*f.id, f.taken_date.value_or(0));
  }
  return out;
}

Result<std::map<std::int64_t, std::int64_t>> eligible_scope_ids(const sqlite::Connection& c,
                                                                const ScopeRequest& request) {
  VYX_TRY(auto scope, resolve_similar_scope(request));
  VYX_TRY(auto duplicates, exact_duplicate_file_ids(c));
  auto ids = similar_eligible_ids(scope);
  std::erase_if(ids, [&](const auto& entry) { return duplicates.contains(entry.first); });
  return ids;
}

Result<std::vector<ScanRecord>> load_scan_records(const sqlite::Connection& c,
                                                  const std::map<std::int64_t, std::int64_t>& ids) {
  std::vector<ScanRecord> records;
  VYX_TRY_STATUS(for_each_in_chunks(
      c, "SELECT id, embeds FROM afiles WHERE id IN ({}) AND embeds IS NOT NULL", ids,
      [&](const sqlite::Row& row) -> Status {
        VYX_TRY(auto id, row.get<std::int64_t>(0));
        VYX_TRY(auto blob, row.get<sqlite::Blob>(1));
        auto values = ai::embedding_from_blob(blob);
        if (values.empty()) return ok();
        // The lookup of the date cannot miss, because the query returns only ids taken from this
        // map.
        records.push_back(ScanRecord{id, ids.at(id), std::move(values)});
        return ok();
      }));
  return records;
}

void keep_most_common_length(std::vector<ScanRecord>& records) {
  std::unordered_map<std::size_t, std::size_t> count;
  for (const auto& r : records) ++count[r.embedding.size()];
  std::size_t best = 0, best_count = 0;
  // On a tie the shorter length wins: ten vectors of 512 and ten of 768 keep the 512 ones. Without
  // that rule the result would hang on the hash map's iteration order.
  for (const auto& [length, n] : count)
    if (n > best_count || (n == best_count && length < best)) best = length, best_count = n;
  std::erase_if(records, [&](const ScanRecord& r) { return r.embedding.size() != best; });
}

Result<std::uint64_t> count_common_length_embeddings(const sqlite::Connection& c,
                                                     const std::map<std::int64_t, std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::uint64_t> count;
  VYX_TRY_STATUS(for_each_in_chunks(c, "SELECT length(embeds) FROM afiles WHERE id IN ({}) AND embeds IS NOT NULL",
                                    ids, [&](const sqlite::Row& row) -> Status {
                                      VYX_TRY(auto length, row.get<std::int64_t>(0));
                                      if (length > 0 && length % 4 == 0) ++count[length];
                                      return ok();
                                    }));
  // Needs no tie rule, since only the count is returned: six blobs of 2048 bytes and four of 3072
  // give 6.
  std::uint64_t best = 0;
  for (const auto& [length, n] : count) best = std::max(best, n);
  return best;
}

}  // namespace vyx::similar

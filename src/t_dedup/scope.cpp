/*
 * Collects the file records that a duplicate scan has to compare. Two readers fetch a scope from
 * the database page by page through one shared loop. The finished list goes to scoped_candidates,
 * which adds the pair companions it lacks and then drops records whose size nobody else has. The
 * companions must go in before that size filter, because a companion can be the record that makes
 * a size shared.
 */
#include "t_dedup/scope.hpp"

#include <unordered_map>
#include <unordered_set>

#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/query/runners.hpp"

namespace vyx::dedup {

namespace {

template <class ReadPage>
Result<std::vector<db::AFile>> read_pages(ReadPage&& read_page) {
  std::vector<db::AFile> all;
  for (std::int64_t offset = 0;; offset += kScopePageSize) {
    VYX_TRY(auto page, read_page(offset));
    // A short page is the only end signal, so 4000 records take three reads: 2000, 2000 and an
    // empty one.
    const bool last = static_cast<std::int64_t>(page.size()) < kScopePageSize;
    all.insert(all.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    if (last) return all;
  }
}

}  // namespace

Result<std::vector<db::AFile>> scope_files_from_query(const db::QueryParams& params) {
  return read_pages([&](std::int64_t offset) { return db::query_files_page(params, offset, kScopePageSize); });
}

Result<std::vector<db::AFile>> scope_files_from_collection(std::int64_t collection_id,
                                                           const std::optional<db::QueryParams>& params) {
  if (!params) return fail(std::string(kCollectionParamsRequired));
  return read_pages([&](std::int64_t offset) {
    return db::query_collection_files_page(collection_id, *params, offset, kScopePageSize);
  });
}

std::vector<db::AFile> retain_shared_sizes(std::vector<db::AFile> files) {
  std::unordered_map<std::int64_t, std::size_t> count;
  for (const auto& f : files)
    if (f.size > 0) ++count[f.size];
  // Counting is complete before anything is erased, so a size group stays or goes whole: sizes 5,
  // 7, 5, 0 leave the two 5s.
  std::erase_if(files, [&](const db::AFile& f) { return f.size <= 0 || count[f.size] < 2; });
  return files;
}

std::optional<std::int64_t> next_pair_companion_id(std::span<const db::AFile> files, std::size_t& pos, bool raw_pairs) {
  while (pos < files.size()) {
    // `pos` advances before the tests, so a skipped record is not looked at again by the next
    // call.
    const auto& f = files[pos++];
    if (!f.live_photo_video_id || !f.media_subtype) continue;
    if (*f.media_subtype == "live_photo" || (raw_pairs && *f.media_subtype == "raw_jpeg_pair"))
      return f.live_photo_video_id;
  }
  return std::nullopt;
}

Result<std::vector<db::AFile>> scoped_candidates(std::vector<db::AFile> scope, bool raw_pairs) {
  std::vector<std::int64_t> companions;
  std::size_t pos = 0;
  while (auto id = next_pair_companion_id(scope, pos, raw_pairs)) companions.push_back(*id);
  if (!companions.empty()) {
    VYX_TRY(auto loaded, db::load_files_by_ids(companions));
    std::unordered_set<std::int64_t> seen;
    // The scope's own ids go in first, so the insert below succeeds just for companions that are
    // new.
    for (const auto& f : scope)
      if (f.id) seen.insert(*f.id);
    for (auto& f : loaded)
      if (f.id && seen.insert(*f.id).second) scope.push_back(std::move(f));
  }
  return retain_shared_sizes(std::move(scope));
}

}  // namespace vyx::dedup

#include "t_sqlite/query/view_sizes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "t_sqlite/query/view_keys.hpp"

namespace vyx::db::view_walk {
namespace {

// Companions of a Live Photo are taken when their still is. Looked up under the still's date in
// the timeline's index, in date order, one companion after another finds its size in pages
// read just before; looked up by id in the files' table, each read a page of its own (a rated
// view of a million files: some 30,000 pages, a third of the count's time). A companion of
// another date is not found there and is left to the lookup by id; an entry of that id is the
// companion whatever the date, ids being unique.
Status look_up_sizes_by_date(const sqlite::Connection& c, const FileIndexes& indexes, CompanionSizes& sizes) {
  std::vector<std::pair<std::int64_t, std::int64_t>> wanted;  // (date, companion)
  for (const CompanionSizes::Pending& p : sizes.pending)
    if (!p.extra && p.taken_date) wanted.emplace_back(*p.taken_date, p.companion);
  if (wanted.empty()) return ok();
  const std::string sql = fmt::format(
      "SELECT a.id, a.size FROM afiles a INDEXED BY {} WHERE a.taken_date = ?1 AND a.id = ?2 AND a.id IS NOT NULL",
      kTimelineWalkIndex);
  // A database without the index, or one whose index lacks the size, leaves all to the lookup by id.
  if (!indexes.covers(kTimelineWalkIndex, {"taken_date", "id", "size"})) return ok();
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  for (const auto& [date, companion] : wanted) {
    VYX_TRY_STATUS(st.bind_values({date, companion}));
    VYX_TRY(bool found, st.step());
    if (found) sizes.record(StepRow{st.get()}, companion, 1);
    st.reset();
  }
  sizes.size.seal();
  return ok();
}

}  // namespace

Status look_up_companion_sizes(const sqlite::Connection& c, const FileIndexes& indexes, CompanionSizes& sizes) {
  sizes.size.seal();
  if (sizes.take_found()) return ok();
  VYX_TRY_STATUS(look_up_sizes_by_date(c, indexes, sizes));
  if (sizes.take_found()) return ok();
  std::vector<std::int64_t> missing;
  for (const CompanionSizes::Pending& p : sizes.pending)
    if (!p.extra) missing.push_back(p.companion);
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  constexpr std::size_t kChunk = 500;
  for (std::size_t from = 0; from < missing.size(); from += kChunk) {
    const std::size_t n = std::min(kChunk, missing.size() - from);
    std::string sql = "SELECT id, size FROM afiles WHERE id IN (";
    std::vector<sqlite::Value> params;
    for (std::size_t i = 0; i < n; ++i) {
      sql += i ? ",?" : "?";
      params.emplace_back(missing[from + i]);
    }
    sql += ")";
    VYX_TRY(sqlite::Statement st, c.prepare(sql));
    VYX_TRY_STATUS(st.bind_values(params));
    while (true) {
      VYX_TRY(bool more, st.step());
      if (!more) break;
      sizes.record(StepRow{st.get()}, sqlite3_column_int64(st.get(), 0), 1);
    }
  }
  for (std::int64_t gone : missing) sizes.size.add(gone, 0);  // after those found, so only the gone take it
  sizes.size.seal();
  sizes.take_found();
  return ok();
}

}  // namespace vyx::db::view_walk

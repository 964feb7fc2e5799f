/*
 * Answers two questions about library rows, each over a pooled connection of its own. The partner
 * lookup splits its ids into chunks and gathers the rows of all chunks, while the stem lookup is a
 * single EXISTS query. A failure at any step ends the call with that error, so partial results are
 * not returned.
 */
#include "t_sqlite/delete_rows.hpp"

#include <algorithm>
#include <filesystem>

#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/smart_rules.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

namespace {

// Keeps the placeholder count of a statement bounded: 1200 ids run as chunks of 500, 500 and 200.
constexpr std::size_t kPartnerChunk = 500;

}  // namespace

Result<std::vector<PairPrimaryRow>> load_pair_primaries_of(const std::vector<std::int64_t>& ids) {
  std::vector<PairPrimaryRow> out;
  if (ids.empty()) return out;
  VYX_TRY(PooledConnection c, open_pooled_connection());
  for (std::size_t start = 0; start < ids.size(); start += kPartnerChunk) {
    const std::size_t n = std::min(kPartnerChunk, ids.size() - start);
    std::string marks;
    // Three ids give "?,?,?"; only placeholders enter the SQL text, the ids are bound below.
    for (std::size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
    const std::string sql =
        "SELECT a.id, f.path, a.name, a.live_photo_video_id\n"
        "FROM afiles a JOIN afolders f ON f.id = a.folder_id\n"
        "WHERE a.live_photo_video_id IN (" + marks + ")\n"
        "AND a.media_subtype IN ('raw_jpeg_pair', 'live_photo')";
    VYX_TRY(sqlite::Statement st, c->prepare(sql));
    // SQLite numbers parameters from 1, while i restarts at 0 in each chunk: with start 500,
    // parameter 1 takes ids[500].
    for (std::size_t i = 0; i < n; ++i) VYX_TRY_STATUS(st.bind(static_cast<int>(i + 1), ids[start + i]));
    VYX_TRY(std::vector<PairPrimaryRow> rows, sqlite::collect<PairPrimaryRow>(st, [](const sqlite::Row& r) -> Result<PairPrimaryRow> {
      VYX_TRY(std::int64_t id, r.get<std::int64_t>(0));
      VYX_TRY(std::string folder, r.get<std::string>(1));
      VYX_TRY(std::string name, r.get<std::string>(2));
      VYX_TRY(std::int64_t partner, r.get<std::int64_t>(3));
      return PairPrimaryRow{id, (std::filesystem::path(folder) / name).string(), partner};
    }));
    // IN yields a row once per statement, so an id repeated within a chunk adds nothing, but one
    // repeated across two chunks returns its rows twice.
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return out;
}

// The equality takes the raw stem and only LIKE the escaped one. The dot before "%" ends the stem:
// "IMG_1" finds "img_1.jpg" but not "IMG_10.jpg".
Result<bool> library_file_uses_stem(const std::string& folder_path, const std::string& stem) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // The stem travels escaped: "IMG_1" must not match "IMGX1.JPG", nor "%" every name.
  return sqlite::query_value<bool>(*c,
                                   "SELECT EXISTS (SELECT 1 FROM afiles a JOIN afolders f ON f.id = a.folder_id "
                                   "WHERE f.path = ?1 "
                                   "AND (lower(a.name) = lower(?2) OR lower(a.name) LIKE lower(?3) || '.%' ESCAPE '\\'))",
                                   folder_path, stem, escape_like(stem));
}

}  // namespace vyx::db

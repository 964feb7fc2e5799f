/*
 * Supplies the duplicate scan with the files worth hashing, tells which of them already have a
 * usable cached hash, and stores the new results. These steps share one key: file id, size and
 * modification time, with a missing time read as 0. A stored hash must carry the size and time the
 * candidate was read with, or the next validity check misses it.
 */
#include "t_dedup/hash_rows.hpp"

namespace vyx::dedup {

Result<Candidate> map_dedup_row(const sqlite::Row& row) {
  Candidate c;
  VYX_TRY(c.id, row.get<std::int64_t>(0));
  VYX_TRY(c.size, row.get<std::int64_t>(1));
  VYX_TRY(c.mtime, row.get<std::int64_t>(2));
  VYX_TRY(c.path, row.get<std::optional<std::string>>(3));
  return c;
}

Result<std::vector<Candidate>> library_candidates(const sqlite::Connection& c) {
  // Of sizes 7, 5, 5, 0, 0 only the two files of size 5 come back: a size found once cannot have a
  // duplicate, and empty files are left out.
  VYX_TRY(auto st, c.prepare("SELECT a.id, a.size, COALESCE(a.modified_at, 0), f.path || '/' || a.name as file_path "
                             "FROM afiles a JOIN afolders f ON f.id = a.folder_id WHERE a.size IN "
                             "(SELECT size FROM afiles GROUP BY size HAVING COUNT(size) > 1 AND size > 0) "
                             "ORDER BY a.size DESC, a.id"));
  return sqlite::collect<Candidate>(st, map_dedup_row);
}

Result<std::vector<bool>> cached_hash_validity(const sqlite::Connection& c, std::span<const Candidate> candidates) {
  std::vector<bool> valid;
  valid.reserve(candidates.size());
  VYX_TRY(auto st, c.prepare_cached("SELECT 1 FROM file_hashes WHERE file_id = ?1 AND file_size = ?2 AND mtime = ?3"));
  for (const auto& cand : candidates) {
    // A row found on the previous turn leaves the statement active, and SQLite refuses new
    // bindings until it is reset.
    st->reset();
    VYX_TRY_STATUS(st->bind_all(cand.id, cand.size, cand.mtime));
    VYX_TRY(bool has, st->step());
    valid.push_back(has);
  }
  // The cached statement outlives this call, so the last read is ended here rather than left open.
  st->reset();
  return valid;
}

Status write_hash_batch(sqlite::Connection& c, std::span<const HashWrite> writes) {
  if (writes.empty()) return ok();
  VYX_TRY(auto tx, sqlite::begin_immediate(c));
  VYX_TRY(auto put, c.prepare_cached(
                        "INSERT OR REPLACE INTO file_hashes (file_id, hash, file_size, mtime, computed_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)"));
  VYX_TRY(auto drop, c.prepare_cached("DELETE FROM file_hashes WHERE file_id = ?1"));
  for (const auto& w : writes) {
    // An entry without a hash removes the old row, so the file counts as not hashed.
    if (w.hash) {
      put->reset();
      VYX_TRY_STATUS(put->bind_all(w.file_id, *w.hash, w.file_size, w.mtime, w.computed_at));
      VYX_TRY_STATUS(put->run());
    } else {
      drop->reset();
      VYX_TRY_STATUS(drop->bind(1, w.file_id));
      VYX_TRY_STATUS(drop->run());
    }
  }
  return tx.commit();
}

}  // namespace vyx::dedup

/*
 * Writes marks and metadata texts into rows of afiles. A single mark goes through
 * update_file_column; a batch runs one UPDATE per present field over all ids, and a text edit one
 * UPDATE per key. Both of these work in a transaction that is committed last, so an early error
 * return leaves nothing stored. Column names come from fixed lists here, because SQL cannot bind a
 * column name as a parameter.
 */
#include "t_sqlite/marks/file_marks.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/xmp_dirty.hpp"

namespace vyx::db {

namespace {

struct TextField {
  std::string_view column;
  std::int64_t dirty_bit;  // 0: the comments trigger notes the change itself
};

// The only names that ever reach the UPDATE text below.
constexpr std::array<TextField, 5> kTextFields{{
    {"e_title", bit(XmpDirty::title)},
    {"e_headline", bit(XmpDirty::headline)},
    {"comments", 0},
    {"e_artist", bit(XmpDirty::creator)},
    {"e_copyright", bit(XmpDirty::copyright)},
}};

// Compares byte for byte, so "E_TITLE" finds nothing. The pointer leads into the constant table
// and stays valid.
const TextField* find_text_field(std::string_view key) {
  for (const TextField& f : kTextFields)
    if (f.column == key) return &f;
  return nullptr;
}

std::string_view mark_column(FileMark mark) {
  switch (mark) {
    case FileMark::favorite: return "is_favorite";
    case FileMark::rating: return "rating";
    case FileMark::culling_flag: return "culling_flag";
  }
  return "rating";
}

// Brings the value into its column's range: rating 9 is stored as 5, culling flag -1 as 0,
// favourite 7 as 1.
std::int64_t mark_value(FileMark mark, std::int32_t value) {
  switch (mark) {
    case FileMark::favorite: return value != 0 ? 1 : 0;
    case FileMark::rating: return clamp_rating(value);
    case FileMark::culling_flag: return clamp_culling_flag(value);
  }
  return value;
}

// Runs one prepared UPDATE (?1 value, ?2 id) for every id; answers the rows changed.
Result<std::int64_t> update_each(sqlite::Statement& st, const sqlite::Value& value,
                                 const std::vector<std::int64_t>& ids) {
  std::int64_t total = 0;
  for (std::int64_t id : ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    st.reset();
    VYX_TRY_STATUS(st.bind(1, value));
    VYX_TRY_STATUS(st.bind(2, id));
    VYX_TRY(std::int64_t n, st.run());
    // An unknown id adds 0; an id listed twice is updated and counted twice.
    total += n;
  }
  return total;
}

}  // namespace

std::int32_t clamp_rating(std::int32_t rating) { return std::clamp(rating, 0, 5); }
std::int32_t clamp_culling_flag(std::int32_t flag) { return std::clamp(flag, 0, 2); }

Result<std::int64_t> set_file_mark(std::int64_t file_id, FileMark mark, std::int32_t value) {
  return update_file_column(file_id, mark_column(mark), sqlite::Value{mark_value(mark, value)});
}

Result<std::int64_t> batch_update_file_marks(const FileMarkBatch& batch) {
  if (batch.file_ids.empty()) return 0;
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));

  // The table below builds a value for absent fields too, with value_or filling in, so only
  // `present` tells whether a step may run.
  struct Step {
    bool present;
    std::string_view sql;
    sqlite::Value value;
  };
  // In the rotation step SQLite's % keeps the sign of the left side, hence the added 360: stored 0
  // with delta -90 gives (-90 + 360) % 360 = 270, and stored 270 with delta 180 gives (90 + 360) %
  // 360 = 90.
  const Step steps[] = {
      {batch.is_favorite.has_value(), "UPDATE afiles SET is_favorite = ?1 WHERE id = ?2",
       sqlite::Value{std::int64_t{batch.is_favorite.value_or(false) ? 1 : 0}}},
      {batch.rating.has_value(), "UPDATE afiles SET rating = ?1 WHERE id = ?2",
       sqlite::Value{std::int64_t{clamp_rating(batch.rating.value_or(0))}}},
      {batch.culling_flag.has_value(), "UPDATE afiles SET culling_flag = ?1 WHERE id = ?2",
       sqlite::Value{std::int64_t{clamp_culling_flag(batch.culling_flag.value_or(0))}}},
      // Negative deltas and sums of 360 or more come back into 0..359.
      {batch.rotate_delta.has_value(),
       "UPDATE afiles SET rotate = ((COALESCE(rotate, 0) + ?1) % 360 + 360) % 360 WHERE id = ?2",
       sqlite::Value{std::int64_t{batch.rotate_delta.value_or(0)}}},
      {batch.comment.has_value(), "UPDATE afiles SET comments = ?1 WHERE id = ?2",
       sqlite::Value{batch.comment.value_or(std::string())}},
  };
  std::int64_t total = 0;
  for (const Step& step : steps) {
    if (!step.present) continue;
    VYX_TRY(sqlite::Statement st, c->prepare(step.sql));
    VYX_TRY(std::int64_t n, update_each(st, step.value, batch.file_ids));
    // Counts writes, not files: two fields on three existing files give 6.
    total += n;
  }
  VYX_TRY_STATUS(tx.commit());
  return total;
}

Status check_text_field_names(const TextFieldChanges& changes) {
  for (const auto& [key, value] : changes)
    if (!find_text_field(key)) return failf("Invalid metadata field: {}", key);
  return ok();
}

Status edit_file_text_fields(const std::vector<std::int64_t>& file_ids, const TextFieldChanges& changes) {
  // Must come first: the lookup in the loop below is dereferenced without a null test.
  VYX_TRY_STATUS(check_text_field_names(changes));
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  std::int64_t dirty = 0;
  for (const auto& [key, text] : changes) {
    const TextField* field = find_text_field(key);
    VYX_TRY(sqlite::Statement st, c->prepare(fmt::format("UPDATE afiles SET {} = ?1 WHERE id = ?2", field->column)));
    for (std::int64_t id : file_ids) {
      st.reset();
      VYX_TRY_STATUS(st.bind_all(text, id));
      VYX_TRY(std::int64_t n, st.run());
      if (n != 1) return failf("File {} no longer exists", id);
    }
    // Title and creator together give 32 | 128 = 160. A change of comments alone leaves 0 and
    // skips the step below.
    dirty |= field->dirty_bit;
  }
  if (dirty != 0) {
    // A file that already has bits keeps them: stored 4 and new 32 become 36.
    VYX_TRY(sqlite::Statement mark, c->prepare("INSERT INTO axmp_imports(file_id, dirty) VALUES(?1, ?2)\n"
                                               "ON CONFLICT(file_id) DO UPDATE SET dirty=dirty | excluded.dirty"));
    for (std::int64_t id : file_ids) {
      mark.reset();
      VYX_TRY_STATUS(mark.bind_all(id, dirty));
      VYX_TRY_STATUS(mark.run());
    }
  }
  return tx.commit();
}

}  // namespace vyx::db

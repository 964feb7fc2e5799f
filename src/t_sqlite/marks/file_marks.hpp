// The marks a user puts on library files: favourite, star rating, culling flag, rotation and
// comment, for one file or many at once, and the text fields of the metadata panel (title,
// headline, creator, copyright, comment).
//
// Nothing here writes a sidecar. The schema's triggers note every value that really changes in
// axmp_imports.dirty (rating 1, culling flag 2, comments 4, favourite 16); the text-field edit
// adds the bits of the title fields itself (title 32, headline 64, creator 128, copyright 256),
// so that the XMP write-back knows what to write. The other half of a RAW+JPEG pair or of a
// Live Photo changes only when its own id is given.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::db {

enum class FileMark { favorite, rating, culling_flag };

// Ratings are 0 (unrated) to 5 stars, culling flags 0 unreviewed, 1 pick, 2 reject; values out
// of range are brought to the nearest end.
std::int32_t clamp_rating(std::int32_t rating);
std::int32_t clamp_culling_flag(std::int32_t flag);

// Stores one mark of one file (the value clamped; a favourite as 1 or 0); answers the rows
// written (0 for an unknown id).
Result<std::int64_t> set_file_mark(std::int64_t file_id, FileMark mark, std::int32_t value);

// One change for many files; an absent field stays as it is.
struct FileMarkBatch {
  std::vector<std::int64_t> file_ids;
  std::optional<bool> is_favorite;
  std::optional<std::int32_t> rating;
  std::optional<std::int32_t> culling_flag;
  std::optional<std::int32_t> rotate_delta;  // degrees to add; the sum is kept in 0..359
  std::optional<std::string> comment;
};

// All fields in one transaction (nothing stays on a failure); answers the total rows written
// over all fields and files. An empty id list answers 0 without opening the database.
Result<std::int64_t> batch_update_file_marks(const FileMarkBatch& batch);

// The text fields the metadata panel edits, by column name.
using TextFieldChanges = std::map<std::string, std::string>;

// "Invalid metadata field: {}" for the first key that is not an editable column.
Status check_text_field_names(const TextFieldChanges& changes);
// Writes every change to every file in one transaction and adds the fields' dirty bits to the
// stored ones; "File {} no longer exists" (rolled back) when a file has no row.
Status edit_file_text_fields(const std::vector<std::int64_t>& file_ids, const TextFieldChanges& changes);

}  // namespace vyx::db

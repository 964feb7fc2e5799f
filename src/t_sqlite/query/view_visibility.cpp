#include "t_sqlite/query/view_visibility.hpp"

#include <fmt/format.h>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/query/view_keys.hpp"

namespace vyx::db::view_walk {

Result<std::optional<Visibility>> read_visibility(const sqlite::Connection& c) {
  Visibility v;
  bool any_album_size_limit = false;  // searched or not: a still's scope is its album's
  {
    const std::string sql = fmt::format(
        "SELECT b.id, c.file_types, c.small_image_filter, {} FROM afolders b JOIN albums c ON c.id = b.album_id"
        " WHERE b.id NOT IN ({})",
        search_inclusion_sql(), excluded_folder_ids_sql());
    VYX_TRY(sqlite::Statement st, c.prepare(sql));
    while (true) {
      VYX_TRY(bool more, st.step());
      if (!more) break;
      AlbumFilter f;
      const StepRow row{st.get()};
      if (!read_int_or_null(row, 1, f.file_types) || !read_int_or_null(row, 2, f.small_image_filter))
        return std::optional<Visibility>();
      f.searched = sqlite3_column_int64(st.get(), 3) != 0;
      v.folders.add(sqlite3_column_int64(st.get(), 0), f);
      if (f.small_image_filter.value_or(0) > 0) {
        any_album_size_limit = true;
        if (f.searched) v.any_size_limit = true;
      }
    }
    v.folders.seal();
  }
  {
    // Every still with a companion, in scope or not, read from the companion index alone: the
    // size expression adds the companion's size to any file whose companion column is set, and
    // a still in its album's scope hides its companion. ">= the smallest integer" is "IS NOT
    // NULL" in a form that index serves.
    // Width and height only where an album leaves out small pictures, as in the walks.
    VYX_TRY(sqlite::Statement st,
            c.prepare(fmt::format("SELECT s.id, s.live_photo_video_id, s.folder_id, s.file_type, {} FROM afiles s"
                                  " WHERE s.live_photo_video_id >= -9223372036854775808",
                                  any_album_size_limit ? "s.width, s.height" : "NULL, NULL")));
    while (true) {
      VYX_TRY(bool more, st.step());
      if (!more) break;
      const bool integer_companion = sqlite3_column_type(st.get(), 1) == SQLITE_INTEGER;
      if (!integer_companion) v.companion_ids_exact = false;
      const std::int64_t still = sqlite3_column_int64(st.get(), 0);
      const std::int64_t companion = sqlite3_column_int64(st.get(), 1);
      v.stills.insert(still);
      v.companions.insert(companion);
      v.live.insert(still);
      v.live.insert(companion);
      v.companion_of.add(still, companion);
      std::optional<std::int64_t> folder;
      if (!read_int_or_null(StepRow{st.get()}, 2, folder)) return std::optional<Visibility>();
      const AlbumFilter* album = folder ? v.folders.find(*folder) : nullptr;
      if (!album) continue;
      const Verdict scope = album_admits(*album, StepRow{st.get()}, 3);
      if (scope == Verdict::undecided) return std::optional<Visibility>();
      if (scope == Verdict::hidden) continue;
      if (!integer_companion) return std::optional<Visibility>();
      v.hidden.insert(companion);
    }
    v.companion_of.seal();
  }
  return std::optional<Visibility>(std::move(v));
}


}  // namespace vyx::db::view_walk

// Which files and persons the people panel may show: the same visibility rules as every file
// view of the library.
#include <fmt/format.h>

#include "t_sqlite/faces/faces.hpp"
#include "t_sqlite/fragments.hpp"

namespace vyx::faces {

std::string file_scope_sql() {
  return fmt::format("{} AND {} AND {}", db::and_in_album_scope_sql(), db::search_inclusion_sql(),
                     db::hide_companion_videos_sql());
}

std::string person_visible_sql() {
  return fmt::format(
      "EXISTS (SELECT 1 FROM faces f JOIN afiles a ON a.id = f.file_id JOIN afolders b ON b.id = a.folder_id "
      "WHERE f.person_id = p.id{})",
      file_scope_sql());
}

}  // namespace vyx::faces

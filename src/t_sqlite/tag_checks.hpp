// Checks and statements shared by the tag and collection commands, on a connection the caller
// holds (inside its transaction when it has one), and the noting of a changed file into the
// running scan of its album.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

inline constexpr std::string_view kInvalidTagName =
    "Invalid tag name: use 1\u20132" "55 characters, without commas, semicolons or pipes";

Status validate_tag_parent(const sqlite::Connection& c, std::optional<std::int64_t> parent_id);
// The trimmed name, or the invalid-name message.
Result<std::string> validate_tag_name(std::string_view name);
Result<std::optional<std::int64_t>> find_sibling_tag(const sqlite::Connection& c, const std::string& name,
                                                     std::optional<std::int64_t> parent_id);
// Names from the root down to the tag, joined with "|".
Result<std::string> tag_path(const sqlite::Connection& c, std::int64_t tag_id);
Status mark_tag_subtree_dirty(const sqlite::Connection& c, std::int64_t tag_id);
Status forget_tag_subtree_paths(const sqlite::Connection& c, std::int64_t tag_id);
Result<std::int64_t> load_collection_id(const sqlite::Connection& c, std::int64_t collection_id);
Status check_collection_name_free(const sqlite::Connection& c, const std::string& name,
                                  std::optional<std::int64_t> ignore_id);
// The tag ?1 and its whole subtree with the keyword path of each (?2 is the tag's own path),
// whether the path is a root name, and whether no name on the way holds a "|" (`valid`): the
// WITH clause of the statements that remember and forget a subtree's paths.
inline constexpr std::string_view kTagSubtreePathsCte =
    "WITH RECURSIVE ancestors(id,parent_id,name) AS ("
    "SELECT id,parent_id,name FROM atags WHERE id=?1 "
    "UNION ALL "
    "SELECT t.id,t.parent_id,t.name FROM atags t JOIN ancestors a ON t.id=a.parent_id"
    "), subtree(id,path,is_root,valid) AS ("
    "SELECT id,?2,parent_id IS NULL,"
    "NOT EXISTS(SELECT 1 FROM ancestors WHERE instr(name,'|')>0) "
    "FROM atags WHERE id=?1 "
    "UNION ALL "
    "SELECT t.id,d.path || '|' || t.name,0,d.valid AND instr(t.name,'|')=0 "
    "FROM atags t JOIN subtree d ON t.parent_id=d.id"
    ") ";

// Makes the connection's TEMP table selected_file_ids (created when missing) hold exactly these
// ids, inserted in chunks of at most 500.
Status fill_selected_file_ids(const sqlite::Connection& c, const std::vector<std::int64_t>& ids);
// The key a running scan of the file's album is registered under: the connection's database
// file and the album. None when the file has no album or cannot be read (best effort).
struct AlbumScanKey {
  std::string db_file;
  std::int64_t album_id = 0;
};
std::optional<AlbumScanKey> album_scan_key_of_file(const sqlite::Connection& c, std::int64_t file_id);

}  // namespace vyx::db

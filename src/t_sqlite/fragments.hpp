// SQL fragments shared by every query of visible library files. Pure text builders: they put
// only table aliases, column names and other fragments into the text, never a user value.
// Aliases: `a` the file (afiles), `b` its folder (afolders), `c` the folder's album (albums).
//
// Folder subtrees are found with exact, case-sensitive prefix tests on "/"-separated paths
// (LIKE ignores ASCII case, which would reach a different tree such as /home/u/photos when
// /home/u/Photos is meant).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vyx::db {

// The album's kind mask and small-image filter accept file `f`.
std::string album_file_filter_sql(std::string_view f, std::string_view al);
// Folder `fo` lies in (or is) one of the album's excluded folders.
std::string excluded_folder_match_sql(std::string_view fo, std::string_view al);
// The ids of every folder that its album excludes (a statement, for "… IN (…)").
std::string excluded_folder_ids_sql();
// File `f` belongs to an album that shows it and not to an excluded folder.
std::string in_album_scope_sql(std::string_view f);
// The same files as in_album_scope_sql("a") in a statement that joins the file's folder as `b`
// and the folder's album as `c` ("LEFT JOIN afolders b ON a.folder_id = b.id LEFT JOIN albums c
// ON b.album_id = c.id"): the album is read from the join instead of being looked up again for
// every file, which a count or a deep page does for every file of the library.
std::string in_joined_album_scope_sql();
// " AND " + in_album_scope_sql("a").
std::string and_in_album_scope_sql();
void push_album_scope_condition(std::vector<std::string>& conditions);
// The joined album row exists, accepts file `a`, and folder `fo` is not excluded.
std::string album_visible_sql(std::string_view fo, std::string_view al);
// File `a` is not the video half of a visible Live Photo.
std::string hide_companion_videos_sql();
// Folder `b` is not excluded from search (itself or through an excluded ancestor folder).
std::string search_inclusion_sql();

// The prefix that every path strictly below a folder starts with: trailing "/" removed, one
// "/" appended ("/" alone for the root).
std::string folder_subtree_prefix(std::string_view folder_path);
// Condition: `column` starts with the prefix bound at `param` (e.g. "?2", or "?" bound twice).
// Case-sensitive and free of wildcards.
std::string starts_with_sql(std::string_view column, std::string_view param);
// Condition: the folder row of the album bound at `album_param` whose path is the one bound at
// `path_param`. The album column is kept out of the index choice: with two equalities SQLite
// takes the (album_id, inode) index and reads every folder of the album to find one row, which
// makes a walk over a large tree quadratic; the path index finds the row at once.
std::string folder_at_path_sql(std::string_view album_param, std::string_view path_param);

}  // namespace vyx::db

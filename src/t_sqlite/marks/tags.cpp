/*
 * Reads and edits the tag tree, held as parent_id links in atags, and the file links in
 * afile_tags. Paths and subtrees are worked out by recursive queries, so no copy of the tree is
 * kept in memory. Move and rename share one order: check for a name clash, mark the subtree's
 * files dirty, change the row, drop deleted-path markers, commit. An error return before the
 * commit abandons the whole edit. Code that changes links also has to bring afiles.has_tags up to
 * date, since that flag is stored apart from them.
 */
#include "t_sqlite/marks/tags.hpp"

#include <fmt/format.h>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/tag_checks.hpp"

namespace vyx::db {

namespace {

// The tag ?1 and every tag below it.
constexpr std::string_view kSubtree =
    "WITH RECURSIVE descendants(id) AS ("
    "SELECT id FROM atags WHERE id=?1 UNION ALL "
    "SELECT t.id FROM atags t JOIN descendants d ON t.parent_id=d.id) ";

// Every tag with the names from its root down joined by "|".
constexpr std::string_view kAllPaths =
    "WITH RECURSIVE paths(id,path) AS ("
    "SELECT id,name FROM atags WHERE parent_id IS NULL UNION ALL "
    "SELECT t.id,p.path || '|' || t.name FROM atags t JOIN paths p ON t.parent_id=p.id) ";

// Derives the flag from the links that exist at that moment, so it must run after the links have
// changed. It gives the right answer whether links were added, removed or left alone.
constexpr std::string_view kRecountHasTags =
    "UPDATE afiles SET has_tags = EXISTS(SELECT 1 FROM afile_tags WHERE afile_tags.file_id = afiles.id) "
    "WHERE id = ?1";

// Takes away the deleted-path markers that the tag's own path matches: its full path always,
// the root-name marker only when the tag is a root.
Status forget_own_path_marker(const sqlite::Connection& c, const std::string& path, bool is_root) {
  // A root named "a|b" has the same path text as a tag "b" under "a". For that root the kind 1
  // test fails (it is a root and instr finds a "|"), so only the kind 0 marker goes and the one
  // for the nested path stays. For the nested tag it is the other way round. Rows that still have
  // a tag_id are not touched.
  VYX_TRY_STATUS(sqlite::execute(c,
                                 "DELETE FROM axmp_tag_paths WHERE path=?1 AND tag_id IS NULL "
                                 "AND ((kind=1 AND (NOT ?2 OR instr(?1,'|')=0)) OR (kind=0 AND ?2))",
                                 path, is_root));
  return ok();
}

// Remembers the keyword paths of the tag's whole subtree as deleted (no tag): kind 1 for every
// path without a "|" inside a name, kind 0 for the root name when the tag is a root.
Status remember_deleted_paths(const sqlite::Connection& c, std::int64_t tag_id, const std::string& path) {
  // Reads the subtree from atags, so it has to run before the tag is deleted. A path row that
  // still points to a tag is turned into a marker by the conflict clause. The last SELECT must
  // keep a WHERE: without one SQLite would read the ON of ON CONFLICT as a join condition. Both
  // bound values belong to the shared CTE.
  VYX_TRY_STATUS(sqlite::execute(
      c,
      std::string(kTagSubtreePathsCte) +
      "INSERT INTO axmp_tag_paths(kind,path,tag_id) "
      "SELECT 1,path,NULL FROM subtree WHERE valid "
      "UNION ALL SELECT 0,path,NULL FROM subtree WHERE is_root "
      "ON CONFLICT(kind,path) DO UPDATE SET tag_id=NULL",
      tag_id, path));
  return ok();
}

}  // namespace

Result<std::vector<ATag>> load_all_tags(std::int64_t sort) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // The sort direction cannot be bound, so one of two fixed texts is put in, never caller text.
  // The column order is the one next_tag_row reads and must stay equal to that in
  // load_tags_for_file. The join leaves out a tag that no chain of parents connects to a root.
  std::string sql = fmt::format(
      "{}SELECT atags.id,atags.name,0,atags.parent_id,paths.path,atags.source FROM atags "
      "JOIN paths ON paths.id=atags.id ORDER BY {},atags.id",
      kAllPaths, sort == 1 ? "atags.name COLLATE NOCASE DESC" : "atags.name COLLATE NOCASE ASC");
  VYX_TRY(sqlite::Statement st, c->prepare(sql));
  return sqlite::collect<ATag>(st, next_tag_row);
}

// Pairs each tag, as root, with itself and every descendant, then counts files per root. With
// "Dog" under "Animals" and one file linked to both, the pairs for "Animals" yield that file
// twice, and DISTINCT brings it back to 1; "Dog" also gets 1. The joins are inner, so a tag
// without a counted file has no entry at all rather than a 0.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> load_tag_counts() {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // The folder alias `b` is what the search-exclusion fragment tests.
  std::string sql = fmt::format(
      "WITH RECURSIVE tree(root,id) AS ("
      "SELECT id,id FROM atags UNION ALL SELECT tree.root,t.id FROM atags t JOIN tree ON t.parent_id=tree.id) "
      "SELECT tree.root, COUNT(DISTINCT a.id) FROM tree "
      "JOIN afile_tags ft ON ft.tag_id=tree.id "
      "JOIN afiles a ON a.id=ft.file_id "
      "JOIN afolders b ON b.id=a.folder_id "
      "WHERE {} AND {} AND {} GROUP BY tree.root",
      hide_companion_videos_sql(), in_album_scope_sql("a"), search_inclusion_sql());
  VYX_TRY(sqlite::Statement st, c->prepare(sql));
  return sqlite::collect<std::pair<std::int64_t, std::int64_t>>(
      st, [](const sqlite::Row& r) -> Result<std::pair<std::int64_t, std::int64_t>> {
        VYX_TRY(std::int64_t id, r.get<std::int64_t>(0));
        VYX_TRY(std::int64_t n, r.get<std::int64_t>(1));
        return std::pair{id, n};
      });
}

Result<std::string> load_tag_path(std::int64_t tag_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return tag_path(*c, tag_id);
}

// The tag edits below read the tree before they write it, so each takes the write lock as it
// begins: a deferred transaction fails with "database is locked" when another connection (a scan,
// a folder sync) commits between its first read and its first write.
Result<ATag> create_tag(std::string_view name, std::optional<std::int64_t> parent_id) {
  // Needs no database, so a bad name is turned down before the write lock is taken.
  VYX_TRY(std::string trimmed, validate_tag_name(name));
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_immediate_transaction(c));
  // This check and the sibling search run under the write lock, so no other connection can remove
  // the parent or add the same name before the INSERT.
  VYX_TRY_STATUS(validate_tag_parent(*c, parent_id));
  VYX_TRY(std::optional<std::int64_t> sibling, find_sibling_tag(*c, trimmed, parent_id));
  if (sibling) return fail(std::string(kTagExistsAtLevel));
  VYX_TRY_STATUS(sqlite::execute(*c, "INSERT INTO atags(name,parent_id) VALUES(?1,?2)", trimmed, parent_id));
  // Read at once, before another insert on this connection can replace it.
  std::int64_t id = c->last_insert_rowid();
  VYX_TRY(std::string path, tag_path(*c, id));
  // The path exists again, so it must no longer count as deleted. Creating "Dog" under "Animals"
  // passes "Animals|Dog" and false for the root flag.
  VYX_TRY_STATUS(forget_own_path_marker(*c, path, !parent_id));
  VYX_TRY_STATUS(tx.commit());
  return ATag{id, trimmed, 0, parent_id, path, std::nullopt};
}

Status move_tag(std::int64_t tag_id, std::optional<std::int64_t> parent_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_immediate_transaction(c));
  VYX_TRY_STATUS(validate_tag_parent(*c, parent_id));
  VYX_TRY(sqlite::Statement read, c->prepare("SELECT name,parent_id FROM atags WHERE id=?1"));
  VYX_TRY_STATUS(read.bind(1, tag_id));
  VYX_TRY(bool found, read.step());
  if (!found) return fail(ErrorCode::not_found, std::string(sqlite::kNoRows));
  VYX_TRY(std::string name, read.row().get<std::string>(0));
  VYX_TRY(std::optional<std::int64_t> current, read.row().get<std::optional<std::int64_t>>(1));
  // Two empty optionals are equal, so moving a root tag to the root level ends here too. The test
  // must precede the sibling search, which would find the tag itself and report a clash.
  if (current == parent_id) return ok();  // nothing written, no file marked
  if (parent_id) {
    // The subtree includes the tag itself, so making it its own parent is refused as well. A cycle
    // would be cut off from every root, and the recursive UNION ALL queries that enter it would
    // not end.
    VYX_TRY(bool inside, sqlite::query_value<bool>(
                             *c, std::string(kSubtree) + "SELECT EXISTS(SELECT 1 FROM descendants WHERE id=?2)",
                             tag_id, *parent_id));
    if (inside) return fail(std::string(kTagIntoOwnSubtree));
  }
  VYX_TRY(std::optional<std::int64_t> clash, find_sibling_tag(*c, name, parent_id));
  if (clash) return fail(std::string(kTagExistsAtDestination));
  VYX_TRY_STATUS(mark_tag_subtree_dirty(*c, tag_id));
  VYX_TRY_STATUS(sqlite::execute(*c, "UPDATE atags SET parent_id=?1 WHERE id=?2", parent_id, tag_id));
  // Has to follow the UPDATE: only then does the tree yield the new paths, whose markers are the
  // ones to drop.
  VYX_TRY_STATUS(forget_tag_subtree_paths(*c, tag_id));
  return tx.commit();
}

Result<TagSubtreeInfo> load_tag_subtree_info(std::int64_t tag_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // Both counts come from one walk of the subtree. A file linked to the tag and also to a tag
  // below it counts once.
  VYX_TRY(sqlite::Statement st,
          c->prepare(std::string(kSubtree) +
                     "SELECT (SELECT COUNT(*) FROM descendants),"
                     "(SELECT COUNT(DISTINCT ft.file_id) FROM afile_tags ft JOIN descendants d ON d.id=ft.tag_id)"));
  VYX_TRY_STATUS(st.bind(1, tag_id));
  VYX_TRY(bool has, st.step());
  // The outer SELECT has no FROM and so gives one row even for an unknown tag, with 0 in both
  // columns; that case is not an error.
  if (!has) return TagSubtreeInfo{};
  VYX_TRY(std::int64_t tags, st.row().get<std::int64_t>(0));
  VYX_TRY(std::int64_t files, st.row().get<std::int64_t>(1));
  return TagSubtreeInfo{tags, files};
}

Result<std::int64_t> rename_tag(std::int64_t tag_id, std::string_view new_name) {
  VYX_TRY(std::string trimmed, validate_tag_name(new_name));
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_immediate_transaction(c));
  VYX_TRY(sqlite::Statement read, c->prepare("SELECT parent_id FROM atags WHERE id=?1"));
  VYX_TRY_STATUS(read.bind(1, tag_id));
  VYX_TRY(bool found, read.step());
  if (!found) return fail(ErrorCode::not_found, std::string(sqlite::kNoRows));
  VYX_TRY(std::optional<std::int64_t> parent, read.row().get<std::optional<std::int64_t>>(0));
  VYX_TRY(std::optional<std::int64_t> sibling, find_sibling_tag(*c, trimmed, parent));
  // The tag itself may match: a change of letter case alone is allowed.
  if (sibling && *sibling != tag_id) return fail(std::string(kTagExistsAtLevel));
  // Every path below the tag contains its name: renaming "Animals" to "Fauna" also turns
  // "Animals|Dog" into "Fauna|Dog". The files of the descendants therefore need marking, not just
  // those of the tag.
  VYX_TRY_STATUS(mark_tag_subtree_dirty(*c, tag_id));
  VYX_TRY(std::int64_t updated, sqlite::execute(*c, "UPDATE atags SET name=?1 WHERE id=?2", trimmed, tag_id));
  VYX_TRY_STATUS(forget_tag_subtree_paths(*c, tag_id));
  VYX_TRY_STATUS(tx.commit());
  return updated;
}

Result<std::int64_t> delete_tag(std::int64_t tag_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_immediate_transaction(c));
  VYX_TRY(bool exists, sqlite::query_value<bool>(*c, "SELECT EXISTS(SELECT 1 FROM atags WHERE id=?1)", tag_id));
  // Deleting a tag that is already gone counts as success with 0 rows.
  if (!exists) {
    VYX_TRY_STATUS(tx.commit());
    return 0;
  }
  VYX_TRY(std::string path, tag_path(*c, tag_id));
  VYX_TRY_STATUS(remember_deleted_paths(*c, tag_id, path));
  // The file list must be complete before the DELETE; afterwards the subtree query would start
  // from a missing row and find nothing, and no flag would be recounted.
  VYX_TRY(sqlite::Statement linked,
          c->prepare(std::string(kSubtree) +
                     "SELECT DISTINCT ft.file_id FROM afile_tags ft JOIN descendants d ON d.id=ft.tag_id"));
  VYX_TRY_STATUS(linked.bind(1, tag_id));
  VYX_TRY(std::vector<std::int64_t> files, sqlite::collect<std::int64_t>(linked, next_id_row));
  VYX_TRY(std::int64_t deleted, sqlite::execute(*c, "DELETE FROM atags WHERE id = ?1", tag_id));
  if (deleted > 0) {
    VYX_TRY(sqlite::Statement recount, c->prepare(kRecountHasTags));
    // A listed file may still have tags outside the deleted subtree, so the flag is worked out per
    // file instead of being set to 0.
    for (std::int64_t file : files) {
      recount.reset();
      VYX_TRY_STATUS(recount.bind(1, file));
      VYX_TRY_STATUS(recount.run());
    }
  }
  VYX_TRY_STATUS(tx.commit());
  return deleted;
}

// For "Dog" under "Animals" the first row has the path "Dog" and the parent as its next ancestor;
// the second has "Animals|Dog" and no ancestor left. Only rows without a next ancestor are
// returned, so the half-built paths drop out and each tag appears once with its full path.
Result<std::vector<ATag>> load_tags_for_file(std::int64_t file_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // Climbs from each of the file's tags to its root, one ancestor per step, prefixing names.
  VYX_TRY(sqlite::Statement st,
          c->prepare("WITH RECURSIVE paths(id,name,parent_id,source,ancestor_id,path) AS ("
                     "SELECT t.id,t.name,t.parent_id,t.source,t.parent_id,t.name "
                     "FROM atags t JOIN afile_tags ft ON ft.tag_id=t.id WHERE ft.file_id=?1 "
                     "UNION ALL "
                     "SELECT p.id,p.name,p.parent_id,p.source,up.parent_id,up.name || '|' || p.path "
                     "FROM paths p JOIN atags up ON up.id=p.ancestor_id) "
                     "SELECT paths.id,paths.name,0,paths.parent_id,paths.path,paths.source FROM paths "
                     "WHERE paths.ancestor_id IS NULL ORDER BY paths.path COLLATE NOCASE,paths.id"));
  VYX_TRY_STATUS(st.bind(1, file_id));
  return sqlite::collect<ATag>(st, next_tag_row);
}

Status add_tag_to_file(std::int64_t file_id, std::int64_t tag_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY_STATUS(
      sqlite::execute(*c, "INSERT OR IGNORE INTO afile_tags (file_id, tag_id) VALUES (?1, ?2)", file_id, tag_id));
  // With a link in place the flag is 1 without counting. The link goes first, so a failed insert
  // returns before the flag changes.
  VYX_TRY_STATUS(sqlite::execute(*c, "UPDATE afiles SET has_tags = 1 WHERE id = ?1", file_id));
  return ok();
}

Result<std::int64_t> remove_tag_from_file(std::int64_t file_id, std::int64_t tag_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(std::int64_t removed,
          sqlite::execute(*c, "DELETE FROM afile_tags WHERE file_id = ?1 AND tag_id = ?2", file_id, tag_id));
  // Counted after the removal, and even when nothing was removed. While other links remain, the
  // flag is left as it is.
  VYX_TRY(std::int64_t left,
          sqlite::query_value<std::int64_t>(*c, "SELECT COUNT(*) FROM afile_tags WHERE file_id = ?1", file_id));
  if (left == 0) VYX_TRY_STATUS(sqlite::execute(*c, "UPDATE afiles SET has_tags = 0 WHERE id = ?1", file_id));
  return removed;
}

Result<std::vector<TagSelectionCount>> load_tag_selection_counts(const std::vector<std::int64_t>& file_ids) {
  if (file_ids.empty()) return std::vector<TagSelectionCount>{};
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // Filling, reading and emptying the id table belong to one transaction, so a failure in between
  // undoes the fill and the next user of this pooled connection finds no ids left over.
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  VYX_TRY_STATUS(fill_selected_file_ids(*c, file_ids));
  // With tag 7 on files 1 and 2 and tag 9 on file 1 only, this gives (7,2) and (9,1). A tag that
  // none of the files has gets no entry.
  VYX_TRY(sqlite::Statement st, c->prepare("SELECT ft.tag_id, COUNT(*) FROM afile_tags ft "
                                           "INNER JOIN selected_file_ids selected ON selected.id = ft.file_id "
                                           "GROUP BY ft.tag_id"));
  VYX_TRY(std::vector<TagSelectionCount> counts,
          sqlite::collect<TagSelectionCount>(st, [](const sqlite::Row& r) -> Result<TagSelectionCount> {
            VYX_TRY(std::int64_t id, r.get<std::int64_t>(0));
            VYX_TRY(std::int64_t n, r.get<std::int64_t>(1));
            return TagSelectionCount{id, n};
          }));
  VYX_TRY_STATUS(c->exec("DELETE FROM selected_file_ids"));
  VYX_TRY_STATUS(tx.commit());
  return counts;
}

Result<std::vector<TagFileState>> apply_tags_to_files(const std::vector<std::int64_t>& file_ids,
                                                      const std::vector<std::int64_t>& add_tag_ids,
                                                      const std::vector<std::int64_t>& remove_tag_ids) {
  if (file_ids.empty()) return std::vector<TagFileState>{};
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  VYX_TRY(sqlite::Statement add, c->prepare("INSERT OR IGNORE INTO afile_tags (file_id, tag_id) VALUES (?1, ?2)"));
  VYX_TRY(sqlite::Statement remove, c->prepare("DELETE FROM afile_tags WHERE file_id = ?1 AND tag_id = ?2"));
  auto run_links = [](sqlite::Statement& st, std::int64_t file, const std::vector<std::int64_t>& tags) -> Status {
    for (std::int64_t tag : tags) {
      st.reset();
      VYX_TRY_STATUS(st.bind_all(file, tag));
      VYX_TRY_STATUS(st.run());
    }
    return ok();
  };
  // All links are written before the first flag is recounted, so each state returned below
  // reflects the finished edit.
  for (std::int64_t file : file_ids) {
    VYX_TRY_STATUS(run_links(add, file, add_tag_ids));
    VYX_TRY_STATUS(run_links(remove, file, remove_tag_ids));
  }
  VYX_TRY(sqlite::Statement recount, c->prepare(kRecountHasTags));
  VYX_TRY(sqlite::Statement flag, c->prepare("SELECT COALESCE(has_tags, 0) FROM afiles WHERE id = ?1"));
  std::vector<TagFileState> states;
  states.reserve(file_ids.size());
  for (std::int64_t file : file_ids) {
    recount.reset();
    VYX_TRY_STATUS(recount.bind(1, file));
    VYX_TRY_STATUS(recount.run());
    flag.reset();
    VYX_TRY_STATUS(flag.bind(1, file));
    VYX_TRY(bool has_row, flag.step());
    // Returns before the commit, so the link changes of the other files are undone as well.
    if (!has_row) return fail(ErrorCode::not_found, std::string(sqlite::kNoRows));
    VYX_TRY(bool has_tags, flag.row().get<bool>(0));
    states.push_back({file, has_tags});
  }
  VYX_TRY_STATUS(tx.commit());
  return states;
}

}  // namespace vyx::db

// The JSON codecs of the records of tags.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::db::TagSubtreeInfo>;
// The header declares these codecs extern, so units that use them rely on the instantiations here
// to link.
template struct vyx::json::Codec<vyx::db::TagSelectionCount>;
template struct vyx::json::Codec<vyx::db::TagFileState>;

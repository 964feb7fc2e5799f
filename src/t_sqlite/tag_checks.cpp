/*
 * Validates tag and collection input and runs the queries that walk the tag tree through
 * parent_id. Every function works on the connection it is given and starts no transaction, so a
 * check and the write that depends on it are atomic only inside the caller's transaction. Tag
 * paths are built by one recursive query, whose result also seeds the deletion of a subtree's
 * remembered paths.
 */
#include "t_sqlite/tag_checks.hpp"

#include "t_sqlite/db_paths.hpp"

namespace vyx::db {

namespace {

// Covers the Unicode white space characters, not only the ASCII ones, so a no-break space (0xa0)
// around a name is trimmed too.
bool is_space(char32_t ch) {
  return ch == ' ' || (ch >= 0x09 && ch <= 0x0d) || ch == 0x85 || ch == 0xa0 || ch == 0x1680 ||
         (ch >= 0x2000 && ch <= 0x200a) || ch == 0x2028 || ch == 0x2029 || ch == 0x202f || ch == 0x205f ||
         ch == 0x3000;
}

// Decodes one UTF-8 scalar at s[i]; advances i.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length. For the bytes C3 A9, C3 >> 5 is 6, so the length is
  // 2; the lead leaves 3, and (3 << 6) | 0x29 is 0xE9.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  // The size test stops a sequence cut off at the end of the text from reading past it; `i` may
  // then end beyond the size, which the caller's `<` loop accepts.
  for (int k = 1; k < len && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += len;
  return v;
}

}  // namespace

Status validate_tag_parent(const sqlite::Connection& c, std::optional<std::int64_t> parent_id) {
  if (!parent_id) return ok();
  VYX_TRY(bool exists, sqlite::query_value<bool>(c, "SELECT EXISTS(SELECT 1 FROM atags WHERE id=?1)", *parent_id));
  if (!exists) return fail("Parent tag not found");
  return ok();
}

// Trims and counts in scalars, not bytes, so 255 two-byte letters (510 bytes) pass. The byte
// offsets let the result be cut from the original text: " é " has offsets 0, 1 and 3, so bytes 1
// to 3 are returned.
Result<std::string> validate_tag_name(std::string_view name) {
  std::vector<std::pair<std::size_t, char32_t>> scalars;  // byte offset, value
  for (std::size_t i = 0; i < name.size();) {
    std::size_t at = i;
    scalars.push_back({at, next_scalar(name, i)});
  }
  std::size_t first = 0, last = scalars.size();
  while (first < last && is_space(scalars[first].second)) ++first;
  while (last > first && is_space(scalars[last - 1].second)) --last;
  std::size_t count = last - first;
  // An empty or all-space name has count 0 and stops here, which keeps the index `first` valid
  // below.
  if (count < 1 || count > 255) return fail(std::string(kInvalidTagName));
  for (std::size_t k = first; k < last; ++k) {
    char32_t ch = scalars[k].second;
    // "|" separates the names in a tag path, so a name holding it would make paths ambiguous.
    if (ch == ',' || ch == ';' || ch == '|' || ch == 0) return fail(std::string(kInvalidTagName));
  }
  std::size_t begin = scalars[first].first;
  std::size_t end = last < scalars.size() ? scalars[last].first : name.size();
  return std::string(name.substr(begin, end - begin));
}

Result<std::optional<std::int64_t>> find_sibling_tag(const sqlite::Connection& c, const std::string& name,
                                                     std::optional<std::int64_t> parent_id) {
  // Root tags need their own statement, because in SQL a comparison with NULL is never true.
  // NOCASE folds ASCII letters only, so "É" and "é" count as different names.
  if (parent_id)
    return sqlite::query_optional<std::int64_t>(
        c, "SELECT id FROM atags WHERE parent_id=?1 AND name=?2 COLLATE NOCASE", *parent_id, name);
  return sqlite::query_optional<std::int64_t>(c, "SELECT id FROM atags WHERE parent_id IS NULL AND name=?1 COLLATE NOCASE",
                                              name);
}

// Starts at the tag and puts each parent's name in front: "Kyoto", "Japan|Kyoto",
// "Travel|Japan|Kyoto". Only the row that reached the root has a NULL parent_id, so only the full
// path is selected.
Result<std::string> tag_path(const sqlite::Connection& c, std::int64_t tag_id) {
  return sqlite::query_value<std::string>(
      c,
      "WITH RECURSIVE ancestors(parent_id,path) AS ("
      "SELECT parent_id,name FROM atags WHERE id=?1 UNION ALL "
      "SELECT t.parent_id,t.name || '|' || a.path FROM atags t JOIN ancestors a ON a.parent_id=t.id) "
      "SELECT path FROM ancestors WHERE parent_id IS NULL",
      tag_id);
}

Status mark_tag_subtree_dirty(const sqlite::Connection& c, std::int64_t tag_id) {
  // DISTINCT gives a file one row even if it has several tags of the subtree. The OR keeps bits
  // already set, so dirty 3 becomes 11. "WHERE 1" is needed because SQLite would otherwise read
  // the ON of the upsert as a join condition.
  VYX_TRY_STATUS(sqlite::execute(
      c,
      "WITH RECURSIVE descendants(id) AS ("
      "SELECT id FROM atags WHERE id=?1 UNION ALL "
      "SELECT t.id FROM atags t JOIN descendants d ON t.parent_id=d.id) "
      "INSERT INTO axmp_imports(file_id,dirty) "
      "SELECT DISTINCT ft.file_id,8 FROM afile_tags ft JOIN descendants d ON d.id=ft.tag_id WHERE 1 "
      "ON CONFLICT(file_id) DO UPDATE SET dirty=dirty|8",
      tag_id));
  return ok();
}

Status forget_tag_subtree_paths(const sqlite::Connection& c, std::int64_t tag_id) {
  // Read from the tree as it stands, so to forget the old paths this has to run before the tag is
  // renamed, moved or deleted.
  VYX_TRY(std::string path, tag_path(c, tag_id));
  // For a root "Travel" with the child "Japan" this deletes kind 1 "Travel" and "Travel|Japan",
  // and kind 0 "Travel". Rows that have a tag_id are kept.
  VYX_TRY_STATUS(sqlite::execute(
      c,
      std::string(kTagSubtreePathsCte) +
      "DELETE FROM axmp_tag_paths WHERE tag_id IS NULL AND (kind,path) IN ("
      "SELECT 1,path FROM subtree WHERE valid "
      "UNION ALL SELECT 0,path FROM subtree WHERE is_root"
      ")",
      tag_id, path));
  return ok();
}

Result<std::int64_t> load_collection_id(const sqlite::Connection& c, std::int64_t collection_id) {
  VYX_TRY(std::optional<std::int64_t> id,
          sqlite::query_optional<std::int64_t>(c, "SELECT id FROM acollections WHERE id = ?1", collection_id));
  if (!id) return fail("Collection not found");
  return *id;
}

Status check_collection_name_free(const sqlite::Connection& c, const std::string& name,
                                  std::optional<std::int64_t> ignore_id) {
  // Passing the collection's own id lets a rename keep its name or change only its case; without
  // an id, every collection counts as a clash.
  VYX_TRY(std::optional<std::int64_t> clash,
          sqlite::query_optional<std::int64_t>(
              c, "SELECT id FROM acollections WHERE name = ?1 COLLATE NOCASE AND (?2 IS NULL OR id != ?2)", name,
              ignore_id));
  if (clash) return fail("A collection with this name already exists");
  return ok();
}

Status fill_selected_file_ids(const sqlite::Connection& c, const std::vector<std::int64_t>& ids) {
  // Pooled connections are reused, so the table may already exist and hold an earlier selection.
  VYX_TRY_STATUS(c.exec("CREATE TEMP TABLE IF NOT EXISTS selected_file_ids (id INTEGER PRIMARY KEY)"));
  VYX_TRY_STATUS(c.exec("DELETE FROM selected_file_ids"));
  // Keeps the number of bound parameters per statement small: 1200 ids go in as 500, 500 and 200.
  // Repeated ids are dropped by OR IGNORE.
  constexpr std::size_t kChunk = 500;
  for (std::size_t start = 0; start < ids.size(); start += kChunk) {
    std::size_t n = std::min(kChunk, ids.size() - start);
    std::string values;
    for (std::size_t k = 0; k < n; ++k) values += k ? ",(?)" : "(?)";
    VYX_TRY(sqlite::Statement st, c.prepare("INSERT OR IGNORE INTO selected_file_ids (id) VALUES " + values));
    for (std::size_t k = 0; k < n; ++k) VYX_TRY_STATUS(st.bind(static_cast<int>(k + 1), ids[start + k]));
    VYX_TRY_STATUS(st.run());
  }
  return ok();
}

std::optional<AlbumScanKey> album_scan_key_of_file(const sqlite::Connection& c, std::int64_t file_id) {
  auto album = sqlite::query_optional<std::int64_t>(
      c, "SELECT f.album_id FROM afiles a JOIN afolders f ON f.id=a.folder_id WHERE a.id=?1", file_id);
  // The first test catches a failed query, the second a query without a result; both give no key.
  if (!album || !*album) return std::nullopt;
  return AlbumScanKey{database_file_of_connection(c), **album};
}

}  // namespace vyx::db

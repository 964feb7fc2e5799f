/*
 * Moves one file's XMP values between the library tables and plain structs. An import reads the
 * stored fingerprint and marks, writes the chosen values and turns keywords into tag ids with
 * map_keyword_levels, which link_imported_tags then attaches to the file. The sidecar side takes a
 * snapshot with load_xmp_file_values and afterwards clears title bits against the values written.
 * The two directions share axmp_imports.dirty, so the order of calls that touch it matters.
 */
#include "t_sqlite/xmp_rows.hpp"

#include <fmt/format.h>

#include "t_sqlite/tag_checks.hpp"

namespace vyx::db {
namespace {

using OptText = std::optional<std::string>;

constexpr std::string_view kStoreFingerprint =
    "INSERT INTO axmp_imports(file_id, fingerprint, dirty) VALUES(?1, ?2, ?3)\n"
    "        ON CONFLICT(file_id) DO UPDATE SET fingerprint = COALESCE(excluded.fingerprint, fingerprint), dirty = "
    "excluded.dirty";
// COALESCE keeps a title already stored: with e_title 'A' and ?1 'B' the column stays 'A'. The
// WHERE clause matches when a NULL column would gain a value or the software differs, so repeating
// an import leaves the row untouched. IS NOT treats NULL as a value; with != a stored NULL would
// never match and the software would stay unset.
constexpr std::string_view kTitles =
    "UPDATE afiles SET e_title=COALESCE(e_title,?1), e_headline=COALESCE(e_headline,?2), "
    "e_artist=COALESCE(e_artist,?3), e_copyright=COALESCE(e_copyright,?4), e_software=?5\n"
    "             WHERE id=?6 AND ((e_title IS NULL AND ?1 IS NOT NULL) OR (e_headline IS NULL AND ?2 IS NOT NULL) OR "
    "(e_artist IS NULL AND ?3 IS NOT NULL)\n"
    "                              OR (e_copyright IS NULL AND ?4 IS NOT NULL) OR e_software IS NOT ?5)";
constexpr std::string_view kPosition =
    "UPDATE afiles SET gps_latitude=?1, gps_longitude=?2, gps_altitude=?3,\n"
    "             geo_name=?4, geo_admin1=?5, geo_admin2=?6, geo_cc=?7 WHERE id=?8";
// A tombstone row takes the new tag, while a row that already names a tag keeps it, so mapping the
// same path twice changes nothing the second time.
constexpr std::string_view kMapPath =
    "INSERT INTO axmp_tag_paths(kind,path,tag_id) VALUES(?1,?2,?3) ON CONFLICT(kind,path) "
    "DO UPDATE SET tag_id=excluded.tag_id WHERE tag_id IS NULL";

constexpr std::string_view kFileRow =
    "SELECT f.path,a.name,COALESCE(a.rating,0),COALESCE(a.culling_flag,0),COALESCE(a.comments,''),"
    "COALESCE(a.is_favorite,0) FROM afiles a JOIN afolders f ON f.id=a.folder_id WHERE a.id=?1";
// The left join keeps a file that has no axmp_imports row; its dirty bits then read as 0.
constexpr std::string_view kTitleRow =
    "SELECT a.e_title,a.e_headline,a.e_artist,a.e_copyright,COALESCE(x.dirty,0)\n"
    "         FROM afiles a LEFT JOIN axmp_imports x ON x.file_id=a.id WHERE a.id=?1";
// Every tag linked to the file with its full path (root first) and whether no name on the way
// holds "|" (such a path cannot be written as a hierarchical keyword).
constexpr std::string_view kTagRows =
    "WITH RECURSIVE paths(id,name,parent_id,ancestor_id,path,valid) AS (\n"
    "    SELECT t.id,t.name,t.parent_id,t.parent_id,t.name,instr(t.name,'|')=0\n"
    "    FROM atags t JOIN afile_tags ft ON ft.tag_id=t.id WHERE ft.file_id=?1 UNION ALL\n"
    "    SELECT p.id,p.name,p.parent_id,t.parent_id,t.name || '|' || p.path,p.valid AND instr(t.name,'|')=0\n"
    "    FROM paths p JOIN atags t ON t.id=p.ancestor_id)"
    " SELECT name,path,valid FROM paths WHERE ancestor_id IS NULL ORDER BY path COLLATE NOCASE,id";
// A title bit is cleared only while the column still holds the value just written.
constexpr std::string_view kClearTitleBit =
    "UPDATE axmp_imports SET dirty=dirty & ~?2 WHERE file_id=?1\n"
    "                AND EXISTS(SELECT 1 FROM afiles WHERE id=?1 AND {} IS ?3)";

std::unexpected<Error> no_rows() { return fail(ErrorCode::not_found, std::string(sqlite::kNoRows)); }

// The mapped tag of a path: no row (outer none), a tombstone (inner none) or the tag.
Result<std::optional<std::optional<std::int64_t>>> mapped(const sqlite::Connection& c, int kind, const std::string& path) {
  return sqlite::query_optional<std::optional<std::int64_t>>(
      c, "SELECT tag_id FROM axmp_tag_paths WHERE kind=?1 AND path=?2 COLLATE NOCASE", kind, path);
}

}  // namespace

Result<std::optional<std::string>> load_xmp_fingerprint(const sqlite::Connection& c, std::int64_t file_id) {
  VYX_TRY(auto row, sqlite::query_optional_cached<OptText>(c, "SELECT fingerprint FROM axmp_imports WHERE file_id = ?1",
                                                           file_id));
  return row ? *row : std::nullopt;
}

Result<XmpLibraryMarks> load_xmp_library_marks(const sqlite::Connection& c, std::int64_t file_id) {
  XmpLibraryMarks m;
  VYX_TRY(auto dirty, sqlite::query_optional_cached<std::int64_t>(c, "SELECT dirty FROM axmp_imports WHERE file_id = ?1",
                                                                  file_id));
  m.dirty = dirty.value_or(0);
  VYX_TRY(sqlite::CachedStatement st, c.prepare_cached("SELECT COALESCE(rating, 0), COALESCE(culling_flag, 0), comments, "
                                                       "COALESCE(is_favorite, 0) FROM afiles WHERE id = ?1"));
  VYX_TRY_STATUS(st->bind_all(file_id));
  VYX_TRY(bool has_row, st->step());
  if (!has_row) return no_rows();
  VYX_TRY(m.rating, st->row().get<std::int64_t>(0));
  VYX_TRY(m.culling, st->row().get<std::int64_t>(1));
  VYX_TRY(m.comments, st->row().get<OptText>(2));
  VYX_TRY(m.favorite, st->row().get<std::int64_t>(3));
  return m;
}

// Each value present is its own UPDATE, so a failure part way leaves the earlier ones written
// unless the caller's transaction rolls back. A false favorite writes nothing: an import can set
// that mark but not remove it.
Status write_imported_marks(const sqlite::Connection& c, std::int64_t file_id, const ImportedMarks& m) {
  if (m.favorite) VYX_TRY_STATUS(sqlite::execute_cached(c, "UPDATE afiles SET is_favorite=?1 WHERE id=?2", 1, file_id));
  if (m.rating)
    VYX_TRY_STATUS(sqlite::execute_cached(c, "UPDATE afiles SET rating = ?1 WHERE id = ?2", *m.rating, file_id));
  if (m.culling)
    VYX_TRY_STATUS(sqlite::execute_cached(c, "UPDATE afiles SET culling_flag = ?1 WHERE id = ?2", *m.culling, file_id));
  if (m.comments)
    VYX_TRY_STATUS(sqlite::execute_cached(c, "UPDATE afiles SET comments = ?1 WHERE id = ?2", *m.comments, file_id));
  return ok();
}

// Call this after the value writes. The schema's triggers raise dirty bits as columns change, and
// storing the bits read beforehand replaces them, so imported values do not count as user edits.
// If 32 was read and a rating write raised it to 33, storing 32 drops the rating bit again.
Status store_xmp_fingerprint(const sqlite::Connection& c, std::int64_t file_id, const std::string& fingerprint,
                             std::int64_t dirty) {
  VYX_TRY_STATUS(sqlite::execute_cached(c, kStoreFingerprint, file_id, fingerprint, dirty));
  return ok();
}

Result<std::optional<std::string>> load_file_software(const sqlite::Connection& c, std::int64_t file_id) {
  VYX_TRY(auto cur, c.prepare("SELECT e_title,e_headline,e_artist,e_copyright,e_software FROM afiles WHERE id=?1"));
  VYX_TRY_STATUS(cur.bind_all(file_id));
  VYX_TRY(bool found, cur.step());
  if (!found) return OptText{};
  return cur.row().get<OptText>(4);
}

Status write_imported_titles(const sqlite::Connection& c, std::int64_t file_id, const XmpTitles& t,
                             const std::optional<std::string>& software) {
  VYX_TRY_STATUS(sqlite::execute_cached(c, kTitles, t[0], t[1], t[2], t[3], software, file_id));
  return ok();
}

Status write_imported_capture_date(const sqlite::Connection& c, std::int64_t file_id,
                                   const std::optional<std::string>& text, std::optional<std::int64_t> taken) {
  VYX_TRY_STATUS(sqlite::execute_cached(c, "UPDATE afiles SET e_date_time=?1, taken_date=?2 WHERE id=?3", text, taken,
                                        file_id));
  return ok();
}

// There is no COALESCE here: the seven columns are replaced as a set, so a position without an
// altitude does not keep the altitude of the previous one.
Status write_imported_position(const sqlite::Connection& c, std::int64_t file_id, const ImportedPosition& p) {
  VYX_TRY_STATUS(sqlite::execute_cached(c, kPosition, p.latitude, p.longitude, p.altitude, p.name, p.admin1, p.admin2,
                                        p.cc, file_id));
  return ok();
}

// Removes the link, not the tag itself. The parent_id test spares a tag of the same name deeper in
// the tree.
Status unlink_root_keyword_tag(const sqlite::Connection& c, std::int64_t file_id, const std::string& name) {
  VYX_TRY_STATUS(sqlite::execute(c,
                                 "DELETE FROM afile_tags WHERE file_id=?1 AND tag_id IN (SELECT id FROM atags WHERE "
                                 "parent_id IS NULL AND name=?2 COLLATE NOCASE)",
                                 file_id, name));
  return ok();
}

Status link_imported_tags(const sqlite::Connection& c, std::int64_t file_id, const std::vector<std::int64_t>& tags) {
  for (std::int64_t tag : tags)
    VYX_TRY_STATUS(sqlite::execute(c, "INSERT OR IGNORE INTO afile_tags(file_id,tag_id) VALUES(?1,?2)", file_id, tag));
  if (!tags.empty()) VYX_TRY_STATUS(sqlite::execute(c, "UPDATE afiles SET has_tags = 1 WHERE id = ?1", file_id));
  return ok();
}

// Walks down the tag tree, carrying the last tag found or made in `parent`. For the path Places,
// France, Paris with "Places" mapped to tag 7, France is looked up under 7, created there if
// missing and mapped as "Places|France"; Paris follows under France's id. `levels` must not be
// empty, since `parent` is dereferenced at the end. A late failure can leave new tags behind
// unless the caller's transaction rolls back.
Result<std::optional<std::int64_t>> map_keyword_levels(const sqlite::Connection& c, const std::vector<std::string>& levels,
                                                       bool is_path, std::string_view source) {
  std::string path;
  for (const auto& level : levels) {
    if (!path.empty()) path.push_back('|');
    path += level;
  }
  const int kind = is_path ? 1 : 0;
  VYX_TRY(auto whole, mapped(c, kind, path));
  if (whole) return *whole;  // a tag, or a tombstone

  std::optional<std::int64_t> parent;
  std::string prefix;
  for (const auto& level : levels) {
    if (!prefix.empty()) prefix.push_back('|');
    prefix += level;
    if (is_path) {
      VYX_TRY(auto row, sqlite::query_optional<std::optional<std::int64_t>>(
                            c, "SELECT tag_id FROM axmp_tag_paths WHERE kind=1 AND path=?1 COLLATE NOCASE", prefix));
      if (row) {
        if (!*row) return std::optional<std::int64_t>{};  // a deleted ancestor suppresses the keyword
        // A stored mapping wins over the name lookup below, so the path still leads to that tag id
        // if the tag now bears another name.
        parent = **row;
        continue;
      }
    }
    VYX_TRY(auto sibling, find_sibling_tag(c, level, parent));
    if (sibling) {
      parent = *sibling;
    } else {
      VYX_TRY_STATUS(sqlite::execute(c, "INSERT INTO atags(name,parent_id,source) VALUES(?1,?2,?3)", level, parent,
                                     std::string(source)));
      // Must be read before the kMapPath insert below, which can replace the connection's last row
      // id with its own.
      parent = c.last_insert_rowid();
    }
    if (is_path) VYX_TRY_STATUS(sqlite::execute(c, kMapPath, 1, prefix, *parent));
  }
  // For a path this repeats the mapping the last level just made and changes nothing; for kind 0
  // it is the one mapping written.
  VYX_TRY_STATUS(sqlite::execute(c, kMapPath, kind, path, *parent));
  return parent;
}

Result<XmpFileValues> load_xmp_file_values(sqlite::Connection& c, std::int64_t id) {
  // One transaction gives the three queries the same snapshot, so the titles and dirty bits cannot
  // come from a different state than the tags.
  VYX_TRY(sqlite::Transaction tx, sqlite::begin(c));
  XmpFileValues v;
  {
    VYX_TRY(sqlite::Statement st, c.prepare(kFileRow));
    VYX_TRY_STATUS(st.bind_all(id));
    VYX_TRY(bool row, st.step());
    if (!row) return no_rows();
    auto r = st.row();
    VYX_TRY(v.folder, r.get<std::string>(0));
    VYX_TRY(v.name, r.get<std::string>(1));
    VYX_TRY(v.rating, r.get<std::int64_t>(2));
    VYX_TRY(v.culling, r.get<std::int32_t>(3));
    VYX_TRY(v.comments, r.get<std::string>(4));
    VYX_TRY(v.favorite, r.get<bool>(5));
  }
  {
    VYX_TRY(sqlite::Statement st, c.prepare(kTitleRow));
    VYX_TRY_STATUS(st.bind_all(id));
    VYX_TRY(bool row, st.step());
    if (!row) return no_rows();
    auto r = st.row();
    // The column order in kTitleRow has to match kXmpTitleColumns, because the same index serves
    // both.
    for (int i = 0; i < 4; ++i) {
      VYX_TRY(v.titles[static_cast<std::size_t>(i)], r.get<OptText>(i));
    }
    VYX_TRY(v.dirty, r.get<std::int64_t>(4));
  }
  {
    // The recursion starts at each linked tag and puts one parent name in front per step. For
    // Paris under France under Places the rows are "Paris", "France|Paris" and
    // "Places|France|Paris"; the final SELECT keeps the last, whose ancestor_id is NULL. A path
    // with "|" inside a name is still returned, with valid false, so the caller has to test it.
    VYX_TRY(sqlite::Statement st, c.prepare(kTagRows));
    VYX_TRY_STATUS(st.bind_all(id));
    VYX_TRY(v.tags, sqlite::collect<XmpTagRow>(st, [](const sqlite::Row& r) -> Result<XmpTagRow> {
              XmpTagRow t;
              VYX_TRY(t.name, r.get<std::string>(0));
              VYX_TRY(t.path, r.get<std::string>(1));
              VYX_TRY(t.valid, r.get<bool>(2));
              return t;
            }));
  }
  VYX_TRY_STATUS(tx.commit());
  return v;
}

// Each entry of `written` indexes both kXmpTitleColumns and `values`, so it must be below 4 and
// its value must be present.
Status clear_xmp_title_bits(sqlite::Connection& c, std::int64_t id, const std::vector<std::size_t>& written,
                            const XmpTitles& values) {
  if (written.empty()) return ok();
  VYX_TRY(sqlite::Transaction tx, sqlite::begin(c));
  for (std::size_t i : written) {
    const XmpTitleColumn& col = kXmpTitleColumns[i];
    // A column name cannot be a bound parameter, so it is formatted in from the constant table,
    // while the value is bound. With dirty 96 (title 32 and headline 64), clearing the title gives
    // 96 & ~32 = 64. If the column was edited after the values were read, the EXISTS test fails
    // and the bit stays set.
    VYX_TRY_STATUS(sqlite::execute(c, fmt::format(fmt::runtime(kClearTitleBit), col.column), id, bit(col.dirty),
                                   *values[i]));
  }
  return tx.commit();
}

std::optional<std::string> load_file_name(const sqlite::Connection& c, std::int64_t id) {
  auto name = sqlite::query_optional<std::string>(c, "SELECT name FROM afiles WHERE id=?1", id);
  // Two layers are unwrapped: the outer one is a query error, the inner one a missing row.
  if (name && *name) return **name;
  return std::nullopt;
}

}  // namespace vyx::db

// The statements of the XMP exchange: what the import reads and writes for one file (its stored
// fingerprint and dirty bits, the marks the user may have set, the values it brings in), what
// the sidecar writer reads (the file's values, titles and tag paths) and the title bits it
// clears once written, and the mapping of keywords onto the tag tree. Every function runs on
// the caller's connection, inside its transaction where it has one.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"
#include "t_sqlite/xmp_dirty.hpp"

namespace vyx::db {

// The four title columns the library stores and writes back, in the order of every array below.
struct XmpTitleColumn {
  std::string_view column;  // afiles column
  XmpDirty dirty;
};
inline constexpr std::array<XmpTitleColumn, 4> kXmpTitleColumns{{
    {"e_title", XmpDirty::title},
    {"e_headline", XmpDirty::headline},
    {"e_artist", XmpDirty::creator},
    {"e_copyright", XmpDirty::copyright},
}};
using XmpTitles = std::array<std::optional<std::string>, 4>;

// --- the import ---

// The fingerprint of the last import; none without a row or with a NULL one.
Result<std::optional<std::string>> load_xmp_fingerprint(const sqlite::Connection& c, std::int64_t file_id);

// What the user may have changed since the last import: the dirty bits (0 without a row) and
// the file's marks (0 and none for NULL). Fails with sqlite::kNoRows when the file is gone.
struct XmpLibraryMarks {
  std::int64_t dirty = 0;
  std::int64_t rating = 0, culling = 0, favorite = 0;
  std::optional<std::string> comments;
};
Result<XmpLibraryMarks> load_xmp_library_marks(const sqlite::Connection& c, std::int64_t file_id);

// The values an import brings in; each one present is written (the caller decided which).
struct ImportedMarks {
  bool favorite = false;
  std::optional<std::int32_t> rating, culling;
  std::optional<std::string> comments;
};
Status write_imported_marks(const sqlite::Connection& c, std::int64_t file_id, const ImportedMarks& marks);

// The fingerprint of this import with the dirty bits as they were read before it.
Status store_xmp_fingerprint(const sqlite::Connection& c, std::int64_t file_id, const std::string& fingerprint,
                             std::int64_t dirty);

// The stored software text (for a file that could not be read this time).
Result<std::optional<std::string>> load_file_software(const sqlite::Connection& c, std::int64_t file_id);
// The titles fill only empty columns; the software is always set. No write when nothing changes.
Status write_imported_titles(const sqlite::Connection& c, std::int64_t file_id, const XmpTitles& titles,
                             const std::optional<std::string>& software);
Status write_imported_capture_date(const sqlite::Connection& c, std::int64_t file_id,
                                   const std::optional<std::string>& text, std::optional<std::int64_t> taken);
struct ImportedPosition {
  std::optional<double> latitude, longitude, altitude;
  std::optional<std::string> name, admin1, admin2, cc;
};
Status write_imported_position(const sqlite::Connection& c, std::int64_t file_id, const ImportedPosition& p);

// The file's link to a root tag named `name` (ASCII case ignored) goes: a path that holds the
// keyword replaces it.
Status unlink_root_keyword_tag(const sqlite::Connection& c, std::int64_t file_id, const std::string& name);
// Links the file to each tag and marks it as tagged (nothing for an empty list).
Status link_imported_tags(const sqlite::Connection& c, std::int64_t file_id, const std::vector<std::int64_t>& tags);

// The tag of `levels` (trimmed, non-empty), creating tags with `source` and the mappings of
// axmp_tag_paths as needed: kind 1 maps the path and each prefix, kind 0 the keyword as a whole.
// A NULL tag id there (a tombstone: the user deleted that tag) gives none, and so does a
// tombstoned ancestor of a path.
Result<std::optional<std::int64_t>> map_keyword_levels(const sqlite::Connection& c, const std::vector<std::string>& levels,
                                                       bool is_path, std::string_view source);

// --- the sidecar writer ---

struct XmpTagRow {
  std::string name, path;  // path: root first, joined with "|"
  bool valid = false;      // no name on the way holds "|"
};
struct XmpFileValues {
  std::string folder, name, comments;
  std::int64_t rating = 0;
  std::int32_t culling = 0;
  bool favorite = false;
  XmpTitles titles;
  std::int64_t dirty = 0;
  std::vector<XmpTagRow> tags;  // by path without regard to case, then id
};
// One read transaction; fails with sqlite::kNoRows when the file is gone.
Result<XmpFileValues> load_xmp_file_values(sqlite::Connection& c, std::int64_t file_id);

// Clears the dirty bit of each written title (an index into kXmpTitleColumns), only while the
// column still holds the value written.
Status clear_xmp_title_bits(sqlite::Connection& c, std::int64_t file_id, const std::vector<std::size_t>& written,
                            const XmpTitles& values);

// The file's name, for messages; none when unreadable.
std::optional<std::string> load_file_name(const sqlite::Connection& c, std::int64_t file_id);

}  // namespace vyx::db

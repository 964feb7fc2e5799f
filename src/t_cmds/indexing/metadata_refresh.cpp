/*
 * Reads a changed file again and merges the result into its existing row. The refresh runs in a
 * fixed order: load the old row, read the file between two change stamps, store the new metadata,
 * import XMP if that is switched on, then compare old and new values to see which derived data is
 * stale. The old row stays in memory throughout, since that comparison needs the values from
 * before the store.
 */
#include "t_cmds/indexing/metadata_refresh.hpp"

#include "core/diag.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_cmds/indexing/thumbnail_services.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/scan_rows.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/small_images.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx::indexing {

namespace {

using db::AFile;

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  return a == b;
}

}  // namespace

Result<db::MetadataRefresh> refresh_file_metadata(const IndexingServices& services, std::int64_t file_id,
                                                  const std::string& path, UnixMillis scan) {
  VYX_TRY(std::optional<AFile> loaded, db::load_file(file_id));
  if (!loaded) return fail("File not found");
  const AFile row = std::move(*loaded);
  const ThumbnailServices& thumbnails = services.thumbnails;

  const std::string before = thumbnails.make_file_change_stamp(path);
  auto read = file_info_from_path(services.readers, row.folder_id, path, row.file_type.value_or(0));
  const std::string after = thumbnails.make_file_change_stamp(path);
  // A failed read is reported with its own error, even if the file also changed meanwhile.
  if (!read) return std::unexpected(read.error());
  if (before != after) return fail("Source changed during metadata extraction");
  AFile f = std::move(*read);

  // These two subtypes record a pairing with another file, so a fresh read that finds no subtype
  // must not wipe them.
  if (!f.media_subtype && (row.media_subtype == "live_photo" || row.media_subtype == "raw_jpeg_pair"))
    f.media_subtype = row.media_subtype;
  const bool xmp = utils::xmp_import_enabled();
  EmbeddedTexts embedded;
  OptText software = f.e_software;
  if (xmp) {
    // The texts are moved out of the record and handed to the import instead; comments are copied
    // and stay in both. The software read from the file is kept in `software`, while the record
    // gets the row's old value back.
    embedded = EmbeddedTexts{std::exchange(f.e_title, std::nullopt), std::exchange(f.e_headline, std::nullopt),
                             std::exchange(f.e_artist, std::nullopt), std::exchange(f.e_copyright, std::nullopt),
                             f.comments};
    f.e_software = row.e_software;
  }

  VYX_TRY_STATUS(db::store_refreshed_metadata(file_id, f, row.rating.value_or(0), scan, xmp));
  // The file has just been read from disk, so it is no longer only in the cloud.
  VYX_TRY_STATUS(db::update_file_column(file_id, "cloud_only", sqlite::Value{std::int64_t{0}}));

  std::optional<std::string> warning;
  if (xmp) {
    const FileReaders& readers = services.readers;
    if (readers.import_xmp) {
      auto imported = readers.import_xmp(XmpImportRequest{file_id, path, true, software, embedded, nullptr});
      // A failed import does not fail the refresh. The row is marked pending with the embedded
      // texts, and the caller gets a warning beside the fresh row.
      if (!imported) {
        VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
        VYX_TRY_STATUS(db::mark_metadata_pending(*c, file_id, embedded.title, embedded.headline, embedded.artist,
                                                 embedded.copyright, embedded.comments));
        warning = fmt::format("XMP import failed: {}", imported.error());
        thumbnails.record_metadata_failure(file_id, path, *warning);
      }
    } else {
      // Unlike above, an error from this call ends the refresh.
      VYX_TRY(bool filled, import_file_xmp(services, file_id, path, false, software, embedded));
      (void)filled;
    }
  }

  // Two missing values count as equal, a missing and a present one as a change. If only the width
  // goes from 4000 to 3000, the thumbnail is outdated but the embedding stays; a new size or
  // modification time drops both.
  const bool content_same = row.size == f.size && same(row.modified_at, f.modified_at);
  const bool shape_same = same(row.width, f.width) && same(row.height, f.height) && same(row.e_orientation, f.e_orientation);
  if (!content_same || !shape_same) VYX_TRY_STATUS(db::mark_thumbnail_outdated(file_id));
  if (!content_same) VYX_TRY_STATUS(db::update_file_column(file_id, "embeds", sqlite::Value{nullptr}));

  // Loaded again so the result includes what the import and the marks above wrote. A row deleted
  // meanwhile ends in the error.
  VYX_TRY(std::optional<AFile> fresh, db::load_file(file_id));
  if (!fresh) return fail("File not found");
  return db::MetadataRefresh{std::move(*fresh), std::move(warning)};
}

Result<AFile> update_file_info_from_disk(const IndexingServices& services, std::int64_t file_id, const std::string& path,
                                         UnixMillis scan_time) {
  VYX_TRY(db::MetadataRefresh r, refresh_file_metadata(services, file_id, path, scan_time));
  if (r.warning) diag::err("File metadata updated with warning: {}", *r.warning);
  return std::move(r.file);
}

Result<std::optional<std::int64_t>> fix_image_dimensions(const db::Album& album, const std::string& path,
                                                         std::int32_t kind) {
  auto pixels = utils::lookup_small_image_dimensions(path, kind, album.small_image_filter);
  // An unknown size is a normal outcome, returned before the checks below can fail.
  if (!pixels) return std::optional<std::int64_t>();
  if (!album.id) return fail("Album has no id");
  const std::filesystem::path p(path);
  if (!p.has_parent_path()) return fail("Image has no parent folder");
  const std::string name = utils::file_name_string(p);
  if (name.empty()) return fail("Image has no filename");
  VYX_TRY(std::int64_t n,
          db::store_image_dimensions(*album.id, p.parent_path().string(), name, pixels->width, pixels->height));
  return std::optional<std::int64_t>(n);
}

}  // namespace vyx::indexing

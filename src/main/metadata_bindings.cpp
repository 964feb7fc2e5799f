#include "main/metadata_bindings.hpp"

#include "metadata/embedded/embedded_metadata.hpp"
#include "metadata/files/xmp_import.hpp"
#include "t_cmds/indexing/file_readers.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::app {

void install_metadata_readers() {
  indexing::FileReaders readers = *indexing::file_readers();
  readers.read_embedded_metadata = [](const std::string& path) -> Result<indexing::EmbeddedMetadata> {
    VYX_TRY(metadata::EmbeddedMetadataView v, metadata::read_embedded_metadata(path));
    indexing::EmbeddedMetadata e;
    e.latitude = v.latitude;
    e.longitude = v.longitude;
    e.altitude = v.altitude;
    e.title = std::move(v.title);
    e.headline = std::move(v.headline);
    e.make = std::move(v.make);
    e.model = std::move(v.model);
    e.artist = std::move(v.creator);
    e.copyright = std::move(v.copyright);
    e.description = std::move(v.description);
    e.software = std::move(v.software);
    e.icc_profile = std::move(v.icc_profile);
    e.color_space = std::move(v.color_space);
    e.lens_make = std::move(v.lens_make);
    e.lens_model = std::move(v.lens_model);
    e.date_text = std::move(v.date_time_original);
    e.bit_depth = v.bit_depth;
    return e;
  };
  // A row just inserted is imported as new; an existing one as a rescan, whose failure is
  // noted against the running scan of its album.
  readers.import_xmp = [](const indexing::XmpImportRequest& r) -> Result<bool> {
    VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
    xmp_import::ImportRequest q;
    q.file_id = r.file_id;
    q.path = r.path;
    q.software = r.software;
    if (r.refresh) {
      q.mode = xmp_import::ImportMode::rescan;
      return xmp_import::refresh_xmp_import(c.connection_mut(), std::move(q));
    }
    q.mode = xmp_import::ImportMode::new_row;
    if (r.embedded) q.comments = r.embedded->comments;
    return xmp_import::import_xmp_metadata(c.connection_mut(), q);
  };
  indexing::set_file_readers(std::move(readers));
}

}  // namespace vyx::app

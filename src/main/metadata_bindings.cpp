/*
 * Connects the embedded metadata, AI prompt and sidecar readers to the indexing code and to the
 * cache's seams, and runs XMP imports for both. An indexing pass first reads a file's embedded
 * metadata, which yields plain fields plus a shared handle to the whole view; a new row's import
 * can then take that handle back and use the view again. Refreshes, from either side, go through
 * one helper that records failures. The import reaches other readers through a table of callbacks
 * that each import closure owns, and every import opens its own pooled connection.
 */
#include "main/metadata_bindings.hpp"

#include "metadata/embedded/embedded_metadata.hpp"
#include "metadata/files/sidecars.hpp"
#include "metadata/files/xmp_import.hpp"
#include "t_ai_png/ai_prompt.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/reverse_geocoder.hpp"
#include "t_video/media_probe.hpp"

// The record's readers keep the reader's view whole, for the XMP import of the same bytes.
struct vyx::indexing::EmbeddedView {
  // Completes a type that the indexing headers only declare, so code there can hold and pass on
  // the handle without knowing the metadata types.
  metadata::EmbeddedMetadataView view;
};

namespace vyx::app {

namespace {

// The import's neighbours: the video probe, a fresh file record, the file's EXIF position
// (through the record builder's EXIF readers) and the place of a position. The readers are
// those of `services`, whose own XMP import calls these: held weakly, so that neither keeps the
// other alive.
std::shared_ptr<const xmp_import::ImportNeighbours> import_neighbours(
    std::weak_ptr<const indexing::IndexingServices> services) {
  // Each callback is self-contained: those that need the services capture the weak pointer and
  // lock it per call, the others capture nothing.
  xmp_import::ImportNeighbours n;
  n.probe_media = [](const std::filesystem::path& path) -> Result<xmp_import::MediaProbeSummary> {
    VYX_TRY(video::MediaProbeSummary p, video::probe_media_blocking(path));
    xmp_import::MediaProbeSummary out;
    if (p.location) {
      out.latitude = p.location->latitude;
      out.longitude = p.location->longitude;
      out.altitude = p.location->altitude;
    }
    out.make = std::move(p.make);
    out.model = std::move(p.model);
    out.creation_time = std::move(p.creation_time);
    out.software = std::move(p.software);
    out.content_identifier = std::move(p.content_identifier);
    out.duration = static_cast<double>(p.duration);
    out.width = p.width;
    out.height = p.height;
    return out;
  };
  n.file_info_from_path_default = [services](const std::filesystem::path& path,
                                             std::int32_t file_type) -> Result<xmp_import::FileRecordFacts> {
    // The locked pointer lives until the callback returns, so the readers can't be destroyed while
    // the record is being built. If the services are already gone, the import gets an error.
    const auto held = services.lock();
    if (!held) return fail("File readers are gone");
    VYX_TRY(db::AFile f, indexing::file_info_from_path(held->readers, 0, path.string(), file_type));
    xmp_import::FileRecordFacts facts;
    facts.latitude = f.gps_latitude;
    facts.longitude = f.gps_longitude;
    facts.altitude = f.gps_altitude;
    facts.e_date_time = f.e_date_time;
    facts.taken_date = f.taken_date;
    return facts;
  };
  // Unlike the record callback, this one has no error to return: services gone, a reader slot not
  // bound and a file without EXIF all give the same empty fix.
  n.read_exif_gps = [services](const std::filesystem::path& path) {
    xmp_import::GpsFix fix;
    const auto held = services.lock();
    if (!held) return fix;
    const indexing::FileReaders& readers = held->readers;
    if (!readers.read_file_exif || !readers.read_exif_gps) return fix;
    auto exif = readers.read_file_exif(path.string());
    if (!exif) return fix;
    indexing::GpsPosition p = readers.read_exif_gps(*exif);
    return xmp_import::GpsFix{p.latitude, p.longitude, p.altitude};
  };
  n.reverse_geocode = [](double latitude, double longitude) {
    xmp_import::Place place;
    // When no place is found, the default-constructed Place is returned.
    if (auto g = utils::reverse_geocode(latitude, longitude)) place = {g->name, g->admin1, g->admin2, g->cc};
    return place;
  };
  return std::make_shared<const xmp_import::ImportNeighbours>(std::move(n));
}

// A rescan import of one file that was imported before; a failure is noted against the running
// scan of its album.
Result<bool> rescan_and_note(indexing::MetadataFailureRegistry& failures, sqlite::Connection& c,
                             xmp_import::ImportRequest q) {
  // Copied out first because `q` is moved into the import below, and the id is still needed if
  // that fails.
  const std::int64_t file_id = q.file_id;
  q.mode = xmp_import::ImportMode::rescan;
  auto imported = xmp_import::refresh_xmp_import(c, std::move(q));
  // Recording does not swallow the failure: the caller still receives the import's error.
  if (!imported) failures.record_file(c, file_id);
  return imported;
}

}  // namespace

// The returned callbacks share ownership of the failure registry but not of the services, so they
// may be called after the services have gone; the neighbours then answer with an error or an empty
// fix.
cache::MetadataSeams file_metadata_seams(std::shared_ptr<indexing::MetadataFailureRegistry> failures,
                                         std::weak_ptr<const indexing::IndexingServices> services) {
  cache::MetadataSeams m;
  m.resolve_xmp_sidecar = [](const std::string& path) -> std::optional<std::string> {
    auto sidecar = sidecars::resolve_xmp_sidecar(path);
    if (!sidecar) return std::nullopt;
    return sidecar->string();
  };
  // Its embedded values and sidecar, skipped when their fingerprint is unchanged.
  m.refresh_xmp_import = [failures, neighbours = import_neighbours(std::move(services))](
                             std::int64_t file_id, const std::string& path) -> Status {
    VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
    xmp_import::ImportRequest q;
    q.file_id = file_id;
    q.path = path;
    // The request borrows a raw pointer; the closure's captured shared pointer keeps the table
    // alive for the whole call.
    q.neighbours = neighbours.get();
    // The import's bool is dropped here, since this seam reports only success or failure.
    VYX_TRY_STATUS(rescan_and_note(*failures, c.connection_mut(), std::move(q)));
    return ok();
  };
  m.fingerprint_has_sidecar_parts = [](std::string_view fingerprint) {
    // One part found in the fingerprint, position or date, is enough for true.
    auto [gps, date] = xmp_import::fingerprint_kind(fingerprint);
    return gps || date;
  };
  return m;
}

// The import closure takes over `failures` and builds its own neighbours table, separate from the
// one made for the cache seams. Whoever owns the services must keep them alive while imports run,
// because the closure holds them only weakly.
void bind_metadata_readers(indexing::FileReaders& readers, std::shared_ptr<indexing::MetadataFailureRegistry> failures,
                           std::weak_ptr<const indexing::IndexingServices> services) {
  readers.read_embedded_metadata = [](const std::string& path) -> Result<indexing::EmbeddedMetadata> {
    VYX_TRY(metadata::EmbeddedMetadataView read, metadata::read_embedded_metadata(path));
    // The view moves to the heap under shared ownership, so it can outlast this call for as long
    // as the result or a later import request holds it.
    auto kept = std::make_shared<indexing::EmbeddedView>(indexing::EmbeddedView{std::move(read)});
    // A deliberate copy: the strings below are moved out of `v`, and moving them out of
    // `kept->view` instead would leave the import with a gutted view.
    metadata::EmbeddedMetadataView v = kept->view;
    indexing::EmbeddedMetadata e;
    e.view = std::move(kept);
    e.latitude = v.latitude;
    e.longitude = v.longitude;
    e.altitude = v.altitude;
    e.title = std::move(v.title);
    e.headline = std::move(v.headline);
    e.make = std::move(v.make);
    e.model = std::move(v.model);
    // Some names change on the way: the view's creator becomes the artist, and its original date
    // stays unparsed text.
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
  readers.read_ai_prompt_metadata = [](const std::string& path) { return ai_png::read_ai_prompt_metadata(path); };
  // A row just inserted is imported as new; an existing one as a rescan, whose failure is
  // noted against the running scan of its album.
  readers.import_xmp = [failures = std::move(failures), neighbours = import_neighbours(std::move(services))](
                           const indexing::XmpImportRequest& r) -> Result<bool> {
    VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
    xmp_import::ImportRequest q;
    q.neighbours = neighbours.get();
    q.file_id = r.file_id;
    q.path = r.path;
    q.software = r.software;
    // A refresh leaves here with neither the comments nor the view attached, even if the request
    // carries them; those serve new rows only.
    if (r.refresh) return rescan_and_note(*failures, c.connection_mut(), std::move(q));
    q.mode = xmp_import::ImportMode::new_row;
    if (r.embedded) q.comments = r.embedded->comments;
    // Points into the view owned through the request, which the caller keeps alive until the
    // import returns. Without a view the pointer keeps its default.
    if (r.embedded_view) q.embedded_view = &r.embedded_view->view;
    return xmp_import::import_xmp_metadata(c.connection_mut(), q);
  };
}

}  // namespace vyx::app

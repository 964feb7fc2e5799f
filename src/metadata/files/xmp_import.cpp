// import_xmp_metadata: fingerprint first (an unchanged file costs a stat, a lookup and one
// SELECT), then the embedded view and the sidecar merged (sidecar wins), places and probes
// computed, and one transaction that respects the dirty bits.
#include "metadata/files/xmp_import.hpp"

#include <ctime>
#include <memory>

#include "metadata/embedded/embedded_metadata.hpp"
#include "metadata/files/sidecars.hpp"
#include "metadata/keywords/keywords.hpp"
#include "metadata/xmp/fields.hpp"
#include "platform/file_info.hpp"
#include "t_sqlite/sqlite.hpp"
#include "t_sqlite/tag_checks.hpp"
#include "t_sqlite/xmp_rows.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::xmp_import {
namespace {

namespace fs = std::filesystem;
using OptText = std::optional<std::string>;

// Stands in when a request brings no neighbours, so `n` can be dereferenced freely; the members
// are still empty functions and each is tested before it is called.
const ImportNeighbours kNoNeighbours{};

// Callers take the count as Unix nanoseconds: the fingerprint shifts it to 1601 and the capture
// date fallback divides it down to seconds.
std::int64_t nanos(const platform::FileTime& t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Escapes backslashes and quotes, so a"b becomes "a\"b". The result is part of the stored
// fingerprint: another escaping would make files whose sidecar path has such characters import
// again.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Whitespace counts as no text, so an empty comment from one source does not hide a real one from
// the next.
bool blank(const OptText& t) { return !t || utils::trim(*t).empty(); }

// The values left after all sources have been ranked. An empty optional means that no source
// spoke, which for keywords differs from a source that gave an empty list.
struct Merged {
  OptText title, headline, creator, copyright, software;
  std::optional<std::vector<std::string>> keywords, hierarchical;
  std::string keyword_source = "embedded_metadata";
  OptText comments;
  std::optional<std::int32_t> rating, culling;
  std::optional<bool> favorite;
};

// An engaged Position is written even when its coordinates are empty; only an absent one leaves
// the row's position alone.
struct Position {
  std::optional<double> latitude, longitude, altitude;
  Place place;
};

struct CaptureDate {
  OptText text;
  std::optional<std::int64_t> taken;
};

// Uses the process's time zone, so the same sidecar date gives different text on machines in
// different zones; 0 gives "1970:01:01 00:00:00" under UTC.
std::string local_exif_text(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
  return buf;
}

// Half a position has no place: the geocoder is asked only with both coordinates, and otherwise
// all four place fields stay empty.
Place place_of(const ImportNeighbours& n, const Position& p) {
  if (!p.latitude || !p.longitude || !n.reverse_geocode) return {};
  return n.reverse_geocode(*p.latitude, *p.longitude);
}

// Keywords equal (ASCII case, trimmed) to a path or one of its levels.
bool part_of_path(std::string_view keyword, std::string_view path) {
  std::string_view k = utils::trim(keyword);
  if (utils::ascii_iequals(k, utils::trim(path))) return true;
  std::size_t start = 0;
  // For "Animals|Birds" the first bar is at 7, giving "Animals"; start becomes 8, no further bar
  // is found, and the rest, "Birds", is the last level tested. Levels match whole, so "Bird" is
  // not part of this path.
  for (;;) {
    std::size_t at = path.find('|', start);
    std::string_view level = path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (utils::ascii_iequals(k, utils::trim(level))) return true;
    if (at == std::string_view::npos) return false;
    start = at + 1;
  }
}

// Needs `m.keywords` to be set, which the caller checks. Paths go first, then the keywords no path
// covers, and all resulting tags are linked in one call. An error returns before the caller's
// commit.
Status write_tags(sqlite::Connection& c, std::int64_t file_id, const Merged& m,
                  const std::optional<metadata::EmbeddedMetadataView>& view) {
  const auto& list = *m.keywords;
  const std::vector<std::string> none;
  const auto& paths = m.hierarchical ? *m.hierarchical : none;
  // Sidecar keywords all share one source name; for embedded ones the name is worked out per
  // keyword from the view's two lists.
  auto source_of = [&](const std::string& k) {
    if (m.keyword_source != "embedded_metadata") return m.keyword_source;
    return metadata::metadata_source_name(m.keyword_source, view ? view->keywords : std::nullopt,
                                          view ? view->hierarchical_keywords : std::nullopt, k);
  };
  std::vector<std::int64_t> mapped;
  for (const auto& path : paths) {
    VYX_TRY(auto tag, keywords::import_keyword_paths(c, path, true, source_of(path)));
    if (!tag) continue;
    mapped.push_back(*tag);
    for (const auto& k : list) {
      // A keyword that is a level of this path must not also hang on the file as a root tag: with
      // "Animals|Birds", the root link for "birds" goes.
      if (!part_of_path(k, path)) continue;
      VYX_TRY_STATUS(db::unlink_root_keyword_tag(c, file_id, std::string(utils::trim(k))));
    }
  }
  // With keywords Birds and Lake and the path "Animals|Birds", only Lake is imported here.
  for (const auto& k : list) {
    bool in_paths = false;
    for (const auto& p : paths)
      if (part_of_path(k, p)) in_paths = true;
    if (in_paths) continue;
    VYX_TRY(auto tag, keywords::import_keyword_paths(c, k, false, source_of(k)));
    if (tag) mapped.push_back(*tag);
  }
  return db::link_imported_tags(c, file_id, mapped);
}

}  // namespace

// One second after the Unix epoch, 1000000000 ns, gives 10000000 + 116444736000000000 =
// 116444736010000000. Anything below 100 ns is dropped. The text is compared with stored
// fingerprints, so its form must stay stable.
std::string system_time_text(std::int64_t unix_ns) {
  // 100-ns intervals since 1601-01-01 UTC.
  std::int64_t intervals = unix_ns / 100 + 116'444'736'000'000'000LL;
  return fmt::format("Some(SystemTime {{ intervals: {} }})", intervals);
}

// Accepts any "embedded-" version, so the markers outlive a change of prefix even though the skip
// check then fails. The order is fixed, GPS before date:
// "embedded-v11:sidecar-gps:sidecar-date:retry" gives {true, true}.
std::pair<bool, bool> fingerprint_kind(std::string_view f) {
  std::size_t colon = f.find(':');
  if (colon == std::string_view::npos || !f.substr(0, colon).starts_with("embedded-")) return {false, false};
  std::string_view rest = f.substr(colon + 1);
  bool gps = rest.starts_with("sidecar-gps:");
  if (gps) rest.remove_prefix(12);
  bool date = rest.starts_with("sidecar-date:");
  return {gps, date};
}

// All file reads, probes and geocoding come before the transaction, so the write lock is not held
// during slow work, and a failure there leaves the library untouched.
Result<bool> import_xmp_metadata(sqlite::Connection& c, const ImportRequest& r) {
  const ImportNeighbours* n = r.neighbours ? r.neighbours : &kNoNeighbours;
  const std::int64_t id = r.file_id;
  // 1-3: the sidecar, the file's and the sidecar's attributes.
  std::optional<fs::path> sidecar = sidecars::resolve_xmp_sidecar(r.path);
  auto media_st = platform::stat_path(r.path, platform::Follow::links);
  // A sidecar alone is enough to go on. A failed stat of the media file counts as absence, while
  // one of the sidecar ends the import with its error.
  if (!sidecar && !media_st) return false;
  std::optional<platform::FileStat> sidecar_st;
  if (sidecar) {
    auto st = platform::stat_path(*sidecar, platform::Follow::links);
    if (!st) return fail(st.error());
    sidecar_st = *st;
  }
  const bool readable = media_st.has_value() && !utils::is_cloud_only_path(r.path);
  const std::string path_text = utils::path_text(r.path);
  std::string digest = r.summary ? r.summary->digest : std::string(kEmptyDigest);
  // An unreadable file gets an empty digest, which differs even from the digest of an empty
  // summary, so the import runs again once the content is readable.
  if (!readable) digest.clear();

  // 4: the six values and the stored fingerprint.
  std::string six = path_text + ":" + (media_st ? system_time_text(nanos(media_st->modified)) : "None") + ":" +
                    (media_st ? std::to_string(media_st->size) : "0") + ":" +
                    (sidecar ? "Some(" + quoted(utils::path_text(*sidecar)) + ")" : "None") + ":" +
                    (sidecar_st ? fmt::format("Some(({}, {}))", system_time_text(nanos(sidecar_st->modified)), sidecar_st->size)
                                : "None") +
                    ":" + digest;
  VYX_TRY(OptText stored, db::load_xmp_fingerprint(c, id));
  // The markers tell that the last import took position or date from a sidecar, or still owed
  // their restoration from the file.
  auto [prev_gps, prev_date] = stored ? fingerprint_kind(*stored) : std::pair{false, false};
  if (r.mode != ImportMode::refresh && stored) {
    std::string_view rest = *stored;
    bool same = rest.starts_with(kFingerprintPrefix);
    if (same) rest.remove_prefix(kFingerprintPrefix.size());
    // The markers are peeled off in the order they were written, leaving only the part comparable
    // with `six`.
    if (same && prev_gps) same = rest.starts_with("sidecar-gps:"), rest.remove_prefix(same ? 12 : 0);
    if (same && prev_date) same = rest.starts_with("sidecar-date:"), rest.remove_prefix(same ? 13 : 0);
    // A stored "retry" can never equal `six`, which contains colons, so such a file is imported
    // again on the next run.
    if (same && rest == six) return false;
  }

  // 5-6: the embedded side.
  std::optional<metadata::EmbeddedMetadataView> view;
  // A failed embedded read does not end the import: the sidecar still applies, and the failure
  // later forces the retry form.
  bool embedded_failed = false;
  if (readable && r.embedded_view) {
    view = *r.embedded_view;
  } else if (readable) {
    auto v = metadata::read_embedded_metadata(r.path);
    if (v) view = std::move(*v);
    else embedded_failed = true;
  }
  Merged m;
  if (view) {
    m.keywords = view->keywords;
    m.hierarchical = view->hierarchical_keywords;
    m.comments = view->comments;
    m.rating = view->rating;
    m.culling = view->culling;
    m.favorite = view->favorite;
    m.title = view->title;
    m.headline = view->headline;
    m.creator = view->creator;
    m.copyright = view->copyright;
    m.software = view->software;
  }
  // The caller's comment beats the embedded one; the summary's description only fills in when both
  // are blank.
  if (!blank(r.comments)) m.comments = r.comments;
  if (blank(m.comments) && r.summary && r.summary->description) m.comments = r.summary->description;
  if (!m.rating && r.summary) m.rating = r.summary->rating;
  if (r.summary && !r.summary->keywords.empty()) {
    if (!m.keywords) m.keywords.emplace();
    for (const auto& k : r.summary->keywords) keywords::add_keyword(k, *m.keywords);
  }

  // 7: the sidecar wins field by field.
  std::optional<xmp::XmpFields> side;
  // An unreadable or malformed sidecar ends the import here, before any database write, so the old
  // fingerprint stays.
  if (sidecar) {
    VYX_TRY(std::string text, sidecars::read_xmp_sidecar_text(*sidecar));
    VYX_TRY(side, xmp::read_xmp_fields(text));
    const auto& t = side->titles;
    if (t.title) m.title = t.title;
    if (t.headline) m.headline = t.headline;
    if (t.creator) m.creator = t.creator;
    if (t.copyright) m.copyright = t.copyright;
    if (t.software) m.software = t.software;
    const auto& f = side->flags;
    // Both lists are replaced together, even when the sidecar has no paths; embedded paths kept
    // beside sidecar keywords would bring back tags the sidecar does not have.
    if (f.keywords) {
      m.keywords = f.keywords;
      m.hierarchical = f.hierarchical;
      m.keyword_source = "xmp_sidecar";
    }
    if (f.comments) m.comments = f.comments;
    if (f.rating) m.rating = f.rating;
    if (f.culling) m.culling = f.culling;
    if (f.favorite) m.favorite = f.favorite;
  }

  // 8-10: video software, position and capture date, with the probe run at most once.
  const auto file_type = utils::file_type_from_extension(r.path);
  const bool is_video = file_type && *file_type == 2;
  std::optional<Result<MediaProbeSummary>> probe;
  // Keeps failures as well as results, so a broken video is probed once. `probe` stays empty until
  // someone asks, which the check before the fingerprint relies on.
  auto probed = [&]() -> const Result<MediaProbeSummary>& {
    if (!probe) probe = n->probe_media ? n->probe_media(r.path) : Result<MediaProbeSummary>(fail("Media probe unavailable"));
    return *probe;
  };
  bool retry = embedded_failed;
  bool probe_failed = false;
  // A software value from the caller spares the probe here.
  if (readable && is_video && !m.software) {
    if (r.software) {
      m.software = r.software;
    } else if (const auto& p = probed(); p) {
      m.software = p->software;
    } else {
      retry = probe_failed = true;
    }
  }
  // Whether the file itself can supply a value the sidecar used to give. For a video this runs the
  // probe; for an image a successful embedded read is enough.
  auto file_usable = [&]() {
    if (!readable || embedded_failed) return false;
    if (is_video && !probed()) {
      probe_failed = true;
      return false;
    }
    return true;
  };

  bool gps_marker = false, date_marker = false;
  std::optional<Position> position;
  // Sidecar first, then the caller's record, then restoration from the file if a sidecar gave the
  // last position. If none applies, `position` stays empty and the row is not touched.
  if (side && side->position != xmp::PositionState::none) {
    position = Position{side->latitude, side->longitude,
                        side->position == xmp::PositionState::position_with_altitude ? std::optional(side->altitude)
                                                                                     : std::nullopt,
                        {}};
    gps_marker = true;
  } else if (r.file_record) {
    position = Position{r.file_record->latitude, r.file_record->longitude, r.file_record->altitude, {}};
  } else if (prev_gps) {
    if (file_usable()) {
      Position p;
      if (is_video) {
        const auto& pr = *probed();
        p = Position{pr.latitude, pr.longitude, pr.altitude, {}};
      } else if (n->read_exif_gps) {
        auto g = n->read_exif_gps(r.path);
        p = Position{g.latitude, g.longitude, g.altitude, {}};
      }
      // The embedded view steps in only when both coordinates are missing, so a latitude and
      // longitude from different sources are never mixed.
      if (!p.latitude && !p.longitude && view) {
        p.latitude = view->latitude;
        p.longitude = view->longitude;
        if (!p.altitude) p.altitude = view->altitude;
      }
      position = p;
    } else {
      // The file cannot answer now, so the marker is carried over; without it the next import
      // would not know that a restoration is still due.
      gps_marker = true;
      retry = true;
    }
  }
  if (position) position->place = place_of(*n, *position);

  std::optional<CaptureDate> date;
  if (side && side->capture_date) {
    date = CaptureDate{local_exif_text(*side->capture_date), side->capture_date};
    date_marker = true;
  } else if (r.file_record) {
    date = CaptureDate{r.file_record->e_date_time, r.file_record->taken_date};
  } else if (prev_date) {
    bool done = false;
    if (file_type && file_usable()) {
      if (is_video) {
        CaptureDate d;
        d.text = probed()->creation_time ? probed()->creation_time : (view ? view->date_time_original : std::nullopt);
        if (d.text) d.taken = utils::parse_date_to_timestamp(*d.text);
        // Without a parsable date the modification time serves, in whole seconds:
        // 1700000000500000000 ns becomes 1700000000.
        if (!d.taken && media_st) d.taken = nanos(media_st->modified) / 1'000'000'000;
        date = d;
        done = true;
      } else if (n->file_info_from_path_default) {
        if (auto rec = n->file_info_from_path_default(r.path, *file_type)) {
          date = CaptureDate{rec->e_date_time, rec->taken_date};
          done = true;
        }
      }
    }
    // As with the position, keeping the marker and asking for a retry leaves the old date in place
    // until the file can supply one.
    if (!done) {
      date_marker = true;
      retry = true;
    }
  }
  if (probe && !*probe) retry = probe_failed = true;

  // 11: the new fingerprint.
  std::string markers = std::string(gps_marker ? "sidecar-gps:" : "") + (date_marker ? "sidecar-date:" : "");
  // A pending position gives "embedded-v11:sidecar-gps:retry". Without markers a retry has nothing
  // to remember, so an empty fingerprint is stored, which also fails the prefix check next time.
  std::string fingerprint = std::string(kFingerprintPrefix) + markers + (retry ? "retry" : six);
  if (retry && markers.empty()) fingerprint.clear();

  // 12: one transaction. It reads before it writes, so it takes the write lock at once: a
  // deferred one fails with "database is locked" when another connection (the indexing job
  // writes on several) commits between its first read and its first write.
  VYX_TRY(sqlite::Transaction tx, sqlite::begin_immediate(c));
  VYX_TRY(db::XmpLibraryMarks lib, db::load_xmp_library_marks(c, id));
  // Read before any write of this import, and handed back when the fingerprint is stored.
  const std::int64_t dirty = lib.dirty;
  const bool fresh = r.mode == ImportMode::new_row;
  // A value the user set in the library since the last import is kept.
  auto kept = [&](db::XmpDirty d) { return !fresh && db::is_dirty(dirty, d); };

  db::ImportedMarks marks;
  // Imports only ever turn the favourite on; a false from the file does not clear the library's.
  marks.favorite = m.favorite == true && (fresh || (lib.favorite == 0 && !kept(db::XmpDirty::favorite)));
  if (m.rating) {
    // Out-of-range values are clamped, 7 to 5 and -1 to 0, and 0 is not written, so an import
    // cannot clear a rating.
    std::int32_t v = std::clamp(*m.rating, 0, 5);
    if (v > 0 && (fresh || (lib.rating == 0 && !kept(db::XmpDirty::rating)))) marks.rating = v;
  }
  if (m.culling) {
    std::int32_t v = std::clamp(*m.culling, 0, 2);
    if (v > 0 && (fresh || (lib.culling == 0 && !kept(db::XmpDirty::culling)))) marks.culling = v;
  }
  if (m.comments) {
    std::string v(utils::trim(*m.comments));
    // Unlike the marks above, an existing library comment blocks the import even for a new row.
    if (!v.empty() && !lib.comments && !kept(db::XmpDirty::comments)) marks.comments = std::move(v);
  }
  VYX_TRY_STATUS(db::write_imported_marks(c, id, marks));
  // Paths without any flat keyword write no tags, since `write_tags` starts from the flat list.
  if (m.keywords && !m.keywords->empty() && !kept(db::XmpDirty::tags)) VYX_TRY_STATUS(write_tags(c, id, m, view));
  // After the writes above: their own triggers set bits that the stored value clears again.
  VYX_TRY_STATUS(db::store_xmp_fingerprint(c, id, fingerprint, dirty));

  OptText software = m.software;
  // When a source could not be read, a missing software value proves nothing, so the stored one is
  // loaded and written back.
  if (!software && (!readable || embedded_failed || probe_failed)) {
    VYX_TRY(software, db::load_file_software(c, id));
  }
  VYX_TRY_STATUS(db::write_imported_titles(c, id, {m.title, m.headline, m.creator, m.copyright}, software));
  if (date) VYX_TRY_STATUS(db::write_imported_capture_date(c, id, date->text, date->taken));
  if (position) {
    const Place& p = position->place;
    VYX_TRY_STATUS(db::write_imported_position(
        c, id, {position->latitude, position->longitude, position->altitude, p.name, p.admin1, p.admin2, p.cc}));
  }
  // Values and fingerprint are committed together, so inputs are not recorded as seen without
  // their values.
  VYX_TRY_STATUS(tx.commit());
  return true;
}

// The request is a copy, so the caller's own keeps its comments. Only the caller's text is
// withheld: embedded or sidecar comments can still fill an empty one. The mode is passed on
// unchanged, so unchanged inputs are skipped unless it is `refresh`.
Result<bool> refresh_xmp_import(sqlite::Connection& c, ImportRequest request) {
  request.comments.reset();
  return import_xmp_metadata(c, request);
}

}  // namespace vyx::xmp_import

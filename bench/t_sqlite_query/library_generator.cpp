/*
 * Builds SQLite photo libraries of a chosen size with random but repeatable content, and keeps
 * them on disk for later runs. The open functions choose an id and a filling step and pass both to
 * `open_library`, which points the program's database configuration at that id, creates the
 * schema, runs the filling step and finally writes a ".ready" marker. A library without its marker
 * is deleted and made again. `fill` expects the empty schema, and embeddings or a variant's
 * additions come after its commit. The id of the library in use is remembered, so asking for it
 * again costs nothing.
 */
#include "library_generator.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>

#include "core/diag.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::bench {
namespace {

// Bump when the generated content changes, so that old files are not reused.
constexpr int kGeneratorVersion = 1;

// A null field is stored as SQL NULL through `opt`.
struct Camera {
  const char *make, *model, *lens_make, *lens_model;
};
// `fill` picks entries by index, so adding, removing or reordering them changes the generated rows
// and calls for a new `kGeneratorVersion`. The same holds for `kPlaces`.
constexpr Camera kCameras[] = {
    {"Canon", "EOS R5", "Canon", "RF 24-70mm F2.8 L IS USM"},
    {"Canon", "EOS 5D Mark IV", "Canon", "EF 50mm f/1.8 STM"},
    {"SONY", "ILCE-7M3", "Sony", "FE 24-105mm F4 G OSS"},
    {"NIKON CORPORATION", "NIKON Z 6", "Nikon", "NIKKOR Z 24-70mm f/4 S"},
    {"FUJIFILM", "X-T4", "Fujifilm", "XF16-80mmF4 R OIS WR"},
    {"Apple", "iPhone 13 Pro", "Apple", "iPhone 13 Pro back triple camera 5.7mm f/1.5"},
    {"Apple", "iPhone 11", "Apple", "iPhone 11 back dual wide camera 4.25mm f/1.8"},
    {"samsung", "SM-G991B", nullptr, nullptr},
    {"Google", "Pixel 7", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},  // screenshots, downloads: no EXIF
};

// The coordinates are a centre in degrees; `fill` scatters files around it.
struct Place {
  const char *cc, *admin1, *name;
  double lat, lon;
};
constexpr Place kPlaces[] = {
    {"DE", "Berlin", "Berlin", 52.52, 13.40},
    {"DE", "Bavaria", "Munich", 48.14, 11.58},
    {"FR", "Île-de-France", "Paris", 48.86, 2.35},
    {"IT", "Lazio", "Rome", 41.90, 12.50},
    {"US", "California", "San Francisco", 37.77, -122.42},
    {"US", "New York", "New York City", 40.71, -74.01},
    {"JP", "Tokyo", "Tokyo", 35.68, 139.69},
    {"ES", "Catalonia", "Barcelona", 41.39, 2.17},
    {"GB", "England", "London", 51.51, -0.13},
    {"NZ", "Wellington", "Wellington", -41.29, 174.78},
};

// An empty variable counts as unset.
std::string bench_dir() {
  const char* env = std::getenv("VYX_BENCH_DIR");
  return env && *env ? env : "/tmp/vyx-bench";
}

// A C string column that may be NULL.
std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

Status install_source(const std::string& dir, const std::string& id) {
  // The configuration of a running program is settled: its version says so, and the current
  // library's path is kept, as the program keeps it, instead of being worked out for each
  // connection. A new source has a version of its own, so no path of another source is kept.
  static std::uint64_t sources = 0;
  // Counts up from 1 and is captured by value, so each installed source keeps reporting its own
  // number.
  const std::uint64_t version = ++sources;
  db::set_db_config_source(db::DbConfigSource{
      [dir, id]() -> Result<db::DbConfig> {
        return db::DbConfig{dir, id};
      },
      [dir]() -> Result<std::filesystem::path> { return std::filesystem::path(dir); },
      [version]() -> Result<std::uint64_t> { return version; },
      [version]() -> std::optional<std::uint64_t> { return version; }});
  // Pooled connections may still point at the previous library.
  db::clear_pooled_connections();
  return ok();
}

// Writes everything through one connection of its own, in a single transaction. It relies on empty
// tables: album and tag ids are expected to start at 1. `target` steers the number of files; the
// loop ends when it is reached or the events run out.
Status fill(const std::string& path, std::int64_t target) {
  auto opened = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  if (!opened) return fail(opened.error().text);
  sqlite::Connection& c = *opened;
  VYX_TRY_STATUS(c.exec("PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF; BEGIN"));
  // With a fixed seed, runs of the same build draw the same numbers. All choices share this one
  // generator, so an added or removed draw changes every row after it.
  std::mt19937_64 rng(20240601);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  // Gives 0 to n - 1; n must be positive.
  auto pick = [&](std::int64_t n) { return static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n)); };

  // A small tag tree: 5 roots with 4 children each.
  for (int r = 0; r < 5; ++r) {
    VYX_TRY_STATUS(
        sqlite::execute(c, "INSERT INTO atags (name, parent_id) VALUES (?1, NULL)", fmt::format("Topic {}", r)));
    // Saved before the children are inserted, because each insert replaces the last row id.
    const std::int64_t root = c.last_insert_rowid();
    for (int k = 0; k < 4; ++k)
      VYX_TRY_STATUS(sqlite::execute(c, "INSERT INTO atags (name, parent_id) VALUES (?1, ?2)",
                                     fmt::format("Topic {}.{}", r, k), root));
  }

  VYX_TRY(sqlite::Statement album,
          c.prepare("INSERT INTO albums (name, path, created_at, modified_at) VALUES (?1, ?2, 0, 0)"));
  // ?4 is used twice, so a folder's creation and modification times are equal.
  VYX_TRY(sqlite::Statement folder, c.prepare("INSERT INTO afolders (album_id, name, path, created_at, modified_at, "
                                              "is_excluded_from_search, has_subfolders)"
                                              " VALUES (?1, ?2, ?3, ?4, ?4, 0, 0)"));
  // The parameters are bound by position, so the two `bind_all` calls below must follow this
  // column list. ?2 serves both the name and its lower-case sort form.
  VYX_TRY(
      sqlite::Statement file,
      c.prepare(
          "INSERT INTO afiles (folder_id, name, name_pinyin, size, file_type, format_label, created_at, modified_at,"
          " taken_date, width, height, duration, rating, culling_flag, is_favorite, e_make, e_model, e_lens_make,"
          " e_lens_model, gps_latitude, gps_longitude, geo_cc, geo_admin1, geo_name, has_tags, media_subtype,"
          " live_photo_video_id, last_scan_time)"
          " VALUES (?1, ?2, lower(?2), ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19,"
          " ?20, ?21, ?22, ?23, ?24, ?25, ?26, 0)"));
  VYX_TRY(sqlite::Statement tag, c.prepare("INSERT INTO afile_tags (file_id, tag_id) VALUES (?1, ?2)"));

  const char* album_names[] = {"Camera", "Phone", "Archive"};
  std::int64_t album_ids[3];
  for (int i = 0; i < 3; ++i) {
    VYX_TRY_STATUS(album.bind_all(album_names[i], fmt::format("/home/user/Pictures/{}", album_names[i])));
    VYX_TRY_STATUS(album.run());
    album.reset();
    album_ids[i] = c.last_insert_rowid();
  }

  // Events of about 200 files (a holiday, a party, a day out) from 2010 to 2025, in date order.
  const std::int64_t events = std::max<std::int64_t>(1, target / 200);
  // Counted in days since 1970-01-01, as the Unix times below need.
  const std::int64_t first_day = 14610;  // 2010-01-01
  const std::int64_t span_days = 5840;   // 16 years
  std::int64_t written = 0, seq = 0;
  for (std::int64_t e = 0; e < events && written < target; ++e) {
    const std::int64_t album_id = album_ids[pick(3)];
    // Multiplying before dividing spreads the events evenly: with 500 events, number 250 falls on
    // day 14610 + 250 * 5840 / 500 = 17530. Dividing first would lose the fraction of 11.68 days
    // per event.
    const std::int64_t day = first_day + e * span_days / events;
    // Events start at 06:00 UTC.
    const std::int64_t day_start = day * 86400 + 6 * 3600;
    // Album ids are 1 to 3 in a new library, so (album_id - 1) % 3 leads back to the album's name.
    // The year in the path counts years of 365 days: day 17530 gives 2010 + 2920 / 365 = 2018.
    VYX_TRY_STATUS(folder.bind_all(album_id, fmt::format("Event {:06}", e),
                                   fmt::format("/home/user/Pictures/{}/{}/Event {:06}", album_names[(album_id - 1) % 3],
                                               2010 + (day - first_day) / 365, e),
                                   day_start));
    VYX_TRY_STATUS(folder.run());
    folder.reset();
    const std::int64_t folder_id = c.last_insert_rowid();
    // Camera and place are drawn once per event, so a folder's files share them.
    const Camera& cam = kCameras[pick(std::size(kCameras))];
    const bool located = chance(0.45);
    // Drawn even when the event has no location, which keeps the number of draws the same in both
    // cases.
    const Place& place = kPlaces[pick(std::size(kPlaces))];
    // 150 to 249 shots, or what is left to the target. Videos that belong to live photos come on
    // top of this count.
    const std::int64_t in_event = std::min<std::int64_t>(target - written, 150 + pick(100));
    for (std::int64_t i = 0; i < in_event; ++i) {
      // Shots are 97 seconds apart plus 0 to 59, so their times always rise. The latest possible
      // one, i = 249, comes 24,212 seconds after the start, about 12:43, so an event stays within
      // its day.
      const std::int64_t taken = day_start + i * 97 + pick(60);
      const double kind = std::uniform_real_distribution<double>(0, 1)(rng);
      // A tenth each of types 2 and 3, the rest type 1; the extensions further down follow the
      // same split.
      const std::int64_t file_type = kind < 0.10 ? 2 : kind < 0.20 ? 3 : 1;
      // The null check must come before the string_view, which cannot be built from a null
      // pointer.
      const bool live = file_type == 1 && cam.make && std::string_view(cam.make) == "Apple" && chance(0.5);
      std::optional<std::int64_t> companion;
      // Raised once per shot, so a live photo and its video share a number, such as
      // IMG_0000012.JPG and IMG_0000012.MOV.
      ++seq;
      // The video goes in first because the photo's row stores its id. The condition asks for room
      // for both files.
      if (live && written + 1 < target) {
        VYX_TRY_STATUS(file.bind_all(folder_id, fmt::format("IMG_{:07}.MOV", seq), 2'500'000 + pick(1'000'000), 2,
                                     "MOV", taken, taken, taken, 1920, 1440, 3, 0, 0, 0, opt(cam.make), opt(cam.model),
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                     nullptr));
        VYX_TRY_STATUS(file.run());
        file.reset();
        companion = c.last_insert_rowid();
        ++written;
      }
      const double r = std::uniform_real_distribution<double>(0, 1)(rng);
      // Six files in ten are unrated, the others get 1 to 5 evenly.
      const std::int64_t rating = r < 0.6 ? 0 : 1 + pick(5);
      const std::int64_t flag = chance(0.8) ? 0 : 1 + pick(2);
      const bool tagged = chance(0.2);
      const char* ext = file_type == 2 ? "MP4" : file_type == 3 ? "CR3" : "JPG";
      std::optional<std::int64_t> taken_or_none;
      // About one file in fifty has no taken date and stores NULL, so queries also meet missing
      // dates.
      if (!chance(0.02)) taken_or_none = taken;
      // Coordinates appear only in located events, and there in about nine files of ten; the place
      // names are stored for all files of such an event.
      const bool gps = located && chance(0.9);
      // Coordinates are shifted by (0..999 - 500) / 10000, from -0.05 to just under 0.05 degrees.
      // Only videos have a duration, and `companion` sets both the subtype and the link to the
      // video.
      VYX_TRY_STATUS(file.bind_all(
          folder_id, fmt::format("IMG_{:07}.{}", seq, ext), 2'000'000 + pick(20'000'000), file_type, ext, taken,
          taken + pick(3600), taken_or_none, file_type == 2 ? 1920 : 6000, file_type == 2 ? 1080 : 4000,
          file_type == 2 ? std::optional<std::int64_t>(5 + pick(300)) : std::nullopt, rating, flag,
          chance(0.05) ? 1 : 0, opt(cam.make), opt(cam.model), opt(cam.lens_make), opt(cam.lens_model),
          gps ? std::optional<double>(place.lat + (pick(1000) - 500) / 10000.0) : std::nullopt,
          gps ? std::optional<double>(place.lon + (pick(1000) - 500) / 10000.0) : std::nullopt,
          opt(located ? place.cc : nullptr), opt(located ? place.admin1 : nullptr), opt(located ? place.name : nullptr),
          tagged ? 1 : 0, opt(companion ? "live_photo" : nullptr), companion));
      VYX_TRY_STATUS(file.run());
      file.reset();
      ++written;
      if (tagged) {
        // The tag tree has 5 roots and 20 children, so ids 1 to 25 all exist. The last row id is
        // still the photo's here, as nothing was inserted since.
        VYX_TRY_STATUS(tag.bind_all(c.last_insert_rowid(), 1 + pick(25)));
        VYX_TRY_STATUS(tag.run());
        tag.reset();
      }
    }
  }
  // A failure before this point returns early, and SQLite drops the uncommitted rows when the
  // connection closes.
  VYX_TRY_STATUS(c.exec("COMMIT"));
  return ok();
}

// The vectors: each file near one of 64 random centres; its little-endian singles.
Status add_embeddings(const std::string& path, int dimension) {
  auto opened = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  if (!opened) return fail(opened.error().text);
  sqlite::Connection& c = *opened;
  VYX_TRY_STATUS(c.exec("PRAGMA synchronous = OFF; BEGIN"));
  // A generator of its own, so the rows written by `fill` do not depend on whether vectors follow.
  std::mt19937_64 rng(20240602);
  std::normal_distribution<float> normal;
  std::vector<std::vector<float>> centres(64, std::vector<float>(static_cast<std::size_t>(dimension)));
  for (auto& centre : centres)
    for (float& x : centre) x = normal(rng);
  // One folder in twenty, so that about 5 % of the files are out of search.
  VYX_TRY_STATUS(c.exec("UPDATE afolders SET is_excluded_from_search = CASE WHEN id % 20 = 7 THEN 1 ELSE 0 END"));
  // Type 2, the videos, gets no vector.
  VYX_TRY(sqlite::Statement ids, c.prepare("SELECT id FROM afiles WHERE file_type IN (1, 3)"));
  // The ids are gathered first, so the reading is over before the same table is updated.
  std::vector<std::int64_t> files;
  while (true) {
    VYX_TRY(bool more, ids.step());
    if (!more) break;
    files.push_back(*ids.row().get<std::int64_t>(0));
  }
  VYX_TRY(sqlite::Statement write, c.prepare("UPDATE afiles SET embeds = ?1 WHERE id = ?2"));
  std::vector<float> v(static_cast<std::size_t>(dimension));
  // Four bytes per component: a dimension of 512 makes 2,048 bytes.
  sqlite::Blob blob(v.size() * 4);
  for (std::int64_t id : files) {
    // About 3 % of the files stay without a vector, so searches also meet rows that have none.
    if (rng() % 100 < 3) continue;
    const auto& centre = centres[rng() % centres.size()];
    // The noise is smaller than the spread of the centres (0.6 against 1), so files of one centre
    // form a cluster. The vectors are not scaled to unit length.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = centre[i] + 0.6f * normal(rng);
    std::memcpy(blob.data(), v.data(), blob.size());  // the build's targets are little-endian
    VYX_TRY_STATUS(write.bind_all(blob, id));
    VYX_TRY_STATUS(write.run());
    write.reset();
  }
  return c.exec("COMMIT");
}

// Makes (once) and opens the library file `id`, filled by `make` on an empty library.
Result<GeneratedLibrary> open_library(const std::string& id, std::int64_t files,
                                      const std::function<Status(const std::string&)>& make) {
  // Switching libraries empties the pool; staying on one keeps its warm connection.
  static std::string current;
  static GeneratedLibrary opened;
  // Returns before the source is installed again, which would empty the pool.
  if (current == id) return opened;
  const std::string dir = bench_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failf("Cannot create {}: {}", dir, ec.message());
  const std::string path = (std::filesystem::path(dir) / (id + ".db")).string();
  // The marker tells a finished library from one whose generation broke off; the database file
  // alone cannot, as it exists from the first step on.
  const std::string ready = path + ".ready";
  // Must come before `create_db`, which works on the configured library.
  VYX_TRY_STATUS(install_source(dir, id));
  if (!std::filesystem::exists(ready)) {
    diag::err("[bench] generating {} files into {}", files, path);
    // A leftover -wal file has to go with its database, or SQLite could try to apply old log pages
    // to the new file. Files that do not exist are no error here.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
    VYX_TRY_STATUS(db::create_db());
    // `make` opens the file by its path, so the connections used to create the schema are closed
    // first.
    db::clear_pooled_connections();
    VYX_TRY_STATUS(make(path));
    // Written last, after `make` has succeeded. If it cannot be created, the library still serves
    // this run and is generated again by the next one.
    std::FILE* f = std::fopen(ready.c_str(), "w");
    if (f) std::fclose(f);
  } else {
    // As the program does at start-up: indexes added since the file was made are built now.
    VYX_TRY_STATUS(db::create_db());
  }
  current = id;
  opened = GeneratedLibrary{path, files};
  return opened;
}

}  // namespace

// 100,000 files give the id "bench-100000-v1", so another size or generator version gets a file of
// its own.
Result<GeneratedLibrary> open_generated_library(std::int64_t files) {
  return open_library(fmt::format("bench-{}-v{}", files, kGeneratorVersion), files,
                      [files](const std::string& path) { return fill(path, files); });
}

// The dimension is part of the id: 512 gives "bench-100000-v1-e512". The plain library of the same
// size is left untouched.
Result<GeneratedLibrary> open_generated_library_with_embeddings(std::int64_t files, int dimension) {
  return open_library(fmt::format("bench-{}-v{}-e{}", files, kGeneratorVersion, dimension), files,
                      [files, dimension](const std::string& path) -> Status {
                        VYX_TRY_STATUS(fill(path, files));
                        return add_embeddings(path, dimension);
                      });
}

// `variant` alone tells such libraries apart, so change it whenever `extend` writes something
// else; otherwise the old file is reused. A name like "e512" would collide with an embeddings
// library. `extend` gets the path after `fill` has committed, and an error from it leaves no
// marker.
Result<GeneratedLibrary> open_generated_library_variant(std::int64_t files, const std::string& variant,
                                                        std::function<Status(const std::string& path)> extend) {
  return open_library(fmt::format("bench-{}-v{}-{}", files, kGeneratorVersion, variant), files,
                      [files, extend = std::move(extend)](const std::string& path) -> Status {
                        VYX_TRY_STATUS(fill(path, files));
                        return extend(path);
                      });
}

}  // namespace vyx::bench

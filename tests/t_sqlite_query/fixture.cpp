/*
 * Builds throwaway photo libraries on disk and offers helpers to fill and inspect them.
 * Constructing a library first redirects the process-wide configuration source to a temporary
 * directory, then empties the connection pool and creates the schema; destruction puts the earlier
 * source back. Rows are written as formatted SQL over separate connections, not through the pool,
 * and the scripted library remembers the resulting ids by file name and folder path. Because the
 * configuration source is shared state, objects that replace it must be destroyed in the reverse
 * order of their construction.
 */
#include "fixture.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "t_sqlite/create_db.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db::test {
namespace {

// Opens without the create flag, so a missing database file is an error here and not a new empty
// database.
sqlite::Connection open_own(const std::string& path) {
  auto c = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  if (!c) throw std::runtime_error(c.error().text);
  return std::move(*c);
}

// Makes an SQL text literal by doubling single quotes: O'Neil becomes 'O''Neil'. An empty string
// becomes NULL, so an unset text field of a FileSpec is stored as absent.
std::string q(const std::string& s) {
  if (s.empty()) return "NULL";
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

// Only a missing value becomes NULL; a present zero is written as 0, which keeps "unknown" and
// "zero" apart in the rows.
template <class T>
std::string n(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : std::string("NULL");
}

}  // namespace

// By the time this body runs, home_ and tz_ are already constructed, so the directory and the time
// zone are in place. The configuration source must be installed before create_db, which takes no
// path.
EmptyLibrary::EmptyLibrary() {
  const std::string dir = (home_.path() / "db").string();
  path_ = dir + "/lib.db";
  // The lambdas capture dir by value because they outlive this constructor. The source that was
  // replaced is kept for the destructor.
  previous_ = set_db_config_source(
      DbConfigSource{[dir]() -> Result<DbConfig> {
                       return DbConfig{dir, "lib"};
                     },
                     [dir]() -> Result<std::filesystem::path> { return std::filesystem::path(dir); }});
  // Drops connections pooled for whichever library was current before, so none of them is handed
  // out for this one.
  clear_pooled_connections();
  if (auto s = create_db(); !s) throw std::runtime_error(s.error());
}

// Members are destroyed after this body, so pooled connections are dropped and the old source
// restored while the temporary home still exists.
EmptyLibrary::~EmptyLibrary() {
  clear_pooled_connections();
  set_db_config_source(std::move(previous_));
}

// Reading the current source means replacing it, so an empty one is installed for a moment. The
// copy keeps the library's own functions and gains the two version functions. Create this after
// the library it settles and destroy it first, or it would restore the source of a library that is
// gone.
SettledConfig::SettledConfig() {
  previous_ = set_db_config_source({});
  DbConfigSource settled = previous_;
  // Both functions answer the same constant, so the version never appears to change while this
  // object lives.
  settled.version = []() -> Result<std::uint64_t> { return 7; };
  settled.version_now = []() -> std::optional<std::uint64_t> { return 7; };
  set_db_config_source(std::move(settled));
}

SettledConfig::~SettledConfig() { set_db_config_source(std::move(previous_)); }

void EmptyLibrary::exec(const std::string& sql) {
  auto c = open_own(path_);
  if (auto s = c.exec(sql); !s) throw std::runtime_error(s.error() + " in " + sql);
}

// SQLite keeps the last row id per connection, so it is read from the connection that ran the
// statement.
std::int64_t EmptyLibrary::insert(const std::string& sql) {
  auto c = open_own(path_);
  if (auto s = c.exec(sql); !s) throw std::runtime_error(s.error() + " in " + sql);
  return c.last_insert_rowid();
}

// Gives seconds since the epoch in the zone TZ names at the time of the call, so it needs a live
// library to mean Berlin time. With tm_isdst at -1, mktime decides about summer time itself:
// 2024-03-01 10:00 is 09:00 UTC, or 1709283600, while a July time is two hours ahead of UTC.
std::int64_t local_time(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

QueryParams all_files() {
  QueryParams p;
  p.sort_type = 9;  // id ascending: the order of insertion
  // Zero is an ordinary stored rating and flag here, so "no condition" has to be -1.
  p.rating = -1;
  p.culling_flag = -1;
  return p;
}

// Values are matched to columns by position alone, so a new column needs its placeholder and
// argument at the same place in all three lists. The name is passed twice, the second time to fill
// name_pinyin in lower case.
std::int64_t insert_file(EmptyLibrary& lib, const FileSpec& f) {
  return lib.insert(fmt::format(
      "INSERT INTO afiles (folder_id, name, name_pinyin, size, file_type, taken_date, created_at, modified_at,"
      " width, height, duration, rating, culling_flag, is_favorite, e_make, e_model, e_lens_make, e_lens_model,"
      " geo_cc, geo_admin1, geo_name, gps_latitude, gps_longitude, comments) VALUES"
      " ({}, {}, lower({}), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {})",
      f.folder, q(f.name), q(f.name), f.size, f.type, n(f.taken), n(f.created), n(f.modified), n(f.width), n(f.height),
      n(f.duration), f.rating, f.flag, f.favorite ? 1 : 0, q(f.make), q(f.model), q(f.lens_make), q(f.lens_model),
      q(f.cc), q(f.admin1), q(f.place), n(f.lat), n(f.lon), q(f.comments)));
}

// A repeated name adds a second row but takes over the map entry, after which the earlier row can
// no longer be found by name.
std::int64_t FixtureLibrary::add_file(const FileSpec& f) {
  const std::int64_t id = insert_file(*this, f);
  ids_[f.name] = id;
  return id;
}

// Insertion order matters: albums give ids to folders and folders to files, and the tags, faces
// and collection look files up by name. It also fixes the order that all_files sorts by.
FixtureLibrary::FixtureLibrary() {
  // The excluded list is JSON placed between quotes without escaping, so it must not contain a
  // single quote.
  const auto album = [&](const std::string& name, const std::string& path, const std::string& excluded) {
    return insert(fmt::format("INSERT INTO albums (name, path, excluded_folders) VALUES ({}, {}, '{}')", q(name),
                              q(path), excluded));
  };
  const auto folder = [&](std::int64_t album_id, const std::string& path, std::int64_t modified, int hidden = 0) {
    // The folder's name is its last path segment: "/lib/Photos/2024/trip" gives "trip".
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::int64_t id = insert(fmt::format(
        "INSERT INTO afolders (album_id, name, path, modified_at, is_excluded_from_search) VALUES ({}, {}, {}, {}, {})",
        album_id, q(name), q(path), modified, hidden));
    folders_[path] = id;
    return id;
  };
  const std::int64_t photos = album("Photos", "/lib/Photos", R"(["Private"])");
  const std::int64_t twin = album("photos", "/lib/photos", "[]");
  const std::int64_t sibling = album("Photos2", "/lib/Photos2", "[]");
  // The modification values 400, 100, 300 and 200 deliberately differ from id order, so the two
  // sort orders can be told apart.
  const std::int64_t root = folder(photos, "/lib/Photos", 400);
  const std::int64_t y2024 = folder(photos, "/lib/Photos/2024", 100);
  const std::int64_t trip = folder(photos, "/lib/Photos/2024/trip", 300);
  const std::int64_t priv = folder(photos, "/lib/Photos/Private", 0);
  const std::int64_t hidden = folder(photos, "/lib/Photos/hidden", 0, 1);
  // Both % and _ are LIKE wildcards, so this path matches too much wherever it is used as an
  // unescaped pattern.
  const std::int64_t sale = folder(photos, "/lib/Photos/50%_off", 200);
  const std::int64_t twin_root = folder(twin, "/lib/photos", 0);
  const std::int64_t sibling_root = folder(sibling, "/lib/Photos2", 0);

  add_file({.name = "a.jpg",
            .folder = root,
            .taken = local_time(2024, 3, 1, 10),
            .created = local_time(2024, 5, 1),
            .modified = local_time(2024, 6, 1),
            .size = 100,
            .width = 4000,
            .height = 3000,
            .rating = 5,
            .flag = 1,
            .favorite = true,
            .make = "Canon",
            .model = "EOS R5",
            .lens_make = "Canon",
            .lens_model = "RF 24-70",
            .cc = "DE",
            .admin1 = "Berlin",
            .place = "Berlin",
            .lat = 52.5,
            .lon = 13.4});
  add_file({.name = "x-y.jpg",
            .folder = root,
            .taken = local_time(2024, 3, 2, 8),
            .created = local_time(2024, 5, 2),
            .modified = local_time(2024, 6, 2),
            .size = 150,
            .width = 800,
            .height = 600,
            .cc = "US",
            .lat = 10.0,
            .lon = 179.5,
            .comments = "sunset over the dateline"});
  // Shares its local day and model with a.jpg, but the make differs in case, "canon" against
  // "Canon".
  add_file({.name = "b.jpg",
            .folder = y2024,
            .taken = local_time(2024, 3, 1, 18),
            .created = local_time(2024, 5, 3),
            .modified = local_time(2024, 6, 3),
            .size = 200,
            .width = 3000,
            .height = 4000,
            .rating = 3,
            .flag = 2,
            .make = "canon",
            .model = "EOS R5",
            .cc = "DE",
            .admin1 = "Bavaria",
            .place = "Munich",
            .lat = 48.1,
            .lon = 11.6});
  add_file({.name = "c.mp4",
            .folder = trip,
            .type = 2,
            .taken = local_time(2023, 7, 15, 9),
            .created = local_time(2024, 5, 4),
            .modified = local_time(2024, 6, 4),
            .size = 1000,
            .width = 1920,
            .height = 1080,
            .duration = 30});
  add_file({.name = "d.CR3",
            .folder = trip,
            .type = 3,
            .taken = local_time(2023, 7, 15, 12),
            .created = local_time(2024, 5, 5),
            .modified = local_time(2024, 6, 5),
            .size = 5000,
            .width = 6000,
            .height = 4000,
            .rating = 4,
            .make = "Sony",
            .model = "A7",
            .lens_make = "SONY",
            .lens_model = "FE 50",
            .cc = "AU",
            .admin1 = "NSW",
            .place = "Sydney",
            .lat = -33.9,
            .lon = 151.2});
  const std::int64_t e = add_file({.name = "e.heic",
                                   .folder = trip,
                                   .taken = local_time(2023, 7, 16, 9),
                                   .created = local_time(2024, 5, 6),
                                   .modified = local_time(2024, 6, 6),
                                   .size = 300,
                                   .width = 3024,
                                   .height = 3024});
  // Has the same taken time as e.heic, so ordering by that time alone leaves a tie. Its created
  // and modified times stay NULL.
  const std::int64_t f = add_file(
      {.name = "f.mov", .folder = trip, .type = 2, .taken = local_time(2023, 7, 16, 9), .size = 700, .duration = 3});
  // Runs after both inserts because it needs both ids.
  exec(fmt::format("UPDATE afiles SET media_subtype = 'live_photo', live_photo_video_id = {} WHERE id = {}", f, e));
  // This file and h.jpg share a.jpg's day and rating, so a query that lost an exclusion would show
  // them in its results.
  add_file({.name = "g.jpg", .folder = priv, .taken = local_time(2024, 3, 1, 11), .rating = 5});
  add_file({.name = "h.jpg", .folder = hidden, .taken = local_time(2024, 3, 1, 12), .rating = 5});
  add_file({.name = "50%_off sale.png",
            .folder = sale,
            .taken = local_time(2024, 3, 2, 20),
            .created = local_time(2024, 5, 7),
            .modified = local_time(2024, 6, 7),
            .size = 50,
            .width = 1000,
            .height = 1000});
  add_file({.name = "i.jpg", .folder = twin_root, .size = 10});
  // Midnight on 1 January 2023 in Berlin is 23:00 UTC on 31 December 2022, so the created year
  // depends on using local time.
  add_file({.name = "j.jpg",
            .folder = sibling_root,
            .taken = local_time(2022, 12, 31, 23, 30),
            .created = local_time(2023, 1, 1),
            .size = 20,
            .make = "Canon"});

  // Tags: Travel > Europe, and Food.
  exec("INSERT INTO atags (id, name, parent_id) VALUES (1, 'Travel', NULL), (2, 'Europe', 1), (3, 'Food', NULL)");
  // a.jpg carries only the child tag Europe and d.CR3 only its parent Travel, so a search for
  // Travel finds both only if it includes descendants.
  exec(fmt::format("INSERT INTO afile_tags (file_id, tag_id) VALUES ({}, 2), ({}, 1), ({}, 3)", id("a.jpg"),
                   id("d.CR3"), id("b.jpg")));
  // Person 1 twice on a.jpg and once on b.jpg; person 2 on d.CR3.
  exec("INSERT INTO persons (id, name) VALUES (1, 'Ann'), (2, 'Bo')");
  exec(fmt::format("INSERT INTO faces (file_id, person_id) VALUES ({0}, 1), ({0}, 1), ({1}, 1), ({2}, 2)", id("a.jpg"),
                   id("b.jpg"), id("d.CR3")));
  exec(fmt::format(
      "INSERT INTO acollections (id, name, sort_order, created_at, updated_at) VALUES (1, 'Best', 0, 0, 0);"
      "INSERT INTO acollections_files (collection_id, file_id, added_at) VALUES (1, {}, 0), (1, {}, 0), (1, {}, 0)",
      id("a.jpg"), id("c.mp4"), id("50%_off sale.png")));
}

// An id that was not recorded comes back as text such as "#42" instead of throwing, so a failed
// comparison still shows which row appeared.
std::string FixtureLibrary::name_of(std::int64_t id) const {
  for (const auto& [name, i] : ids_)
    if (i == id) return name;
  return fmt::format("#{}", id);
}

// Keeps the order and any duplicates of the ids, so tests can compare sorting as well as
// membership.
std::vector<std::string> FixtureLibrary::names(const std::vector<std::int64_t>& ids) const {
  std::vector<std::string> out;
  for (std::int64_t i : ids) out.push_back(name_of(i));
  return out;
}

std::string query_plan(const sqlite::Connection& c, const std::string& sql, const std::vector<sqlite::Value>& params) {
  auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!st) return st.error();
  (void)st->bind_values(params);
  std::string plan;
  while (true) {
    auto more = st->step();
    // An error ends the loop just as the last row does, leaving the lines gathered so far.
    if (!more || !*more) break;
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail. Its text is copied at once because
    // SQLite's pointer does not survive the next step.
    plan += reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 3));
    plan += '\n';
  }
  return plan;
}

}  // namespace vyx::db::test

// The facet commands through the test transport, each on a small library of its own: capture
// days, cameras, lenses and places of the visible files with their sorts, the map cells of a
// view, and the argument and failure answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "fixture.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db::test {
namespace {

// One album "/lib/Main" with its root folder and two folders whose files never count: "Private"
// (excluded by the album) and "hidden" (excluded from search).
class FacetLibrary : public EmptyLibrary {
 public:
  // The album row goes in first because the folder rows carry its id. The two exclusions take
  // different routes: "Private" is only named in the album's JSON list and its own folder flag
  // stays 0, while "hidden" has the flag set to 1 and is absent from that list. A query that
  // honours just one of the two still lets files of the other through.
  FacetLibrary() {
    const std::int64_t album =
        insert(R"(INSERT INTO albums (name, path, excluded_folders) VALUES ('Main', '/lib/Main', '["Private"]'))");
    root = folder(album, "/lib/Main", 0);
    priv = folder(album, "/lib/Main/Private", 0);
    hidden = folder(album, "/lib/Main/hidden", 1);
  }

  // A file in the root folder unless its FileSpec names another.
  std::int64_t add(FileSpec f) {
    // Folder 0 stands for "not given"; SQLite numbers rows from 1, so it cannot clash with a
    // folder inserted here.
    if (f.folder == 0) f.folder = root;
    return insert_file(*this, f);
  }
  // n files alike but for their names ("name-1" …).
  void add_times(int n, const FileSpec& f) {
    // Each round starts from the untouched spec, so the suffixes do not pile up: n = 3 with the
    // name "z6" gives "z6-1", "z6-2" and "z6-3".
    for (int i = 1; i <= n; ++i) {
      FileSpec copy = f;
      copy.name = fmt::format("{}-{}", f.name, i);
      add(copy);
    }
  }
  // `still` names `video` as its companion.
  void pair(std::int64_t still, std::int64_t video) {
    // Only the still's row changes. The video's row holds no link back, so whether a video is a
    // companion can only be found out by looking for a still that names it.
    exec(fmt::format("UPDATE afiles SET media_subtype = 'live_photo', live_photo_video_id = {} WHERE id = {}", video,
                     still));
  }

  // Row ids, filled by the constructor; the tests pass priv and hidden in a FileSpec to place a
  // file out of sight.
  std::int64_t root = 0, priv = 0, hidden = 0;

 private:
  std::int64_t folder(std::int64_t album, const std::string& path, int excluded_from_search) {
    // The folder's name is what follows the last slash of its path: "/lib/Main/Private" gives
    // "Private", the very text the album's exclusion list holds.
    return insert(fmt::format(
        "INSERT INTO afolders (album_id, name, path, is_excluded_from_search) VALUES ({}, '{}', '{}', {})", album,
        path.substr(path.rfind('/') + 1), path, excluded_from_search));
  }
};

// GoogleTest builds a new fixture object for each test, so no files carry over from one test to
// the next. The library is declared before the transport and is therefore built first and
// destroyed last.
class FacetCommands : public ::testing::Test {
 protected:
  // Connections are dropped on both sides of a test so that a command does not read through one
  // opened on another test's database. TearDown runs before the members are destroyed, so the
  // library still exists at that point.
  void SetUp() override { clear_pooled_connections(); }
  void TearDown() override { clear_pooled_connections(); }

  // The answer as sent, so that key order shows.
  std::string text(const std::string& command, json::Value args) {
    // EXPECT records a failure but does not stop, so the answer's text is returned even when the
    // command failed, and the message shows which command it was.
    cmds::Answer a = transport.call(command, std::move(args));
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    return a.json;
  }
  // Compares by value: the text is parsed, so a test that cares about the exact characters has to
  // use text() instead.
  json::Value ok(const std::string& command, json::Value args) {
    return json::parse_value(text(command, std::move(args)));
  }
  // An unexpected success is recorded and gives an empty string, so the caller's comparison with a
  // message fails as well.
  std::string error(const std::string& command, json::Value args) {
    cmds::Answer a = transport.call(command, std::move(args));
    EXPECT_FALSE(a.ok) << command << " answered " << a.json;
    return a.ok ? std::string() : a.error();
  }
  // Writes the query parameters out and parses them again, which gives the JSON the command
  // receives the same field names as the program's own writer uses.
  static json::Value params(const QueryParams& p) { return json::parse_value(json::dump_value(json::write(p))); }

  FacetLibrary lib;
  cmds::TestTransport transport;
};

using Pairs = std::vector<std::pair<std::string, std::int64_t>>;

// The parallel name and count arrays of an entry.
std::pair<json::Value, json::Value> names_and_counts(const Pairs& pairs) {
  // Both arrays are filled in one loop, so index i of the names belongs to index i of the counts.
  json::Value names = json::Value::array(), counts = json::Value::array();
  for (const auto& [name, count] : pairs) {
    names.push_back(name);
    counts.push_back(count);
  }
  return {names, counts};
}

// A camera or lens entry as the interface reads it.
json::Value make_entry(const std::string& make, const Pairs& models) {
  // The make has to be given in capitals, as the commands answer it; the models keep their stored
  // spelling and their order matters in the comparison.
  auto [names, counts] = names_and_counts(models);
  return {{"make", make}, {"models", names}, {"counts", counts}};
}

// An empty cc is how the answer shows a place without a country.
json::Value place_entry(const std::string& cc, const std::string& admin1, const Pairs& places) {
  auto [names, counts] = names_and_counts(places);
  return {{"cc", cc}, {"admin1", admin1}, {"names", names}, {"counts", counts}};
}

// Each day becomes a two-element array, as in ["2024-03-01", 2]. Arrays compare position by
// position, so the order of the list is tested along with the counts.
json::Value days(const Pairs& list) {
  json::Value out = json::Value::array();
  for (const auto& [day, count] : list) out.push_back(json::Value::array({day, count}));
  return out;
}

// Half the sort value picks the column (0 capture, 1 creation, 2 modification, anything else
// capture) and an odd value puts the newest day first. The files are dated so that the three
// columns give three different lists.
TEST_F(FacetCommands, TakenDaysFollowTheSortsDateColumnAndDirection) {
  // Files a and b share a capture day but not a creation day, while b and c share a creation day
  // but not a capture day. A command reading the wrong column therefore gives other counts.
  lib.add({.name = "a",
           .taken = local_time(2024, 3, 1, 10),
           .created = local_time(2024, 5, 2),
           .modified = local_time(2024, 6, 1)});
  lib.add({.name = "b",
           .taken = local_time(2024, 3, 1, 18),
           .created = local_time(2024, 5, 1),
           .modified = local_time(2024, 6, 1, 23)});
  lib.add({.name = "c",
           .taken = local_time(2024, 3, 5, 9),
           .created = local_time(2024, 5, 1, 12),
           .modified = local_time(2024, 6, 3)});
  // Undated by their capture time; dated by the others.
  lib.add({.name = "zero", .taken = 0, .created = local_time(2024, 5, 3), .modified = local_time(2024, 6, 3)});
  // Has no date at all and so appears in none of the three lists.
  lib.add({.name = "null"});
  // 86400 is the first moment kept (1970-01-02 01:00 in Berlin); one second less is left out.
  lib.add({.name = "epoch", .taken = 86399, .created = 86400, .modified = 86399});
  // These files fall on days that are already in the lists. If they leaked in, no new day would
  // appear, but the count of 2024-03-01 would rise from 2 to 4.
  for (std::int64_t folder : {lib.priv, lib.hidden})
    lib.add({.name = "unseen",
             .folder = folder,
             .taken = local_time(2024, 3, 1, 12),
             .created = local_time(2024, 5, 1),
             .modified = local_time(2024, 6, 1)});

  // Capture days come from a, b and c only: "zero" has 0 and "epoch" has 86399, both below the
  // limit. The creation list does hold 1970-01-02, because "epoch" was created at exactly 86400.
  const Pairs taken{{"2024-03-01", 2}, {"2024-03-05", 1}};
  const Pairs created{{"1970-01-02", 1}, {"2024-05-01", 2}, {"2024-05-02", 1}, {"2024-05-03", 1}};
  const Pairs modified{{"2024-06-01", 2}, {"2024-06-03", 2}};
  // Takes its list by value, so the ascending original stays usable for the other cases. The pairs
  // move as a whole and each count stays with its day.
  const auto reversed = [](Pairs p) {
    std::ranges::reverse(p);
    return p;
  };
  // The negative values pin down C++ arithmetic: -1 / 2 is 0, the capture time, and -1 % 2 is -1,
  // not 1. A check for a remainder equal to 1 would take -1 for even and answer oldest first.
  const std::vector<std::pair<std::int64_t, Pairs>> cases{
      {0, taken},
      {1, reversed(taken)},
      {2, created},
      {3, reversed(created)},
      {4, modified},
      {5, reversed(modified)},
      {7, reversed(taken)},  // 7 / 2 is 3: the capture time; odd: newest first
      {9, reversed(taken)},  // 9 / 2 is 4: still the capture time
      {10, taken},
      {-1, reversed(taken)},
      {-4, taken},  // -4 / 2 is -2
  };
  for (const auto& [sort, expected] : cases)
    EXPECT_EQ(ok("get_taken_dates", {{"sort", sort}}), days(expected)) << "sort " << sort;
}

// The days are counted in the program from cached offsets; they must be the texts SQLite's own
// strftime(…, 'localtime') groups, also at the clock changes, around midnight, for moments the
// program leaves to SQLite (after 2038, fractions, numeric text) and for files in no time order.
TEST_F(FacetCommands, TakenDaysAreTheDaysSqlitesLocalTimeGives) {
  // Written as SQL literals, since they differ in type: integers, a fraction and quoted text.
  // 01:59 and 03:00 on 31 March are one minute apart in Berlin, where the clock skips an hour, and
  // 02:30 on 27 October happens twice. The pair around 1 January 2019 differs by one second and
  // falls on two days. 2147483647 is the largest signed 32-bit second count, reached in January
  // 2038.
  const std::vector<std::string> moments{
      std::to_string(local_time(2024, 3, 31, 1, 59)), std::to_string(local_time(2024, 3, 31, 3, 0)),
      std::to_string(local_time(2024, 3, 30, 23, 59)), std::to_string(local_time(2024, 10, 27, 2, 30)),
      std::to_string(local_time(2024, 10, 26, 23, 30)), std::to_string(local_time(2024, 10, 27, 0, 0)),
      std::to_string(local_time(2019, 1, 1, 0, 0)), std::to_string(local_time(2019, 1, 1, 0, 0) - 1),
      std::to_string(local_time(2024, 3, 31, 1, 59)), "2147483647", "4102444800", "1700000000.75",
      "'1700000000'", "'not a time'", std::to_string(local_time(2024, 3, 1, 10))};
  // The row is created without a date and then updated by name, which puts the literal into the
  // column exactly as written, quoted text included.
  for (std::size_t i = 0; i < moments.size(); ++i) {
    lib.add({.name = fmt::format("m{}", i)});
    lib.exec(fmt::format("UPDATE afiles SET taken_date = {} WHERE name = 'm{}'", moments[i], i));
  }
  // Two days' runs broken up by other days.
  for (int i = 0; i < 6; ++i) lib.add({.name = fmt::format("r{}", i), .taken = local_time(2024, 5, 1 + i % 2, 12)});

  // The expected days come from SQLite itself over a read-only connection of the test's own, not
  // from a list written by hand.
  auto conn = sqlite::Connection::open(lib.db_path(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  // The check on d is needed for 'not a time': SQLite orders text above numbers, so that row
  // passes the 86400 limit, and strftime then gives NULL for it. Sorting by the text is sorting by
  // time because year, month and day have fixed widths.
  auto st = conn->prepare(
      "SELECT strftime('%Y-%m-%d', taken_date, 'unixepoch', 'localtime') AS d, COUNT(1) FROM afiles "
      "WHERE taken_date IS NOT NULL AND taken_date >= 86400 AND d IS NOT NULL GROUP BY d ORDER BY d");
  ASSERT_TRUE(st);
  Pairs expected;
  while (*st->step())
    expected.emplace_back(*st->row().get<std::string>(0), *st->row().get<std::int64_t>(1));
  // Keeps the comparison from passing on a nearly empty list. In Berlin time the moments above
  // cover twelve different days.
  ASSERT_GE(expected.size(), 10u);
  EXPECT_EQ(ok("get_taken_dates", {{"sort", 0}}), days(expected));
  // A day occurs once in the list, so the reversed list is the full answer for newest first and no
  // second query is needed.
  std::ranges::reverse(expected);
  EXPECT_EQ(ok("get_taken_dates", {{"sort", 1}}), days(expected));
}

// Sort 0 is A to Z, 1 is Z to A, 2 the smallest total first and 3 the largest first; the same rule
// orders the models inside a make. Makes are merged and answered in capitals, models are compared
// exactly.
TEST_F(FacetCommands, CamerasMergeMakesByAsciiCaseAndSortByNameOrTotal) {
  // Three spellings of one make end up in a single CANON entry of three files. Two of them share
  // the model "EOS R5", which counts 2.
  lib.add({.name = "r5", .make = "Canon", .model = "EOS R5"});
  lib.add({.name = "r5b", .make = "canon", .model = "EOS R5"});
  lib.add({.name = "r5c", .make = "CANON", .model = "Eos R5"});  // another spelling: another model
  // Gives Nikon a total of 3, the same as Canon, so that the sorts by total have a tie to settle.
  lib.add_times(3, {.name = "z6", .make = "Nikon", .model = "Z6"});
  // The total has to be summed over both spellings: "Apple" brings 4 + 1 files and "apple" 4,
  // which makes 9. Unmerged, neither part would stand where 9 does.
  lib.add_times(4, {.name = "i15", .make = "Apple", .model = "iPhone 15"});
  lib.add_times(4, {.name = "i12", .make = "apple", .model = "iPhone 12"});
  lib.add({.name = "pad", .make = "Apple", .model = "iPad"});
  lib.add_times(10, {.name = "zx", .make = "Zeiss", .model = "ZX1"});
  // Half a camera, or out of sight: left out.
  lib.add({.name = "nomodel", .make = "Leica"});
  // A model without a make; together with the file before it, this covers both halves missing.
  lib.add({.name = "nomake", .model = "M11"});
  // The two unseen files have makes used nowhere else, so a leak shows as an additional entry.
  lib.add({.name = "private", .folder = lib.priv, .make = "Pentax", .model = "K1"});
  lib.add({.name = "hidden", .folder = lib.hidden, .make = "Fuji", .model = "X100"});

  // Names sort by their bytes: "iPad" precedes "iPhone 12" because a comes before h, and "EOS R5"
  // precedes "Eos R5" because capital O comes before small o.
  const json::Value apple_az = make_entry("APPLE", {{"iPad", 1}, {"iPhone 12", 4}, {"iPhone 15", 4}});
  const json::Value canon_az = make_entry("CANON", {{"EOS R5", 2}, {"Eos R5", 1}});
  const json::Value nikon = make_entry("NIKON", {{"Z6", 3}});
  const json::Value zeiss = make_entry("ZEISS", {{"ZX1", 10}});
  const json::Value by_name = json::Value::array({apple_az, canon_az, nikon, zeiss});
  // In case 3 the ties still run forwards: iPhone 12 before iPhone 15 with 4 files each, and CANON
  // before NIKON with 3 each. Unlike the capture days, values outside 0 to 3 fall back to A to Z
  // even when odd, as 7 and -3 show.
  const std::vector<std::pair<std::int64_t, json::Value>> cases{
      {0, by_name},
      {1,
       json::Value::array({zeiss, nikon, make_entry("CANON", {{"Eos R5", 1}, {"EOS R5", 2}}),
                           make_entry("APPLE", {{"iPhone 15", 4}, {"iPhone 12", 4}, {"iPad", 1}})})},
      // Totals 3, 3, 9, 10: equal totals and equal counts fall back to A to Z.
      {2, json::Value::array({make_entry("CANON", {{"Eos R5", 1}, {"EOS R5", 2}}), nikon, apple_az, zeiss})},
      {3, json::Value::array({zeiss, make_entry("APPLE", {{"iPhone 12", 4}, {"iPhone 15", 4}, {"iPad", 1}}), canon_az,
                              nikon})},
      {4, by_name},
      {7, by_name},
      {-3, by_name},
  };
  for (const auto& [sort, expected] : cases)
    EXPECT_EQ(ok("get_camera_info", {{"sort", sort}}), expected) << "sort " << sort;
}

// Sorts 0 and 1 order the entries by region name, 2 and 3 by their number of files with the region
// name settling ties. Places inside an entry follow the same sort.
TEST_F(FacetCommands, PlacesGroupByCountryAndRegionAndSortByRegion) {
  lib.add_times(2, {.name = "berlin", .cc = "DE", .admin1 = "Berlin", .place = "Berlin"});
  lib.add({.name = "spandau", .cc = "DE", .admin1 = "Berlin", .place = "Spandau"});
  lib.add({.name = "munich", .cc = "DE", .admin1 = "Bavaria", .place = "Munich"});
  // Georgia is a region in two countries. Grouping by region alone would merge Atlanta and Tbilisi
  // into one entry of 3 files.
  lib.add({.name = "atlanta", .cc = "US", .admin1 = "Georgia", .place = "Atlanta"});
  lib.add_times(2, {.name = "tbilisi", .cc = "GE", .admin1 = "Georgia", .place = "Tbilisi"});
  // No country stored, once as NULL and once as "": one entry and one place with both files.
  lib.add({.name = "spot", .admin1 = "Nowhere", .place = "Spot"});
  // The id is kept because the next statement turns this file's missing country into an empty
  // string.
  const std::int64_t blank = lib.add({.name = "spot2", .admin1 = "Nowhere", .place = "Spot"});
  lib.exec(fmt::format("UPDATE afiles SET geo_cc = '' WHERE id = {}", blank));
  // Without a region or a place name: left out.
  lib.add({.name = "lost", .cc = "DE", .place = "Lost"});
  lib.add({.name = "vague", .cc = "DE", .admin1 = "Berlin"});
  // Shares the place Berlin with two visible files, so a leak would raise that count from 2 to 3.
  lib.add({.name = "private", .folder = lib.priv, .cc = "DE", .admin1 = "Berlin", .place = "Berlin"});

  const json::Value bavaria = place_entry("DE", "Bavaria", {{"Munich", 1}});
  const json::Value berlin_az = place_entry("DE", "Berlin", {{"Berlin", 2}, {"Spandau", 1}});
  // Serves two sorts: Spandau before Berlin is both Z to A and smallest count first (1, then 2).
  // In the same way berlin_az fits A to Z and largest count first.
  const json::Value berlin_za = place_entry("DE", "Berlin", {{"Spandau", 1}, {"Berlin", 2}});
  const json::Value georgia_ge = place_entry("GE", "Georgia", {{"Tbilisi", 2}});
  const json::Value georgia_us = place_entry("US", "Georgia", {{"Atlanta", 1}});
  const json::Value nowhere = place_entry("", "Nowhere", {{"Spot", 2}});
  // Two regions of one name keep the order of their country codes whatever the direction.
  const std::vector<std::pair<std::int64_t, json::Value>> cases{
      {0, json::Value::array({bavaria, berlin_az, georgia_ge, georgia_us, nowhere})},
      {1, json::Value::array({nowhere, georgia_ge, georgia_us, berlin_za, bavaria})},
      {2, json::Value::array({bavaria, georgia_us, georgia_ge, nowhere, berlin_za})},
      {3, json::Value::array({berlin_az, georgia_ge, nowhere, bavaria, georgia_us})},
      {6, json::Value::array({bavaria, berlin_az, georgia_ge, georgia_us, nowhere})},
  };
  // With sort 2 the totals run 1, 1, 2, 2, 3. Georgia in the US comes before Georgia in GE there
  // because of its smaller total, not because of the country code.
  for (const auto& [sort, expected] : cases)
    EXPECT_EQ(ok("get_location_info", {{"sort", sort}}), expected) << "sort " << sort;
}

TEST_F(FacetCommands, ALivePhotoVideoCountsInNoFacetAndRecordsKeepTheirKeyOrder) {
  // The only file expected in the cameras, lenses, places and map. Its lens make is stored in
  // small letters and must still be answered as "APPLE".
  const std::int64_t still = lib.add({.name = "still.heic",
                                      .taken = local_time(2024, 4, 1, 10),
                                      .make = "Apple",
                                      .model = "iPhone",
                                      .lens_make = "apple",
                                      .lens_model = "back camera",
                                      .cc = "FR",
                                      .admin1 = "Ile-de-France",
                                      .place = "Paris",
                                      .lat = 48.8566,
                                      .lon = 2.3522});
  // The video has metadata of its own, all of it different.
  const std::int64_t video = lib.add({.name = "still.mov",
                                      .type = 2,
                                      .taken = local_time(2024, 4, 2, 10),
                                      .make = "Apple",
                                      .model = "iPhone video",
                                      .lens_make = "Apple",
                                      .lens_model = "video lens",
                                      .cc = "FR",
                                      .admin1 = "Normandy",
                                      .place = "Rouen",
                                      .lat = 49.44,
                                      .lon = 1.1});
  // From here on the still names the video, so 2024-04-02, "video lens" and Rouen must vanish from
  // the answers.
  lib.pair(still, video);
  // A video whose still is out of sight keeps its capture day but still carries no camera.
  const std::int64_t unseen_still = lib.add({.name = "unseen.heic", .folder = lib.priv});
  // Its make and model are complete, so the camera list leaves it out for what it is and not for
  // lack of data.
  const std::int64_t orphan =
      lib.add({.name = "orphan.mov", .type = 2, .taken = local_time(2024, 4, 3, 10), .make = "GoPro", .model = "Hero"});
  lib.pair(unseen_still, orphan);

  // The answers are compared as raw text because a comparison of parsed values need not notice a
  // changed key order.
  EXPECT_EQ(text("get_taken_dates", {{"sort", 0}}), R"([["2024-04-01",1],["2024-04-03",1]])");
  EXPECT_EQ(text("get_camera_info", {{"sort", 0}}), R"([{"make":"APPLE","models":["iPhone"],"counts":[1]}])");
  EXPECT_EQ(text("get_lens_info", {{"sort", 0}}), R"([{"make":"APPLE","models":["back camera"],"counts":[1]}])");
  EXPECT_EQ(text("get_location_info", {{"sort", 0}}),
            R"([{"cc":"FR","admin1":"Ile-de-France","names":["Paris"],"counts":[1]}])");
  // Doubled braces stand for literal ones in fmt, and the single pair takes the still's id. The
  // cell has one file, so its position is that file's own.
  EXPECT_EQ(text("get_gps_map_points", {{"params", params(all_files())}}),
            fmt::format(R"([{{"rank":1,"lat":48.8566,"lon":2.3522,"count":1,"file_id":{}}}])", still));
}

// Ten files within one 0.01-degree cell and one far away, in taken-date order.
class MapCells : public FacetCommands {
 protected:
  // The base SetUp runs first so that the connections are cleared before this class adds its
  // files.
  void SetUp() override {
    FacetCommands::SetUp();
    // Inserted first and dated earliest, so it leads both by id and by capture time.
    far = lib.add({.name = "far", .taken = local_time(2020, 1, 1), .lat = 10.0, .lon = 20.0});
    // Ids rise with i while dates fall: spot0 is from 10 January and spot9 from 1 January.
    // Latitudes run from 48.131 to 48.1346 and longitudes from 11.571 to 11.5728, which keeps the
    // ten inside one 0.01-degree cell.
    for (int i = 0; i < 10; ++i)
      spot.push_back(lib.add({.name = fmt::format("spot{}", i),
                              .taken = local_time(2021, 1, 10 - i),
                              .lat = 48.131 + i * 0.0004,
                              .lon = 11.571 + i * 0.0002}));
    // Lies on the same spot and is older than the rest. If it counted, the cell would hold 11
    // files and this one would lead the oldest-first view.
    lib.add({.name = "private", .folder = lib.priv, .taken = local_time(2019, 1, 1), .lat = 48.131, .lon = 11.571});
  }
  // Looks a cell up by its count, so the tests do not depend on the order of the cells. This works
  // as long as the counts differ, here 10 and 1.
  json::Value cell_of(const json::Value& cells, std::int64_t count) {
    for (const auto& c : cells)
      if (c.at("count") == count) return c;
    ADD_FAILURE() << "no cell of " << count << " files in " << cells.dump();
    return json::Value::object();
  }

  std::int64_t far = 0;
  // spot[i] is the id of the file named "spot" followed by i.
  std::vector<std::int64_t> spot;
};

// A cell's rank is the position of its first file in the sorted view, counted from 1, and its
// file_id names that file.
TEST_F(MapCells, TenFilesAtOneSpotAreOneCellRankedByTheBestPlacedFile) {
  QueryParams p = all_files();
  p.sort_type = 0;  // taken date, oldest first: far, then spot9 … spot0
  p.sort_order = 0;
  json::Value cells = ok("get_gps_map_points", {{"params", params(p)}});
  ASSERT_EQ(cells.size(), 2u) << cells.dump();
  json::Value cell = cell_of(cells, 10);
  // The far file holds position 1, so the first file of the spot, spot9, is second.
  EXPECT_EQ(cell.at("rank"), 2);
  EXPECT_EQ(cell.at("file_id"), spot[9]);
  // The position is the mean of the ten files. The mean of 0 to 9 is 4.5, so the latitude is
  // 48.131 + 4.5 * 0.0004 = 48.1328 and the longitude 11.571 + 4.5 * 0.0002 = 11.5719; the
  // tolerance absorbs rounding.
  EXPECT_NEAR(cell.at("lat").get<double>(), 48.1328, 1e-9);
  EXPECT_NEAR(cell.at("lon").get<double>(), 11.5719, 1e-9);
  EXPECT_EQ(cell_of(cells, 1).at("file_id"), far);

  p.sort_order = 1;  // newest first: spot0 leads
  cells = ok("get_gps_map_points", {{"params", params(p)}});
  cell = cell_of(cells, 10);
  EXPECT_EQ(cell.at("rank"), 1);
  EXPECT_EQ(cell.at("file_id"), spot[0]);
  // All ten files of the spot now come before the far one, which leaves it position 11.
  EXPECT_EQ(cell_of(cells, 1).at("rank"), 11);
}

TEST_F(MapCells, APersonFilterCountsAFileWithTwoFacesOnce) {
  lib.exec("INSERT INTO persons (id, name) VALUES (1, 'Ann'), (2, 'Bo')");
  // Ann has two faces in spot[3] and one in spot[5]; Bo's face in spot[6] must not match.
  lib.exec(fmt::format("INSERT INTO faces (file_id, person_id) VALUES ({0}, 1), ({0}, 1), ({1}, 1), ({2}, 2)", spot[3],
                       spot[5], spot[6]));
  QueryParams p = all_files();
  p.person_id = 1;
  const json::Value cells = ok("get_gps_map_points", {{"params", params(p)}});
  ASSERT_EQ(cells.size(), 1u) << cells.dump();
  // Ann's faces make three rows for two files. Counting rows would give 3 here.
  EXPECT_EQ(cells[0].at("count"), 2);
  EXPECT_EQ(cells[0].at("rank"), 1);
  EXPECT_EQ(cells[0].at("file_id"), spot[3]);  // by id, the view's order here
}

TEST_F(FacetCommands, BadArgumentsAnswerTheArgumentError) {
  // Covers text, a missing key, a fraction, null and an incomplete object. The fraction is
  // refused, not rounded, and a missing key is worded differently from a null one.
  const std::vector<std::tuple<std::string, json::Value, std::string>> cases{
      {"get_taken_dates", {{"sort", "x"}},
       R"(invalid args `sort` for command `get_taken_dates`: invalid type: string "x", expected i64)"},
      {"get_camera_info", json::Value::object(),
       "invalid args `sort` for command `get_camera_info`: command get_camera_info missing required key sort"},
      {"get_lens_info", {{"sort", 1.5}},
       "invalid args `sort` for command `get_lens_info`: invalid type: floating point `1.5`, expected i64"},
      {"get_location_info", {{"sort", nullptr}},
       "invalid args `sort` for command `get_location_info`: invalid type: null, expected i64"},
      {"get_gps_map_points", {{"params", {{"sortType", 0}}}},
       "invalid args `params` for command `get_gps_map_points`: missing field `searchFileName`"},
  };
  for (const auto& [command, args, message] : cases) EXPECT_EQ(error(command, args), message) << command;
}

TEST_F(FacetCommands, AnEmptyLibraryAnswersEmptyListsAndARefusedConnectionTheCommandsText) {
  // The last element is the command's own error text, whose {} takes the reason; it is used only
  // in the second half of the test.
  const std::vector<std::tuple<std::string, json::Value, std::string>> cases{
      {"get_taken_dates", {{"sort", 0}}, "Error while getting taken dates: {}"},
      {"get_camera_info", {{"sort", 0}}, "Error while getting camera info: {}"},
      {"get_lens_info", {{"sort", 0}}, "Error while getting lens info: {}"},
      {"get_location_info", {{"sort", 0}}, "Error while getting location info: {}"},
      {"get_gps_map_points", {{"params", params(all_files())}}, "Error while getting GPS map points: {}"},
  };
  // The library does have an album and folders here, but no files.
  for (const auto& [command, args, wrapper] : cases) EXPECT_EQ(text(command, args), "[]") << command;

  // While the migration runs, the commands are refused a connection. The checks below use EXPECT
  // so that a mismatch does not leave the test before the migration is ended again.
  ASSERT_TRUE(begin_db_storage_migration());
  for (const auto& [command, args, wrapper] : cases)
    EXPECT_EQ(error(command, args), fmt::format(fmt::runtime(wrapper), kMigrationInProgress)) << command;
  // Has to be reached, or the refusal would carry on into the tests that run later in this
  // process.
  end_db_storage_migration();
}

}  // namespace
}  // namespace vyx::db::test

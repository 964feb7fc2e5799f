// The XMP import on a library with real files and sidecars and fake neighbours.
#include <gtest/gtest.h>

#include "held_write.hpp"
#include "metadata/files/sidecars.hpp"
#include "metadata/files/xmp_import.hpp"
#include "platform/cloud.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_env.hpp"  // tests/t_sqlite

namespace vyx::xmp_import {
namespace {

namespace fs = std::filesystem;

// Runs import_xmp_metadata on one library row, backed by a fresh database, a temporary directory
// and stubbed neighbours, and reads the outcome back with SQL. A test wraps attributes and
// elements with sidecar(), writes them as IMG_1.xmp beside IMG_1.jpg, calls run() and then checks
// columns through value() or fingerprint(). Several tests import the same row more than once, so
// each step builds on the values, fingerprint and dirty bits left by the step before. Deleting
// from axmp_imports is how a test makes the next run start without that memory.
std::string sidecar(const std::string& attrs, const std::string& body = "") {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" "
         "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:vyx=\"http://vorenta.com/vorenta/vyx/ns/1.0/\" " +
         attrs + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever create_db prints is captured and dropped to keep it out of the test output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(db::create_db());
    testing::internal::GetCapturedStdout();
    c_ = env_.raw();
    // The folder path and file name in these rows add up to media(), so the row and the file on
    // disk describe the same picture. All ids are 1, which run() and the queries rely on.
    auto made = c_.exec("INSERT INTO albums(id,name,path) VALUES(1,'a','" + dir_.path().string() + "');"
                        "INSERT INTO afolders(id,album_id,name,path) VALUES(1,1,'a','" + dir_.path().string() + "');"
                        "INSERT INTO afiles(id,folder_id,name,size,file_type) VALUES(1,1,'IMG_1.jpg',1,1)");
    ASSERT_TRUE(made) << made.error();
    testkit::write_file(media(), "not really a jpeg");
    // The lambda reads exif_gps_ when it is called, not when it is stored, so a test can change
    // the file's own position between two runs.
    neighbours_.read_exif_gps = [this](const fs::path&) { return exif_gps_; };
    neighbours_.reverse_geocode = [](double, double) { return Place{"Paris", "IDF", "P", "FR"}; };
  }

  fs::path media() const { return dir_ / "IMG_1.jpg"; }
  // Returns true after an import, false when the file was skipped, and an error otherwise.
  // ASSERT_TRUE(run()) therefore proves only that no error came back, while EXPECT_EQ(run(),
  // false) also proves the skip. The directory cache is dropped first because tests write the
  // sidecar between runs and a remembered listing could miss it.
  Result<bool> run(ImportMode mode = ImportMode::new_row) {
    ImportRequest r;
    r.file_id = 1;
    r.path = media();
    r.mode = mode;
    r.neighbours = &neighbours_;
    sidecars::invalidate_sidecar_dir_cache({dir_ / "IMG_1.xmp"});
    return import_xmp_metadata(c_, r);
  }
  // A failing query is recorded as a test failure with its SQL, but the test goes on with a
  // default value, so a comparison after it may fail as well.
  template <class T>
  T value(const std::string& sql) {
    auto v = sqlite::query_value<T>(c_, sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error());
    return v ? *v : T{};
  }
  std::optional<std::string> fingerprint() {
    return value<std::optional<std::string>>("SELECT fingerprint FROM axmp_imports WHERE file_id=1");
  }
  void write_sidecar(const std::string& text) { testkit::write_file(dir_ / "IMG_1.xmp", text); }

  testkit::TempDir dir_;
  db::test::DbEnv env_;
  sqlite::Connection c_;
  GpsFix exif_gps_{};
  ImportNeighbours neighbours_;
};

TEST_F(Import, SkipsMissingAndUnchanged) {
  // Without the media file the run is a skip, not an error, and leaves no import row behind.
  fs::remove(media());
  EXPECT_EQ(run(), false);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM axmp_imports"), 0);
  testkit::write_file(media(), "x");
  write_sidecar(sidecar("xmp:Rating=\"3\""));
  EXPECT_EQ(run(), true);
  auto first = fingerprint();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("embedded-v11:" + media().string() + ":Some(SystemTime { intervals: "));
  EXPECT_TRUE(first->ends_with(std::string(":") + std::string(kEmptyDigest)));
  // The stored fingerprint still matches, so a rescan skips. A refresh imports in spite of the
  // match and arrives at the same fingerprint.
  EXPECT_EQ(run(ImportMode::rescan), false);
  EXPECT_EQ(run(ImportMode::refresh), true);
  EXPECT_EQ(fingerprint(), first);
  // Only the modification time moves and the text stays the same, which is enough to change the
  // fingerprint and make the rescan import again.
  testkit::set_mtime(dir_ / "IMG_1.xmp", 1'500'000'000);
  EXPECT_EQ(run(ImportMode::rescan), true);
  EXPECT_NE(fingerprint(), first);
}

TEST_F(Import, RatingsFavouriteComments) {
  // The setup SQL runs after the reset and before the import, so it stands for what the library
  // already holds. The two numbers are the values expected afterwards.
  struct C { std::string attrs; ImportMode mode; std::string setup; std::int64_t rating, favorite; };
  // A sidecar rating of 5 fills a row rated 0, but a sidecar 0 leaves a stored 2 alone and a
  // rescan leaves a stored 3 alone. The last two cases both reach the import with is_favorite 0;
  // only the switch on and off in the setup differs, and it keeps the sidecar's True out.
  const std::vector<C> cases = {
      {"xmp:Rating=\"7\"", ImportMode::new_row, "", 0, 0},  // the field reader refuses ratings above 5
      {"xmp:Rating=\"5\"", ImportMode::new_row, "", 5, 0},
      {"xmp:Rating=\"0\"", ImportMode::new_row, "UPDATE afiles SET rating=2", 2, 0},
      {"xmp:Rating=\"-1\"", ImportMode::new_row, "", 0, 0},
      {"xmp:Rating=\"5\"", ImportMode::rescan, "UPDATE afiles SET rating=3", 3, 0},
      {"vyx:Favorite=\"False\"", ImportMode::rescan, "UPDATE afiles SET is_favorite=1", 0, 1},
      {"vyx:Favorite=\"True\"", ImportMode::rescan, "", 0, 1},
      {"vyx:Favorite=\"True\"", ImportMode::rescan,
       "UPDATE afiles SET is_favorite=1; UPDATE afiles SET is_favorite=0", 0, 0},  // bit 16 set by the user
  };
  for (const auto& c : cases) {
    // The delete has to follow the update: resetting is_favorite from 1 to 0 can itself count as a
    // user change, and that mark would leak into the next case.
    ASSERT_TRUE(c_.exec("UPDATE afiles SET rating=0, is_favorite=0, culling_flag=0; DELETE FROM axmp_imports"));
    if (!c.setup.empty()) {
      ASSERT_TRUE(c_.exec(c.setup));
    }
    write_sidecar(sidecar(c.attrs));
    ASSERT_TRUE(run(c.mode)) << c.attrs;
    EXPECT_EQ(value<std::int64_t>("SELECT COALESCE(rating,0) FROM afiles WHERE id=1"), c.rating) << c.attrs;
    EXPECT_EQ(value<std::int64_t>("SELECT is_favorite FROM afiles WHERE id=1"), c.favorite) << c.attrs;
  }
  EXPECT_EQ(value<std::int64_t>("SELECT culling_flag FROM afiles WHERE id=1"), 0);
  // Library comments that are the empty text are kept.
  ASSERT_TRUE(c_.exec("UPDATE afiles SET comments=''; DELETE FROM axmp_imports"));
  write_sidecar(sidecar("", "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Hi</rdf:li></rdf:Alt></dc:description>"));
  ASSERT_TRUE(run());
  EXPECT_EQ(value<std::string>("SELECT comments FROM afiles WHERE id=1"), "");
  // The sidecar is the same as in the run before. NULL means that no comment was stored, so now
  // the text is taken.
  ASSERT_TRUE(c_.exec("UPDATE afiles SET comments=NULL; DELETE FROM axmp_imports"));
  ASSERT_TRUE(run());
  EXPECT_EQ(value<std::string>("SELECT comments FROM afiles WHERE id=1"), "Hi");
}

TEST_F(Import, TagsFromPathsAndKeywords) {
  ASSERT_TRUE(c_.exec("INSERT INTO atags(id,name,parent_id,source) VALUES(50,'paris',NULL,'user');"
                      "INSERT INTO afile_tags(file_id,tag_id) VALUES(1,50); DELETE FROM axmp_imports"));
  write_sidecar(sidecar("", "<dc:subject><rdf:Bag><rdf:li>Paris</rdf:li><rdf:li>Zoo</rdf:li></rdf:Bag></dc:subject>"
                            "<lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Europe|Paris</rdf:li></rdf:Bag>"
                            "</lr:hierarchicalSubject>"));
  ASSERT_TRUE(run(ImportMode::rescan));
  // The keyword Paris is covered by the last part of Places|Europe|Paris, so it adds no second
  // link; otherwise the list would read Paris,Paris,Zoo. The old link to the lower-case root tag
  // 50 is replaced.
  EXPECT_EQ(value<std::string>("SELECT group_concat(t.name, ',') FROM afile_tags f JOIN atags t ON t.id=f.tag_id "
                               "WHERE f.file_id=1 ORDER BY t.name"),
            "Paris,Zoo");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM afile_tags WHERE tag_id=50"), 0);
  EXPECT_EQ(value<std::int64_t>("SELECT has_tags FROM afiles WHERE id=1"), 1);
  EXPECT_EQ(value<std::string>("SELECT source FROM atags WHERE name='Zoo'"), "xmp_sidecar");
  // With dirty bit 8 in rescan nothing changes.
  ASSERT_TRUE(c_.exec("UPDATE axmp_imports SET dirty=8, fingerprint=NULL"));
  write_sidecar(sidecar("", "<dc:subject><rdf:Bag><rdf:li>New</rdf:li></rdf:Bag></dc:subject>"));
  // With the fingerprint set to NULL the run cannot be skipped as unchanged, so it is the dirty
  // bit that keeps New out. The bit also outlives the import.
  ASSERT_TRUE(run(ImportMode::rescan));
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM atags WHERE name='New'"), 0);
  EXPECT_EQ(value<std::int64_t>("SELECT dirty FROM axmp_imports WHERE file_id=1"), 8);
}

TEST_F(Import, PositionOwnedBySidecar) {
  write_sidecar(sidecar("exif:GPSLatitude=\"48,51.5N\" exif:GPSLongitude=\"2,17.4E\""));
  ASSERT_TRUE(run());
  // Degrees and decimal minutes: 48,51.5N is 48 + 51.5 / 60 = 48.858333.
  EXPECT_NEAR(value<double>("SELECT gps_latitude FROM afiles WHERE id=1"), 48.858333, 1e-6);
  EXPECT_EQ(value<std::string>("SELECT geo_name FROM afiles WHERE id=1"), "Paris");
  // The marker remembers that the position came from the sidecar, which the next steps need to
  // decide whether it may be replaced.
  EXPECT_TRUE(fingerprint()->starts_with("embedded-v11:sidecar-gps:"));
  // The sidecar withdraws the position while the file is online-only: kept, marker kept, retry.
  write_sidecar(sidecar("xmp:Rating=\"1\""));
  {
    auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
    // Only the picture is marked, so the sidecar can still be read while the picture's own EXIF
    // position cannot.
    fake->mark(media());
    platform::ScopedCloudPlaceholders scoped(fake);
    ASSERT_TRUE(run(ImportMode::rescan));
    // The retry text replaces the path and time part, so it matches no ordinary fingerprint and
    // the next rescan runs even though the sidecar stays as it is.
    EXPECT_EQ(fingerprint(), "embedded-v11:sidecar-gps:retry");
    EXPECT_NEAR(value<double>("SELECT gps_latitude FROM afiles WHERE id=1"), 48.858333, 1e-6);
  }
  // Readable again: the file's own EXIF position replaces it and the marker goes.
  exif_gps_ = GpsFix{10.5, 20.25, std::nullopt};
  ASSERT_TRUE(run(ImportMode::rescan));
  EXPECT_DOUBLE_EQ(value<double>("SELECT gps_latitude FROM afiles WHERE id=1"), 10.5);
  EXPECT_FALSE(fingerprint()->starts_with("embedded-v11:sidecar-gps:"));
}

TEST_F(Import, FailuresLeaveTheRowAsItWas) {
  write_sidecar(sidecar("xmp:Rating=\"2\""));
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  // Here the sidecar itself is online-only, which is an error and not a skip. No import row is
  // written, so a later run starts afresh.
  fake->mark(dir_ / "IMG_1.xmp");
  {
    platform::ScopedCloudPlaceholders scoped(fake);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Skipping cloud-only XMP sidecar '" + (dir_ / "IMG_1.xmp").string() + "'");
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM axmp_imports"), 0);
  }
  // A database error at the last statement rolls everything back.
  write_sidecar(sidecar("xmp:Rating=\"4\" exif:GPSLatitude=\"1N\" exif:GPSLongitude=\"1E\"",
                        "<dc:subject><rdf:Bag><rdf:li>T</rdf:li></rdf:Bag></dc:subject>"));
  // The sidecar above carries a rating, a position and a tag, so there are changes to several
  // tables to undo when the trigger aborts. Being temporary, it exists on this connection only.
  ASSERT_TRUE(c_.exec("CREATE TEMP TRIGGER fail_gps BEFORE UPDATE OF gps_latitude ON afiles "
                      "BEGIN SELECT RAISE(ABORT, 'injected'); END"));
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "injected");
  EXPECT_EQ(value<std::int64_t>("SELECT COALESCE(rating,0) FROM afiles WHERE id=1"), 0);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM atags"), 0);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM axmp_imports"), 0);
}

// The indexing job imports on several connections at once while others write: an import that
// meets another connection's open write waits for it instead of failing.
TEST_F(Import, WaitsForAnotherConnectionsWrite) {
  write_sidecar(sidecar("xmp:Rating=\"3\""));
  ASSERT_TRUE(c_.exec("PRAGMA busy_timeout = 5000"));
  ASSERT_TRUE(c_.exec("INSERT INTO afiles(id,folder_id,name,size,file_type) VALUES(2,1,'IMG_2.jpg',1,1)"));
  // The held write touches row 2 while the import writes row 1. SQLite locks the database and not
  // the row, so the two still collide, and the import has the 5000 ms set above to get its turn.
  testkit::HeldWrite other(env_.raw(), "UPDATE afiles SET rating = 5 WHERE id = 2");
  ASSERT_EQ(other.failure(), "");
  auto r = run();
  // The other write is finished before the import's result is asserted, because a failed ASSERT
  // would leave the test at once.
  EXPECT_EQ(other.finish(), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(value<std::int64_t>("SELECT rating FROM afiles WHERE id=1"), 3);
  EXPECT_EQ(value<std::int64_t>("SELECT rating FROM afiles WHERE id=2"), 5);
}

TEST(ImportFingerprint, Kinds) {
  // The pair tells whether the position and whether the date came from the sidecar. Both need the
  // version prefix, so the same marker after "other:" counts for nothing.
  EXPECT_EQ(fingerprint_kind("embedded-v11:sidecar-gps:sidecar-date:x"), std::pair(true, true));
  EXPECT_EQ(fingerprint_kind("embedded-v11:sidecar-date:x"), std::pair(false, true));
  EXPECT_EQ(fingerprint_kind("other:sidecar-gps:x"), std::pair(false, false));
  // Zero is the Unix epoch, written as the number of 100 ns intervals since 1601 that Windows file
  // times use.
  EXPECT_EQ(system_time_text(0), "Some(SystemTime { intervals: 116444736000000000 })");
}

}  // namespace
}  // namespace vyx::xmp_import

// The per-folder state the folder syncs store: the modification time and subfolder flag of one
// album's folder, and the Live Photo pairing scanner version that makes a folder stale.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "library_fixture.hpp"
#include "t_sqlite/folder_state.hpp"

namespace vyx {
namespace {

// Checks the folder state functions against rows the tests insert themselves. A folder's time and
// subfolder flag are addressed by album and path, while the scanner version is addressed by folder
// row id and lives in a table of its own. Expected values are read back with SQL, so a function's
// success alone proves nothing here.
class FolderState : public testing_albums::LibraryFixture {
 protected:
  // Each row starts with modified_at 1 and has_subfolders 1, so a row that should be left alone
  // can be told from an updated one. The highest id is the row just inserted.
  std::int64_t folder(std::int64_t album, const std::string& path) {
    exec("INSERT INTO afolders (album_id, name, path, modified_at, has_subfolders) VALUES (?1, 'f', ?2, 1, 1)", album,
         path);
    return scalar("SELECT MAX(id) FROM afolders");
  }
};

TEST_F(FolderState, ModificationTimeIsStoredForThatAlbumsFolderOnly) {
  const std::int64_t a = add_album(root_);
  exec("INSERT INTO albums (name, path) VALUES ('twin', ?1)", root_.string() + "-twin");
  const std::int64_t b = scalar("SELECT MAX(id) FROM albums");
  const std::string path = (root_ / "trip").string();
  // Both albums get a row for the very same path, so an update that matched on the path alone
  // would change fb too.
  const std::int64_t fa = folder(a, path), fb = folder(b, path);

  ASSERT_TRUE(db::update_folder_mtime(a, path, 1234, false));
  EXPECT_EQ(scalar("SELECT modified_at FROM afolders WHERE id = ?1", fa), 1234);
  EXPECT_EQ(scalar("SELECT has_subfolders FROM afolders WHERE id = ?1", fa), 0);
  EXPECT_EQ(scalar("SELECT modified_at FROM afolders WHERE id = ?1", fb), 1);
  EXPECT_EQ(scalar("SELECT has_subfolders FROM afolders WHERE id = ?1", fb), 1);

  // An absent time is written as NULL and replaces 1234; it does not mean "keep the old value".
  ASSERT_TRUE(db::update_folder_mtime(a, path, std::nullopt, true));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afolders WHERE id = ?1 AND modified_at IS NULL AND has_subfolders = 1", fa), 1);
}

TEST_F(FolderState, PairingIsStaleUntilTheCurrentScannerVersionIsRecorded) {
  const std::int64_t album = add_album(root_);
  const std::int64_t f = folder(album, (root_ / "trip").string());
  auto stale = [&] {
    auto s = db::is_folder_pairing_stale(f);
    EXPECT_TRUE(s) << s.error();
    return s && *s;
  };
  EXPECT_TRUE(stale());
  // Another scanner's row says nothing about pairing.
  exec("INSERT INTO folder_scan_state (folder_id, scanner, version, updated_at) VALUES (?1, 'other', 9, 0)", f);
  EXPECT_TRUE(stale());

  FakeClock clock(UnixMillis{1'700'000'000'123});
  ASSERT_TRUE(db::set_folder_scan_version(f, clock));
  EXPECT_FALSE(stale());
  EXPECT_EQ(scalar("SELECT updated_at FROM folder_scan_state WHERE folder_id = ?1 AND scanner = 'live_photo_pairing'",
                   f),
            1'700'000'000'123);

  // A row for the right scanner is not enough: with a version other than the current one, the
  // folder is stale again.
  exec("UPDATE folder_scan_state SET version = 4 WHERE scanner = 'live_photo_pairing'");
  EXPECT_TRUE(stale());
  clock.advance(std::chrono::milliseconds(5));
  ASSERT_TRUE(db::set_folder_scan_version(f, clock));
  EXPECT_FALSE(stale());
  // The two rows are 'other' and 'live_photo_pairing', so recording again updated the existing
  // row. Its time moved with the clock, from ...123 to ...128.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folder_scan_state WHERE folder_id = ?1", f), 2);
  EXPECT_EQ(scalar("SELECT updated_at FROM folder_scan_state WHERE scanner = 'live_photo_pairing'"),
            1'700'000'000'128);
}

TEST_F(FolderState, DatabaseErrorsReachTheCaller) {
  // With the table gone, both calls must return SQLite's message; a failed read must not pass for
  // "stale" or "not stale".
  exec("DROP TABLE folder_scan_state");
  auto stale = db::is_folder_pairing_stale(1);
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().find("no such table: folder_scan_state"), std::string::npos) << stale.error();
  auto set = db::set_folder_scan_version(1);
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().find("no such table: folder_scan_state"), std::string::npos) << set.error();
}

}  // namespace
}  // namespace vyx

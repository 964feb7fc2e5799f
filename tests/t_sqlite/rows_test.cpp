/*
 * Tests the functions that edit and read folder, album, file, tag and collection rows, against a
 * real SQLite database filled with a fixed library. Each test starts from a newly loaded library,
 * calls the functions under test and then reads the tables back with plain SQL to see what was
 * stored. The ids, names and counts in the expectations refer to that library, so changing its
 * rows shifts numbers across many tests. Results come wrapped: the outer dereference takes the
 * value of a call that succeeded, and an inner std::nullopt means that nothing was found or done.
 */
#include <gtest/gtest.h>

#include "db_env.hpp"
#include "fixtures.hpp"
#include "held_write.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/folder_info.hpp"
#include "t_sqlite/tag_checks.hpp"

#include <functional>
#include <tuple>

namespace vyx::db {
namespace {

using test::DbEnv;

// googletest builds a new object for each test, so env exists before SetUp loads the library and
// goes away with the test. Edits made by one test do not reach the next.
class Rows : public testing::Test {
 protected:
  void SetUp() override { test::load_fixture_library(); }
  template <class T>
  T value(const std::string& sql) {
    // A failed query is recorded as a test failure and then yields T{}, so the caller runs on. A
    // comparison with 0 may therefore pass after an error, but the test still fails.
    auto c = open_pooled_connection();
    auto v = sqlite::query_value<T>(**c, sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error());
    return v ? *v : T{};
  }
  // Gives one text per folder, such as "/home/u/Photos/2024 #2 2024". With the id in the text, a
  // comparison also shows whether a row was kept or replaced by a new one at the same path.
  std::vector<std::string> folder_paths() {
    auto c = open_pooled_connection();
    auto st = (*c)->prepare("SELECT path || ' #' || id || ' ' || name FROM afolders ORDER BY path");
    return *sqlite::collect<std::string>(*st, [](const sqlite::Row& r) { return r.get<std::string>(0); });
  }
  DbEnv env;
};

// ---- folders ----------------------------------------------------------------------------------

TEST_F(Rows, DeletingASubtreeLeavesItsCaseTwinAndLookalikesAlone) {
  // The folder /home/u/photos/2024 differs from the deleted path only in case, so a comparison
  // that ignores case would take it as well. Files 1 to 4 must go with their folders.
  auto n = delete_folder_tree_rows("/home/u/Photos/2024");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2);  // 2024 and 2024/trip
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM afiles WHERE id IN (1, 2, 3, 4)"), 0);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM afolders WHERE path = '/home/u/photos/2024'"), 1);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM afiles WHERE id = 8"), 1);

  // Read as a LIKE pattern, a_b% would match aXbY too: the underscore takes the X and the percent
  // sign takes the Y. A count of 1 shows that the name was compared as plain text.
  ASSERT_EQ(*delete_folder_tree_rows("/home/u/Photos/a_b%"), 1);  // wildcards are literal
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM afolders WHERE name = 'aXbY'"), 1);
  // Private2 begins with the text Private but is a sibling, so a descendant has to be recognised
  // by the slash after the deleted path and not by the bare prefix.
  ASSERT_EQ(*delete_folder_tree_rows("/home/u/Photos/Private"), 1);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM afolders WHERE name = 'Private2'"), 1);
}

// One folder row by album and path is found through the path index; the (album_id, inode) index
// that SQLite would otherwise take reads every folder of the album, and a sync of a large tree,
// which asks this for every folder, grew with the square of the folder count.
TEST_F(Rows, AFolderByAlbumAndPathIsFoundThroughThePathIndex) {
  // Returns the steps of SQLite's query plan, one per line. Column 3 of EXPLAIN QUERY PLAN is the
  // readable detail. The condition must use both ?1 (album) and ?2 (path), since two values are
  // bound.
  auto plan = [&](const std::string& where) {
    auto c = open_pooled_connection();
    auto st = (*c)->prepare("EXPLAIN QUERY PLAN SELECT id FROM afolders WHERE " + where);
    EXPECT_TRUE(st) << (st ? "" : st.error());
    // The empty text keeps the lambda's return type the same on both paths, and since it names no
    // index, the expectations on the plan fail as well.
    if (!st) return std::string();
    EXPECT_TRUE(st->bind_all(std::int64_t{1}, std::string("/home/u/Photos/2024")));
    auto details = sqlite::collect<std::string>(*st, [](const sqlite::Row& r) { return r.get<std::string>(3); });
    std::string out;
    for (const std::string& d : *details) out += d + "\n";
    return out;
  };
  // This is the control: the plain condition must still lead SQLite to the album and inode index.
  // Without that, the check below would pass for any wording of the condition and prove nothing.
  EXPECT_NE(plan("album_id = ?1 AND path = ?2").find("idx_afolders_album_inode"), std::string::npos)
      << "the fixture no longer shows the index this guards against";
  // The function gets the placeholders themselves as text, so the same two bindings fit its
  // condition.
  const std::string ours = plan(folder_at_path_sql("?1", "?2"));
  EXPECT_NE(ours.find("idx_afolders_path (path=?)"), std::string::npos) << ours;
}

TEST_F(Rows, RelocationKeepsIdsAndWorksTowardsAncestorsAndDescendants) {
  // Each case moves folder 2, found in album 1 by its inode 102, to new_path. The expected texts
  // show that ids 2 and 3 survive while paths and names change.
  struct Case {
    const char* name;
    const char* new_path;
    std::vector<std::string> expected;
  };
  // The old prefix /home/u/Photos/2024 is replaced in the folder and in what lies below it. In the
  // second case the target is the path that row 3 holds before the move, so row 3 has to go one
  // level deeper, to 2024/trip/trip. In the third, row 2 takes over the root path and the former
  // row 1 is gone.
  const Case cases[] = {
      {"sibling rename", "/home/u/Photos/2025",
       {"/home/u/Photos #1 Photos", "/home/u/Photos/2025 #2 2025", "/home/u/Photos/2025/trip #3 trip"}},
      {"into its own child", "/home/u/Photos/2024/trip",
       {"/home/u/Photos #1 Photos", "/home/u/Photos/2024/trip #2 trip", "/home/u/Photos/2024/trip/trip #3 trip"}},
      {"up to the album root", "/home/u/Photos",
       {"/home/u/Photos #2 Photos", "/home/u/Photos/trip #3 trip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A move changes the rows that the next case starts from, so each case loads the library again
    // in an environment of its own.
    DbEnv fresh(c.name);
    test::load_fixture_library();
    auto old = relocate_folder_rows(1, c.new_path, 102);
    ASSERT_TRUE(old) << old.error();
    EXPECT_EQ(*old, "/home/u/Photos/2024");
    std::vector<std::string> album1;
    // Keeps the paths that start with /home/u/Photos, matching case, and drops sibling folders
    // that the move does not touch, so that the expected lists stay short. The lowercase twin
    // under /home/u/photos falls out through the prefix test.
    for (auto& p : folder_paths())
      if (p.rfind("/home/u/Photos", 0) == 0 && p.find("Private") == std::string::npos &&
          p.find("a_b") == std::string::npos && p.find("aXbY") == std::string::npos)
        album1.push_back(p);
    EXPECT_EQ(album1, c.expected);
    EXPECT_EQ(value<std::int64_t>("SELECT folder_id FROM afiles WHERE id = 3"), 3);  // files stay attached
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM afolders WHERE album_id = 2"), 2);
  }
}

// Another connection holds the write lock and commits while each subtree edit waits: the edit
// goes through once the lock is free instead of failing with "database is locked".
TEST_F(Rows, SubtreeEditsWaitForAnotherConnectionsWrite) {
  // Each edit is wrapped to return its error as text, because the two functions have different
  // result types and the loop needs one form for both.
  struct Case {
    const char* name;
    std::function<std::string()> edit;  // the error text, empty on success
    // A query that yields 1 once the edit has taken effect: "COUNT(*) = 0" is 1 when the deleted
    // folder is gone, and the plain count is 1 when the moved child is at its new path.
    const char* check;
  };
  const Case cases[] = {
      {"delete a subtree", [] {
         auto r = delete_folder_tree_rows("/home/u/Photos/2024");
         return r ? std::string() : r.error();
       },
       "SELECT COUNT(*) = 0 FROM afolders WHERE path = '/home/u/Photos/2024'"},
      {"relocate a subtree",
       [] {
         auto r = relocate_folder_rows(1, "/home/u/Photos/2025", 102);
         return r ? std::string() : r.error();
       },
       "SELECT COUNT(*) FROM afolders WHERE path = '/home/u/Photos/2025/trip'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbEnv fresh(c.name);
    test::load_fixture_library();
    auto path = current_db_path();
    ASSERT_TRUE(path) << path.error();
    // The held write touches file 8, which lies outside the edited subtree, so it competes for the
    // lock without changing what the check reads.
    testkit::HeldWrite other(*path, kOpenFlags, "UPDATE afiles SET rating = 5 WHERE id = 8");
    // This has to come before the edit: if the other connection failed to take its lock, the edit
    // would meet no obstacle and the case would pass without testing the wait.
    ASSERT_EQ(other.failure(), "");
    // The error text is only stored here, so that the other connection is finished, and its own
    // outcome known, before either one is judged.
    std::string failure = c.edit();
    EXPECT_EQ(other.finish(), "");
    EXPECT_EQ(failure, "");
    EXPECT_EQ(value<std::int64_t>(c.check), 1);
  }
}

// A missing inode, an inode of 0 and one that no folder of the album has each count as "cannot
// tell which folder moved". The call then succeeds with std::nullopt instead of an old path.
// Comparing the whole folder list also catches a changed name or id.
TEST_F(Rows, RelocationWithoutAKnownIdentityChangesNothing) {
  auto before = folder_paths();
  EXPECT_EQ(*relocate_folder_rows(1, "/home/u/Photos/New", std::nullopt), std::nullopt);
  EXPECT_EQ(*relocate_folder_rows(1, "/home/u/Photos/New", 0), std::nullopt);
  EXPECT_EQ(*relocate_folder_rows(1, "/home/u/Photos/New", 999), std::nullopt);
  EXPECT_EQ(*relocate_folder_rows(1, "/home/u/Photos/2024", 102), std::nullopt);  // same path
  EXPECT_EQ(folder_paths(), before);
}

TEST_F(Rows, InsertFolderReturnsTheExistingRowOrRegistersTheFolder) {
  // A path that already has a row gives that row back, here id 2, and no second row is made.
  auto existing = insert_folder(1, "/home/u/Photos/2024");
  ASSERT_TRUE(existing) << existing.error();
  EXPECT_EQ(existing->id, 2);
  // For a path without a row the directory has to exist on disk: the new row's inode is expected
  // to be non-zero, and the call for a missing directory fails.
  auto dir = env.home() / "Pictures" / "New";
  std::filesystem::create_directories(dir);
  auto a = insert_folder(1, dir.string());
  ASSERT_TRUE(a) << a.error();
  // A second call with the same path must find the row that the first one stored, so both ids
  // agree.
  auto b = insert_folder(1, dir.string());
  EXPECT_EQ(a->id, b->id);
  EXPECT_EQ(a->name, "New");
  EXPECT_EQ(a->modified_at, 0);
  EXPECT_EQ(a->is_favorite, std::nullopt);
  EXPECT_NE(value<std::int64_t>("SELECT inode FROM afolders WHERE name = 'New'"), 0);
  EXPECT_FALSE(insert_folder(1, (env.home() / "missing").string()));
  EXPECT_EQ(*load_folder(999), std::nullopt);
  // Folder paths are matched with their case: /home/u/photos is folder 6, and /home/u/PHOTOS is
  // nothing, although it differs in case alone.
  EXPECT_EQ(*load_folder_by_path("/home/u/PHOTOS"), std::nullopt);
  EXPECT_EQ((*load_folder_by_path("/home/u/photos"))->id, 6);
}

// ---- albums -----------------------------------------------------------------------------------

TEST_F(Rows, AlbumFiltersAreValidatedAndSplitPairsDissolve) {
  // The types value is a bit mask for three file types, so valid masks run from 1 to 7: 0 selects
  // no type and 8 lies beyond the third bit. The last pair has a good mask and is refused for its
  // filter value of 100.
  for (auto [types, filter] : {std::pair{0, 0}, {8, 0}, {7, 100}})
    EXPECT_EQ(update_album_filters(1, "n", "d", types, filter, {}).error(), "Invalid album filters");
  // An excluded folder is a single name directly below the album, so empty names, the dot entries
  // and names with either kind of slash are refused.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"})
    EXPECT_EQ(update_album_filters(1, "n", "d", 7, 0, {bad}).error(),
              "Excluded folders must be first-level subfolder names");
  EXPECT_EQ(value<std::int64_t>("SELECT indexed FROM albums WHERE id = 1"), 10);  // untouched

  // Saving the filters that are already stored keeps the indexing progress at 10, while a real
  // change, as in the next call, sets it back to 0 so that indexing starts over.
  ASSERT_EQ(*update_album_filters(1, "Photos", "main", 7, 0, {"Private"}), 1);  // same filters
  EXPECT_EQ(value<std::int64_t>("SELECT indexed FROM albums WHERE id = 1"), 10);
  // Mask 3 is types 1 and 2. With RAW left out, file 3 can no longer stand for a RAW and JPEG pair
  // and loses its mark, while the Live Photo of file 1 keeps its own because videos are still
  // accepted.
  ASSERT_EQ(*update_album_filters(1, "Photos", "main", 3, 0, {"Private"}), 1);  // no RAW
  EXPECT_EQ(value<std::int64_t>("SELECT indexed FROM albums WHERE id = 1"), 0);
  EXPECT_EQ(value<std::string>("SELECT COALESCE(media_subtype, '-') FROM afiles WHERE id = 3"), "-");
  EXPECT_EQ(value<std::string>("SELECT media_subtype FROM afiles WHERE id = 1"), "live_photo");
  // Mask 5 is types 1 and 3, so now the videos are left out and the Live Photo mark of file 1 is
  // cleared in turn.
  ASSERT_EQ(*update_album_filters(1, "Photos", "main", 5, 0, {"Private"}), 1);  // no videos
  EXPECT_EQ(value<std::string>("SELECT COALESCE(media_subtype, '-') FROM afiles WHERE id = 1"), "-");
  // An unknown album is no error here: the result is the number of rows changed, which is 0.
  EXPECT_EQ(*update_album_filters(99, "x", "y", 7, 0, {}), 0);
  // The names are stored as a JSON array: the quotes inside a name are escaped with a backslash
  // and the non-ASCII letters stay as they are.
  ASSERT_TRUE(update_album_filters(2, "photos", "", 7, 160, {"Ünïcode \"q\"", "b"}));
  EXPECT_EQ(value<std::string>("SELECT excluded_folders FROM albums WHERE id = 2"), "[\"Ünïcode \\\"q\\\"\",\"b\"]");
}

TEST_F(Rows, RecountAndCoverFollowVisibleFiles) {
  auto album = recount_album_totals(1);
  ASSERT_TRUE(album) << album.error();
  // Visible: still 1 (video 2 hidden as its companion), RAW 3 (JPEG 4 hidden as its partner),
  // 6, 9, 10, 11; file 5 lies in the excluded folder.
  EXPECT_EQ(album->total, 6u);
  EXPECT_EQ(album->indexed, 6u);  // was fully indexed
  EXPECT_EQ(recount_album_totals(99).error(), "Query returned no rows");
  // The progress written before a recount and the one expected after it. The recount finds 6
  // files, so the stored value is kept up to that limit: 4 stays 4, 0 stays 0, and both 9 and 12
  // come down to 6.
  struct Counts {
    std::int64_t indexed, total;
    std::uint64_t expected_indexed;
  };
  for (auto [indexed, total, expected] : {Counts{4, 10, 4}, Counts{9, 10, 6}, Counts{0, 10, 0}, Counts{12, 10, 6}}) {
    auto c = open_pooled_connection();
    ASSERT_TRUE(sqlite::execute(**c, "UPDATE albums SET indexed = ?1, total = ?2 WHERE id = 1", indexed, total));
    auto a = recount_album_totals(1);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->indexed, expected) << indexed << "/" << total;
    EXPECT_EQ(a->total, 6u);
  }

  ASSERT_TRUE(refresh_album_cover(1));
  EXPECT_EQ(value<std::int64_t>("SELECT cover_file_id FROM albums WHERE id = 1"), 1);  // still valid
  {
    auto c = open_pooled_connection();
    // A cover stays valid as long as its file has a thumbnail row, so removing the row forces a
    // new choice.
    ASSERT_TRUE(sqlite::execute(**c, "DELETE FROM athumbs WHERE file_id = 1"));
  }
  ASSERT_TRUE(refresh_album_cover(1));
  EXPECT_EQ(value<std::int64_t>("SELECT cover_file_id FROM albums WHERE id = 1"), 9);  // no taken date sorts first
  // No file of album 2 has a thumbnail row, so the album ends up with no cover at all.
  ASSERT_TRUE(refresh_album_cover(2));
  EXPECT_EQ(value<std::string>("SELECT COALESCE(cover_file_id, 'null') FROM albums WHERE id = 2"), "null");
  {
    // A cover that stays as it is is not written again, whether it is a file (album 1) or none
    // (album 2): the trigger fails any write of an album row.
    auto c = open_pooled_connection();
    ASSERT_TRUE(sqlite::execute(**c, "CREATE TRIGGER rows_test_refuse_album_write BEFORE UPDATE ON albums "
                                "BEGIN SELECT RAISE(ABORT, 'album row written'); END"));
  }
  EXPECT_TRUE(refresh_album_cover(1));
  EXPECT_TRUE(refresh_album_cover(2));
  {
    auto c = open_pooled_connection();
    // The trigger is stored in the database and not in the connection, so it would go on refusing
    // album updates until it is dropped.
    ASSERT_TRUE(sqlite::execute(**c, "DROP TRIGGER rows_test_refuse_album_write"));
  }
  EXPECT_EQ(value<std::int64_t>("SELECT cover_file_id FROM albums WHERE id = 1"), 9);
  EXPECT_EQ(refresh_album_cover(99).error(), "Query returned no rows");
}

// A small thumbnail table tells at once that an album has no thumbnail; a large one leaves it to
// the walk over the album's files. Both give the same covers.
TEST_F(Rows, CoversAreTheSameWhetherTheThumbnailTableOrTheAlbumTellsThatNoneIsThere) {
  // ASSERT_TRUE leaves just this lambda, so after a failed statement the test is marked as failed
  // but the caller carries on.
  auto run = [&](const std::string& sql) {
    auto c = open_pooled_connection();
    auto r = sqlite::execute(**c, sql);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  };
  // The cast makes an id and the word 'null' both text, so they can be collected in one list of
  // strings.
  auto cover = [&](std::int64_t album) {
    EXPECT_TRUE(refresh_album_cover(album));
    return value<std::string>("SELECT COALESCE(CAST(cover_file_id AS TEXT), 'null') FROM albums WHERE id = " +
                              std::to_string(album));
  };
  // Runs the same steps on both table sizes. At the end it removes the thumbnails of files 7 and 8
  // and puts back that of file 1, so the thumbnail table is ready for a second run.
  auto covers = [&] {
    std::vector<std::string> out;
    // Album 2: files 7 and 8, neither with a thumbnail row at first; a stale cover each time.
    run("UPDATE albums SET cover_file_id = 7 WHERE id = 2");
    out.push_back(cover(2));
    run("INSERT INTO athumbs (file_id, error_code, thumb_key) VALUES (8, 0, 'k8')");
    out.push_back(cover(2));
    out.push_back(cover(2));  // still valid
    run("INSERT INTO athumbs (file_id, error_code, thumb_key) VALUES (7, 3, NULL)");  // an error row counts
    run("UPDATE albums SET cover_file_id = NULL WHERE id = 2");
    out.push_back(cover(2));  // taken before 8
    run("DELETE FROM athumbs WHERE file_id IN (7, 8)");
    out.push_back(cover(2));
    run("DELETE FROM athumbs WHERE file_id = 1");
    out.push_back(cover(1));
    run("INSERT INTO athumbs (file_id, error_code, thumb_key) VALUES (1, 0, 'k1')");
    return out;
  };
  // In order: the stale cover 7 is cleared, 8 is the one file with a thumbnail, 8 is kept, 7 wins
  // by its earlier date, none is left once both rows are deleted, and album 1 falls back to file 9
  // when file 1 loses its thumbnail.
  const std::vector<std::string> expected = {"null", "8", "8", "7", "null", "9"};
  EXPECT_EQ(covers(), expected);
  // Thousands of thumbnail rows, of files in album 1, none of album 2.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO afiles (id, folder_id, name, size, file_type, taken_date) "
      "SELECT 1000 + i, 9, 'g' || i || '.jpg', 1, 1, 1800000000 + i FROM n");
  // The generated files have ids 1001 to 6000, so the condition picks out exactly those. Their
  // thumbnails must not change the answer for album 1, where file 9 without a date still sorts
  // first.
  run("INSERT INTO athumbs (file_id, error_code, thumb_key) SELECT id, 0, 'g' || id FROM afiles WHERE id > 1000");
  // The first run left file 9 as the cover of album 1. Setting it back to 1 lets the second run
  // start from the same state.
  run("UPDATE albums SET cover_file_id = 1 WHERE id = 1");
  EXPECT_EQ(covers(), expected);
}

TEST_F(Rows, AlbumLoadersAndPureTests) {
  auto all = load_all_albums();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, 2);  // display order
  // Looking up an unknown id is an error, while an unknown path is a normal answer of
  // std::nullopt. The path must match as stored, so a trailing slash finds nothing.
  EXPECT_EQ(load_album(42).error(), "Query returned no rows");
  EXPECT_EQ(*load_album_by_path("/home/u/Photos/"), std::nullopt);
  EXPECT_EQ((*load_album_by_path("/home/u/Photos"))->id, 1);
  // Type n is accepted when bit n - 1 of the mask is set. Mask 5 is binary 101, so types 1 and 3
  // pass and type 2 does not. A mask of 0 turns nothing away, as type 7 shows.
  EXPECT_TRUE(album_accepts_file_type(5, 1));
  EXPECT_FALSE(album_accepts_file_type(5, 2));
  EXPECT_TRUE(album_accepts_file_type(5, 3));
  EXPECT_TRUE(album_accepts_file_type(0, 7));
  const std::vector<std::string> raw = {"RAW"};
  // The first path component below the album must equal an excluded name, case included. The
  // folder itself counts, and so does an album path with a trailing slash. A second-level RAW or
  // an album path that merely begins with the same letters, such as /p2, does not.
  EXPECT_TRUE(is_under_excluded_folder("/p", raw, "/p/RAW/a.jpg"));
  EXPECT_TRUE(is_under_excluded_folder("/p/", raw, "/p/RAW"));
  for (const char* no : {"/p/raw/a.jpg", "/p", "/other/RAW/a.jpg", "/p/x/RAW/a.jpg", "/p2/RAW/a.jpg"})
    EXPECT_FALSE(is_under_excluded_folder("/p", raw, no)) << no;
  // Deleting the album row takes the album's files and thumbnails with it, so no separate clean-up
  // is needed for them.
  ASSERT_EQ(*delete_album_row(1), 1);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM afiles"), 2);  // album 2's files
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM athumbs"), 0);
}

// ---- files ------------------------------------------------------------------------------------

TEST_F(Rows, FileLoadersAndPairs) {
  // Ids of 0 and below match no file and give an empty list, not an error.
  EXPECT_TRUE(load_files_by_ids({0, -5})->empty());
  std::vector<std::int64_t> many;
  // Yields 1201 ids that run through 1 to 11 again and again. Repeats within a chunk give one row,
  // but the same file comes back once for each chunk, so callers must be ready for duplicates.
  for (int k = 0; k < 1201; ++k) many.push_back(k % 11 + 1);
  auto files = load_files_by_ids(many);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), 3u * 11u);  // one row per id in each of the three chunks
  EXPECT_EQ(*load_file(999), std::nullopt);

  struct Case {
    std::int64_t id;
    bool include_raw;
    std::vector<std::int64_t> partners;
  };
  // The link goes one way. File 1 leads to its video 2 in any case, file 3 leads to its JPEG 4
  // only when RAW pairs are asked for, and files 2 and 4, being partners themselves, lead nowhere.
  for (const auto& c : {Case{1, false, {2}}, Case{3, false, {}}, Case{3, true, {4}}, Case{4, true, {}}, Case{2, true, {}}}) {
    auto p = load_companion_files(c.id, c.include_raw);
    ASSERT_TRUE(p) << p.error();
    std::vector<std::int64_t> ids;
    for (auto& f : *p) ids.push_back(*f.id);
    EXPECT_EQ(ids, c.partners) << c.id << " " << c.include_raw;
  }
  {
    // A RAW file's partner that is a Live Photo still is not its companion; a stored id of 0
    // is none; the companion's own partner is not followed.
    auto c = open_pooled_connection();
    ASSERT_TRUE(sqlite::execute(**c, "UPDATE afiles SET media_subtype = 'live_photo', live_photo_video_id = 2 WHERE id = 4"));
    EXPECT_TRUE(load_companion_files(3, true)->empty());
    ASSERT_TRUE(sqlite::execute(**c, "UPDATE afiles SET live_photo_video_id = 0 WHERE id = 1"));
    EXPECT_TRUE(load_companion_files(1, false)->empty());
    // File 1 now points to 4, and 4 still points to 2 from the update above. Only 4 may come back.
    ASSERT_TRUE(sqlite::execute(**c, "UPDATE afiles SET live_photo_video_id = 4 WHERE id = 1"));
    auto one_level = load_companion_files(1, false);
    ASSERT_EQ(one_level->size(), 1u);
    EXPECT_EQ(*(*one_level)[0].id, 4);
  }
  // The folder listing includes the Live Photo's video, which the album totals leave out as a
  // hidden companion.
  auto in_folder = load_folder_files(2);
  ASSERT_TRUE(in_folder);
  ASSERT_EQ(in_folder->size(), 2u);
  EXPECT_EQ((*in_folder)[0].name, "IMG_0001.HEIC");
  {
    auto c = open_pooled_connection();
    ASSERT_TRUE(mark_metadata_pending(**c, 9, "T", "", std::nullopt, "(c)", "note"));
    EXPECT_EQ(*sqlite::query_value<std::string>(
                  **c, "SELECT metadata_pending || e_title || COALESCE(e_headline, '-') || e_copyright || comments "
                       "FROM afiles WHERE id = 9"),
              "1T-(c)note");
  }
  EXPECT_TRUE(*is_file_visible(1));
  // File 5 lies in an excluded folder. A file that does not exist is reported as not visible
  // instead of as an error.
  EXPECT_FALSE(*is_file_visible(5));
  EXPECT_FALSE(*is_file_visible(999));
}

TEST_F(Rows, InsertRenameDeleteAndUnpair) {
  AFile f;
  f.folder_id = 1;
  f.name = "new.jpg";
  f.size = 10;
  f.file_type = 1;
  f.metadata_pending = true;
  // The result is the number of rows added. A second insert of the same name in the same folder
  // gives 0 and leaves the stored size of 10 in place.
  auto inserted = insert_file_row(f);
  ASSERT_TRUE(inserted) << inserted.error();
  EXPECT_EQ(*inserted, 1);
  f.size = 99;
  EXPECT_EQ(*insert_file_row(f), 0);  // the stored row stays
  EXPECT_EQ(value<std::int64_t>("SELECT size FROM afiles WHERE name = 'new.jpg'"), 10);
  EXPECT_EQ(value<std::int64_t>("SELECT metadata_pending FROM afiles WHERE name = 'new.jpg'"), 1);

  EXPECT_EQ(*rename_file_row({}), 0);
  EXPECT_EQ(*rename_file_row({{1, "A.HEIC", "a.heic"}, {2, "A.MOV", std::nullopt}}), 2);
  // The batch is a single unit: file 3 takes the new name first, file 4 then clashes with it, and
  // the failure must also undo the change to file 3.
  EXPECT_FALSE(rename_file_row({{3, "x.nef", std::nullopt}, {4, "x.nef", std::nullopt}}));  // name clash
  EXPECT_EQ(value<std::string>("SELECT name FROM afiles WHERE id = 3"), "DSC_0002.NEF");  // rolled back

  EXPECT_EQ(*delete_file_rows({4}), 1);  // the JPEG of a pair: its RAW stays, single
  EXPECT_EQ(value<std::string>("SELECT COALESCE(media_subtype, '-') || COALESCE(live_photo_video_id, '-') FROM afiles WHERE id = 3"), "--");
  EXPECT_EQ(*delete_file_row(3), 1);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM athumbs WHERE file_id = 3"), 0);

  // Folder 2 holds the Live Photo pair and no RAW pair, so the first call changes nothing and the
  // second dissolves one pair.
  EXPECT_EQ(*unpair_raw_jpeg_in_folder(2), 0);
  EXPECT_EQ(*unpair_live_photos_in_folder(2), 1);
  EXPECT_EQ(*update_file_column(1, "rating", std::int64_t{3}), 1);
  EXPECT_EQ(value<std::int64_t>("SELECT dirty FROM axmp_imports WHERE file_id = 1"), 1);
}

// ---- change tracking --------------------------------------------------------------------------

TEST_F(Rows, TriggersRecordLocalChanges) {
  auto c = open_pooled_connection();
  auto& db = c->connection_mut();
  // File 1 already has a rating of 5. Writing the same value again must not count as a local
  // change, so no tracking row appears.
  ASSERT_TRUE(sqlite::execute(db, "UPDATE afiles SET rating = 5 WHERE id = 1"));  // unchanged
  EXPECT_EQ(*sqlite::query_optional<int>(db, "SELECT dirty FROM axmp_imports WHERE file_id = 1"), std::nullopt);
  // The dirty column collects one bit per kind of change: the rating sets 1 and the comments set
  // 4, which together give 5.
  ASSERT_TRUE(sqlite::execute(db, "UPDATE afiles SET rating = 3 WHERE id = 9"));
  ASSERT_TRUE(sqlite::execute(db, "UPDATE afiles SET comments = 'c' WHERE id = 9"));
  EXPECT_EQ(*sqlite::query_value<int>(db, "SELECT dirty FROM axmp_imports WHERE file_id = 9"), 5);
  // Files 1 and 4 are marked through the renamed tag or one below it, because a new name changes
  // the full tag path. That kind of change has the bit 8.
  ASSERT_TRUE(sqlite::execute(db, "UPDATE atags SET name = 'Trips' WHERE id = 1"));  // marks the subtree
  EXPECT_EQ(*sqlite::query_value<int>(db, "SELECT dirty FROM axmp_imports WHERE file_id = 1"), 8);
  EXPECT_EQ(*sqlite::query_value<int>(db, "SELECT dirty FROM axmp_imports WHERE file_id = 4"), 8);
  ASSERT_TRUE(sqlite::execute(db, "DELETE FROM afiles WHERE id = 7"));
  EXPECT_EQ(*sqlite::query_optional<int>(db, "SELECT dirty FROM axmp_imports WHERE file_id = 7"), std::nullopt);
  // A tag name must be unique among the children of one parent: a second top-level 'family' is
  // refused, while the same name under tags 1 and 4 is accepted.
  EXPECT_FALSE(db.exec("INSERT INTO atags (name) VALUES ('family')"));
  EXPECT_TRUE(db.exec("INSERT INTO atags (name, parent_id) VALUES ('family', 1), ('family', 4)"));
  // File names in a folder are told apart by case, so this name may stand next to IMG_0001.HEIC.
  EXPECT_TRUE(db.exec("INSERT INTO afiles (folder_id, name, size) VALUES (2, 'img_0001.heic', 1)"));
}

// ---- tags and collections ---------------------------------------------------------------------

TEST_F(Rows, TagAndCollectionChecks) {
  struct NameCase {
    std::string in;
    std::optional<std::string> out;
  };
  // The letter takes two bytes in UTF-8, so 255 of them are 510 bytes. That this name passes and
  // one more letter fails shows that the limit counts characters.
  std::string e255, e256;
  for (int k = 0; k < 255; ++k) e255 += "é";
  e256 = e255 + "é";
  for (const auto& c : {NameCase{"  Travel  ", "Travel"}, NameCase{"", {}}, NameCase{"   ", {}}, NameCase{e255, e255},
                        NameCase{e256, {}}, NameCase{"a,b", {}}, NameCase{"a;b", {}}, NameCase{"a|b", {}}}) {
    auto r = validate_tag_name(c.in);
    if (c.out) EXPECT_EQ(*r, *c.out);
    else EXPECT_EQ(r.error(), "Invalid tag name: use 1–255 characters, without commas, semicolons or pipes");
  }
  auto pc = open_pooled_connection();
  auto& db = pc->connection_mut();
  EXPECT_EQ(validate_tag_parent(db, 99).error(), "Parent tag not found");
  EXPECT_TRUE(validate_tag_parent(db, std::nullopt));
  // Siblings are compared without regard to case, and only under the given parent: Europe is found
  // below tag 1 but not at the top level.
  EXPECT_EQ(*find_sibling_tag(db, "travel", std::nullopt), 1);
  EXPECT_EQ(*find_sibling_tag(db, "europe", std::nullopt), std::nullopt);
  EXPECT_EQ(*find_sibling_tag(db, "EUROPE", 1), 2);
  EXPECT_EQ(*tag_path(db, 1), "Travel");
  // The path runs from the top tag down, joined by pipes. This is why a tag name may not contain a
  // pipe: it would read as two levels.
  EXPECT_EQ(*tag_path(db, 3), "Travel|Europe|Paris");
  EXPECT_EQ(tag_path(db, 99).error(), "Query returned no rows");

  // File 1 starts with bit 1 already set, so marking must add bit 8 to it and give 9. File 4 has
  // no row yet and gets one with 8.
  ASSERT_TRUE(db.exec("INSERT INTO axmp_imports (file_id, dirty) VALUES (1, 1)"));
  ASSERT_TRUE(mark_tag_subtree_dirty(db, 1));
  EXPECT_EQ(*sqlite::query_value<int>(db, "SELECT dirty FROM axmp_imports WHERE file_id = 1"), 9);
  EXPECT_EQ(*sqlite::query_value<int>(db, "SELECT dirty FROM axmp_imports WHERE file_id = 4"), 8);

  ASSERT_TRUE(db.exec("INSERT INTO axmp_tag_paths (kind, path, tag_id) VALUES (1, 'Travel', NULL), "
                      "(1, 'Travel|Europe', NULL), (0, 'Travel', NULL), (0, 'Europe', NULL), (1, 'Travel|Europe|Paris', 3)"));
  ASSERT_TRUE(forget_tag_subtree_paths(db, 1));
  EXPECT_EQ(*sqlite::query_value<std::int64_t>(db, "SELECT COUNT(*) FROM axmp_tag_paths"), 2);

  EXPECT_EQ(*load_collection_id(db, 1), 1);
  EXPECT_EQ(load_collection_id(db, 9).error(), "Collection not found");
  // The name is taken whatever its case. Passing the collection's own id leaves it out of the
  // comparison, so a collection can be renamed to a different spelling of its own name.
  EXPECT_EQ(check_collection_name_free(db, "holiday", std::nullopt).error(), "A collection with this name already exists");
  EXPECT_TRUE(check_collection_name_free(db, "HOLIDAY", 1));
  EXPECT_TRUE(check_collection_name_free(db, "Other", std::nullopt));

  // A temporary table is visible only to the connection that made it, so it must be created on the
  // same connection that is then passed to the fill.
  ASSERT_TRUE(db.exec("CREATE TEMP TABLE selected_file_ids (id INTEGER PRIMARY KEY)"));
  std::vector<std::int64_t> ids;
  // Gives the ids 2 to 1000, then 1, then 2 to 202 again: 1201 entries with 1000 distinct values.
  // The 201 repeats must be skipped and must not break the primary key.
  for (int k = 1; k <= 1201; ++k) ids.push_back(k % 1000 + 1);
  ASSERT_TRUE(fill_selected_file_ids(db, ids));
  EXPECT_EQ(*sqlite::query_value<std::int64_t>(db, "SELECT COUNT(*) FROM selected_file_ids"), 1000);
  // The key names both the database file and the album, so equal album ids in two databases stay
  // apart.
  auto key = album_scan_key_of_file(db, 7);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->db_file, env.db_path());
  EXPECT_EQ(key->album_id, 2);
  EXPECT_FALSE(album_scan_key_of_file(db, 999));  // no such file: no key
}

}  // namespace
}  // namespace vyx::db

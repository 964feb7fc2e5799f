// Favourites, ratings, culling flags, the batch update and the XMP import switch, through the
// commands, with the dirty bits the schema's triggers set.
#include <gtest/gtest.h>

#include <filesystem>

#include "marks_env.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::marks_test {
namespace {

using json::Value;

// Each test starts on a newly filled library, so it may leave marks, triggers or even an unusable
// database file behind.
class MarksTest : public LibraryTest {};

TEST_F(MarksTest, SingleFileMarksAreClampedIntoRange) {
  struct Case {
    const char* command;
    const char* key;
    std::int64_t sent;
    const char* column;
    std::int64_t stored;
  };
  // Ratings are held to 0..5 and culling flags to 0..2. The order matters: 7 leaves 5 in the
  // column before -3 is sent, so the 0 read back must really have been written. The same goes for
  // 9 and then -1 on the flag.
  const Case cases[] = {
      {"set_file_rating", "rating", 7, "rating", 5},
      {"set_file_rating", "rating", -3, "rating", 0},
      {"set_file_rating", "rating", 3, "rating", 3},
      {"set_file_culling_flag", "cullingFlag", 9, "culling_flag", 2},
      {"set_file_culling_flag", "cullingFlag", -1, "culling_flag", 0},
      {"set_file_culling_flag", "cullingFlag", 1, "culling_flag", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.sent));
    EXPECT_EQ(ok(c.command, {{"fileId", 8}, {c.key, c.sent}}), 1);
    EXPECT_EQ(int_value(std::string("SELECT ") + c.column + " FROM afiles WHERE id = 8"), c.stored);
  }
  EXPECT_EQ(ok("set_file_favorite", {{"fileId", 8}, {"isFavorite", true}}), 1);
  EXPECT_EQ(int_value("SELECT is_favorite FROM afiles WHERE id = 8"), 1);
}

TEST_F(MarksTest, NonIntegerOrOversizedValuesAreArgumentErrorsAndWriteNothing) {
  // A fraction, a number above the 32-bit maximum of 2147483647, and a string. The large one shows
  // that clamping applies only to values that fit the argument type: 7 becomes 5, but 3000000000
  // is refused.
  for (Value bad : {Value(3.5), Value(3000000000LL), Value("4")}) {
    SCOPED_TRACE(bad.dump());
    std::string e = error("set_file_rating", {{"fileId", 8}, {"rating", bad}});
    EXPECT_TRUE(e.starts_with("invalid args `rating` for command `set_file_rating`")) << e;
    e = error("set_file_culling_flag", {{"fileId", 8}, {"cullingFlag", bad}});
    EXPECT_TRUE(e.starts_with("invalid args `cullingFlag` for command `set_file_culling_flag`")) << e;
  }
  EXPECT_TRUE(error("set_file_rating", {{"fileId", 8}}).ends_with("command set_file_rating missing required key rating"));
  // 0 is the rating file 8 starts with, so none of the refused calls reached the row.
  EXPECT_EQ(int_value("SELECT rating FROM afiles WHERE id = 8"), 0);
  EXPECT_EQ(dirty_bits(8), 0);
}

TEST_F(MarksTest, OnlyRealChangesSetDirtyBitsAndUnknownIdsAnswerZero) {
  EXPECT_EQ(ok("set_file_rating", {{"fileId", 424242}, {"rating", 4}}), 0);
  // File 8 is stored unrated, unreviewed, not favourite: writing the same values changes nothing.
  EXPECT_EQ(ok("set_file_rating", {{"fileId", 8}, {"rating", 0}}), 1);
  // The answer is 1 although nothing differs, because SQLite counts every row an UPDATE matches.
  // The dirty bits are what tell a real change from a repeated value.
  EXPECT_EQ(ok("set_file_favorite", {{"fileId", 8}, {"isFavorite", false}}), 1);
  EXPECT_EQ(dirty_bits(8), 0);
  ok("set_file_rating", {{"fileId", 8}, {"rating", 2}});
  ok("set_file_culling_flag", {{"fileId", 8}, {"cullingFlag", 2}});
  ok("set_file_favorite", {{"fileId", 8}, {"isFavorite", true}});
  // Each of the three marks adds a bit of its own, 19 in all, and a later mark keeps the earlier
  // ones.
  EXPECT_EQ(dirty_bits(8), 1 | 2 | 16);
  // The partner of a pair is not touched.
  ok("set_file_rating", {{"fileId", 3}, {"rating", 4}});
  // Files 3 and 4 are the RAW and JPEG pair, and the rating went to file 3 alone.
  EXPECT_EQ(int_value("SELECT rating FROM afiles WHERE id = 4"), 0);
}

TEST_F(MarksTest, BatchWritesEveryFieldForEveryFileAndCountsRows) {
  // Three different starting points for the rotation cases further down, NULL included.
  exec("UPDATE afiles SET rotate = NULL WHERE id = 6; UPDATE afiles SET rotate = 0 WHERE id = 7;"
       "UPDATE afiles SET rotate = 90 WHERE id = 8");
  // The answer counts writes per field: three fields on three existing files make 9, and file 999
  // adds nothing. The out-of-range values are clamped as in the single-file commands, 9 to 5 and
  // -4 to 0, and the empty comment is a real value that gets stored.
  Value params = {{"fileIds", {6, 7, 8, 999}}, {"rating", 9}, {"cullingFlag", -4}, {"comment", ""}};
  EXPECT_EQ(ok("batch_update_file_metadata", {{"params", params}}), 9);
  EXPECT_EQ(int_value("SELECT COUNT(*) FROM afiles WHERE id IN (6,7,8) AND rating = 5 AND culling_flag = 0 "
                      "AND comments = ''"),
            3);
  // Rotation deltas wrap into 0..359 from NULL, 0 and 90.
  struct Turn {
    std::int64_t delta, id, expected;
  };
  // NULL counts as 0, so -90 gives 270, where a plain remainder would leave -90. 0 + 450 wraps to
  // 90, and 90 + 360 = 450 comes back to 90.
  for (Turn turn : {Turn{-90, 6, 270}, Turn{450, 7, 90}, Turn{360, 8, 90}}) {
    Value p = {{"fileIds", {turn.id}}, {"rotateDelta", turn.delta}};
    EXPECT_EQ(ok("batch_update_file_metadata", {{"params", p}}), 1);
    EXPECT_EQ(int_value("SELECT rotate FROM afiles WHERE id = " + std::to_string(turn.id)), turn.expected);
  }
  // A null comment leaves the comment; only fileIds writes nothing.
  exec("UPDATE afiles SET comments = 'keep' WHERE id = 6");
  // A null field is the same as one left out, so no field remains to write and the count is 0.
  EXPECT_EQ(ok("batch_update_file_metadata", {{"params", {{"fileIds", {6}}, {"comment", nullptr}}}}), 0);
  EXPECT_EQ(text_value("SELECT comments FROM afiles WHERE id = 6"), "keep");
  // The array form of the record.
  EXPECT_EQ(ok("batch_update_file_metadata", {{"params", Value::array({Value::array({6}), true, nullptr, nullptr, nullptr, nullptr})}}), 1);
  // In the array form position replaces the key: the ids come first and the favourite second. The
  // nulls after them are skipped, which is why the call above answers 1.
  EXPECT_EQ(int_value("SELECT is_favorite FROM afiles WHERE id = 6"), 1);
}

TEST_F(MarksTest, BatchFailureKeepsNoWriteOfTheCall) {
  // The trigger accepts files 6 and 7 and stops only file 8, and it leaves ratings alone. Part of
  // the batch is therefore valid, and only a rollback of the whole call can leave no rating of 4.
  exec("CREATE TRIGGER refuse_comment BEFORE UPDATE OF comments ON afiles WHEN NEW.id = 8 "
       "BEGIN SELECT RAISE(ABORT, 'comment refused'); END");
  Value params = {{"fileIds", {6, 7, 8}}, {"rating", 4}, {"comment", "x"}};
  EXPECT_EQ(error("batch_update_file_metadata", {{"params", params}}),
            "Error while updating file metadata: comment refused");
  EXPECT_EQ(int_value("SELECT COUNT(*) FROM afiles WHERE id IN (6,7,8) AND rating = 4"), 0);
  // The bits are set by triggers inside the same transaction, so they have to vanish along with
  // the marks.
  EXPECT_EQ(dirty_bits(6), 0);
}

TEST_F(MarksTest, EmptyBatchAnswersZeroWithoutTheDatabase) {
  // A folder where the database file should be: every open fails.
  db::clear_pooled_connections();
  const std::string path = *db::current_db_path();
  // SQLite may keep -wal and -shm files beside the database. remove() just answers false for one
  // that is not there, so the loop need not check.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  std::filesystem::create_directory(path);
  // This succeeds only if the empty list is answered before a connection is asked for. The next
  // call, with one id, fails on the same path and so proves that the database really cannot be
  // opened.
  EXPECT_EQ(ok("batch_update_file_metadata", {{"params", {{"fileIds", Value::array()}, {"rating", 3}}}}), 0);
  EXPECT_TRUE(error("batch_update_file_metadata", {{"params", {{"fileIds", {1}}, {"rating", 3}}}})
                  .starts_with("Error while updating file metadata: "));
}

TEST_F(MarksTest, XmpImportSwitchStartsOnAndFollowsTheSetting) {
  EXPECT_EQ(ok("get_xmp_import_settings"), (Value{{"importXmpSidecars", true}}));
  EXPECT_EQ(ok("set_xmp_import_settings", {{"importXmpSidecars", false}}), nullptr);
  EXPECT_EQ(ok("get_xmp_import_settings"), (Value{{"importXmpSidecars", false}}));
  EXPECT_TRUE(error("set_xmp_import_settings")
                  .ends_with("command set_xmp_import_settings missing required key importXmpSidecars"));
  // The call without its key failed and must not have put the setting back to its default of true.
  EXPECT_EQ(ok("get_xmp_import_settings"), (Value{{"importXmpSidecars", false}}));
  ok("set_xmp_import_settings", {{"importXmpSidecars", true}});
}

}  // namespace
}  // namespace vyx::marks_test

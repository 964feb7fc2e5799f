// The face commands that change or read single rows, the counters, the cached thumbnail and the
// indexing flags.
#include <gtest/gtest.h>

#include "t_cmds/services.hpp"

#include <string>

#include "face_library.hpp"
#include "t_cmds/faces/faces.hpp"
#include "t_cmds/states/face_index_states.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/pool.hpp"

using vyx::cmds::TestTransport;
using vyx::faces::test::FaceLibrary;
using Json = vyx::json::Value;
namespace sqlite = vyx::sqlite;

namespace {

// The library is declared before the transport, so it is ready first and destroyed last. Counts go
// through the library's own connection and see only what the commands have committed.
class FaceRows : public ::testing::Test {
 protected:
  std::int64_t count(const std::string& sql) { return *sqlite::query_value<std::int64_t>(lib.raw(), sql); }
  FaceLibrary lib;
  TestTransport t;
};

TEST_F(FaceRows, ResetEmptiesTheFaceTablesOrNothingAtAll) {
  lib.visible_person("A");
  lib.visible_person("B");
  // A failing last step rolls the whole reset back.
  lib.exec("CREATE TRIGGER refuse BEFORE UPDATE OF has_faces ON afiles BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger refuses the update of has_faces, which comes after the deletions.
  auto a = t.call("reset_faces");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "Error while resetting faces: refused");
  // ABORT alone undoes just the statement that fired the trigger. The two faces and two persons
  // are still there because the whole transaction was rolled back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM persons"), 2);

  lib.exec("DROP TRIGGER refuse");
  a = t.call("reset_faces");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  // Counts are never negative, so a sum of 0 means that both tables are empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces") + count("SELECT COUNT(*) FROM persons"), 0);
  // The flags must go back to 0 as well, or the images would still count as processed although
  // their faces are gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM afiles WHERE has_faces != 0"), 0);
}

TEST_F(FaceRows, RenameKeepsTheTextAndDeleteUnassignsTheFaces) {
  const auto a = lib.visible_person("A");
  const auto b = lib.visible_person("B");
  // The spaces around the name are kept, and two persons may share one name. An id without a
  // person still answers ok.
  ASSERT_TRUE(t.call("rename_person", {{"personId", a}, {"name", " B "}}).ok);
  ASSERT_TRUE(t.call("rename_person", {{"personId", b}, {"name", " B "}}).ok);
  EXPECT_TRUE(t.call("rename_person", {{"personId", 999}, {"name", "x"}}).ok);
  EXPECT_EQ(count("SELECT COUNT(*) FROM persons WHERE name = ' B '"), 2);

  ASSERT_TRUE(t.call("delete_person", {{"personId", a}}).ok);
  EXPECT_EQ(count("SELECT COUNT(*) FROM persons"), 1);
  // Both faces outlive the deletion; the one that belonged to A just loses its person.
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE person_id IS NULL"), 1);
}

// Ann's own image and face take id 1 in their tables, so two.jpg is file 2 and its faces are 2 and
// 3.
TEST_F(FaceRows, FacesOfAFileKeepTheBoxTextAndTheEmbeddingBytes) {
  const auto p = lib.visible_person("Ann");
  const std::int64_t folder = lib.folder(lib.album("/more"), "/more");
  const auto file = lib.image(folder, "two.jpg");
  lib.face(file, p);
  lib.face(file, std::nullopt);
  // Only face 3 has no person, so this gives the answer one face with an embedding and one
  // without.
  lib.exec("UPDATE faces SET embedding = NULL WHERE person_id IS NULL");

  auto a = t.call("get_faces_for_file", {{"fileId", file}});
  ASSERT_TRUE(a.ok) << a.json;
  // The box is answered as the stored text, a JSON string with escaped quotes and not a nested
  // object, while the embedding becomes an array of byte values.
  EXPECT_EQ(a.json,
            R"([{"id":2,"file_id":2,"bbox":"{\"x\":1,\"y\":2,\"width\":30,\"height\":40}","embedding":[0,7,255],)"
            R"("person_id":1,"person_name":"Ann","created_at":1700000001},)"
            R"({"id":3,"file_id":2,"bbox":"{\"x\":1,\"y\":2,\"width\":30,\"height\":40}","embedding":null,)"
            R"("person_id":null,"person_name":null,"created_at":1700000001}])");
  EXPECT_EQ(t.call("get_faces_for_file", {{"fileId", 12345}}).json, "[]");
}

// The four images in scope carry the flags 1, 1, 2 and 0. Any flag but 0 counts as processed,
// which gives 3 of 4 and leaves 1; the faces are the two on a.jpg and a2.jpg.
TEST_F(FaceRows, StatsCountVisibleImages) {
  const std::int64_t folder = lib.folder(lib.album("/p"), "/p");
  lib.face(lib.image(folder, "a.jpg", 1), std::nullopt);
  lib.face(lib.image(folder, "a2.jpg", 1), std::nullopt);
  lib.image(folder, "b.jpg", 2);
  lib.image(folder, "c.jpg", 0);
  lib.image(folder, "v.mp4", 0, 2);  // videos are not counted
  const std::int64_t outside = lib.folder(lib.album("/v", 2), "/v");
  lib.face(lib.image(outside, "hidden.jpg", 1), std::nullopt);  // out of every album scope
  auto a = t.call("get_face_stats");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"total":4,"processed":3,"unprocessed":1,"faces":2})");
}

// Fails the first statement run on the connection, as a database error would.
int fail_first_statement(unsigned, void* ctx, void*, void*) {
  // This callback only counts the statements as they start. The progress handler below reads the
  // same counter and does the stopping.
  auto* statements = static_cast<int*>(ctx);
  ++*statements;
  return 0;
}
// A nonzero return makes SQLite interrupt the running statement. It is given only while the
// counter is 1, so later statements run to their end.
int interrupt_during_first(void* ctx) { return *static_cast<int*>(ctx) == 1 ? 1 : 0; }

TEST_F(FaceRows, AFailedCountReadsZeroAndUnprocessedNeverWraps) {
  const std::int64_t folder = lib.folder(lib.album("/p"), "/p");
  lib.image(folder, "a.jpg", 1);
  lib.image(folder, "b.jpg", 1);
  int statements = 0;
  sqlite3_trace_v2(lib.raw().get(), SQLITE_TRACE_STMT, fail_first_statement, &statements);
  // With an interval of 1 the handler is asked at practically every step of the statement, so even
  // a count over two rows cannot finish before it is stopped.
  sqlite3_progress_handler(lib.raw().get(), 1, interrupt_during_first, &statements);
  const vyx::faces::FaceStats s = vyx::faces::face_stats(lib.raw());
  // Both hooks point at the local counter, so they are taken off before it goes out of scope.
  sqlite3_progress_handler(lib.raw().get(), 0, nullptr, nullptr);
  sqlite3_trace_v2(lib.raw().get(), 0, nullptr, nullptr);
  // Three or more statements show that the counting went on after the first one failed.
  ASSERT_GE(statements, 3);
  EXPECT_EQ(s.total, 0u);  // the interrupted count
  EXPECT_EQ(s.processed, 2u);
  // Subtracting would give 0 - 2, which wraps to a huge number in an unsigned type; the result
  // stays at 0.
  EXPECT_EQ(s.unprocessed, 0u);
}

TEST_F(FaceRows, ThumbnailIsReadFromTheRowOrMadeOnceAndKept) {
  const auto stored = lib.visible_person("Stored");
  lib.exec("UPDATE persons SET thumbnail = X'010203' WHERE id = " + std::to_string(stored));
  // The three stored bytes 01 02 03 are "AQID" in base64, so the row's thumbnail is answered as it
  // is.
  EXPECT_EQ(t.call("get_person_thumbnail", {{"personId", stored}}).json, "\"AQID\"");

  const auto fresh = lib.visible_person("Fresh");
  // Without a face renderer no crop can be made: null, not a failure, for any id.
  EXPECT_EQ(t.call("get_person_thumbnail", {{"personId", fresh}}).json, "null");
  EXPECT_EQ(t.call("get_person_thumbnail", {{"personId", 4242}}).json, "null");

  int renders = 0;
  std::optional<std::int64_t> cover_seen;
  // The renderer goes into a copy of the process services, which leaves the process's own set as
  // it was.
  auto services = std::make_shared<vyx::cmds::Services>(vyx::cmds::Services::process());
  services->face_crops = [&](const sqlite::Connection&, std::int64_t, std::optional<std::int64_t> cover)
      -> vyx::Result<std::optional<std::vector<std::uint8_t>>> {
    ++renders;
    cover_seen = cover;
    return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF});
  };
  t.states().manage(services);
  // Face 1 is on Stored's image, so face 2 is the one that belongs to Fresh.
  lib.exec("UPDATE persons SET cover_face_id = 2 WHERE id = " + std::to_string(fresh));
  EXPECT_EQ(t.call("get_person_thumbnail", {{"personId", fresh}}).json, "\"/9j/\"");
  EXPECT_EQ(t.call("get_person_thumbnail", {{"personId", fresh}}).json, "\"/9j/\"");
  // The first call rendered the crop and stored its three bytes in the row; the second was
  // answered from there.
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(cover_seen, 2);
  EXPECT_EQ(count("SELECT length(thumbnail) FROM persons WHERE id = " + std::to_string(fresh)), 3);

  // The managed object is the one held here, so a new renderer takes effect without managing it
  // again.
  services->face_crops = [](const sqlite::Connection&, std::int64_t, std::optional<std::int64_t>)
      -> vyx::Result<std::optional<std::vector<std::uint8_t>>> { return vyx::fail("cannot decode"); };
  // A new person has no stored thumbnail, so the call reaches the failing renderer, and its error
  // comes back behind the command's own text.
  const auto broken = lib.visible_person("Broken");
  EXPECT_EQ(t.call("get_person_thumbnail", {{"personId", broken}}).error(),
            "Error while getting person thumbnail: cannot decode");
}

TEST_F(FaceRows, IndexingStateShowsProgressOnlyWhileRunning) {
  auto status = t.states().try_get<vyx::cmds::FaceIndexingStatus>();
  auto progress = t.states().try_get<vyx::cmds::FaceIndexProgressState>();
  ASSERT_TRUE(status && progress);
  // The progress is filled in while running is still false, so the null below comes from the flag
  // and not from missing progress.
  progress->progress = {.current = 3, .total = 9, .faces_found = 4, .phase = "clustering"};
  EXPECT_EQ(t.call("is_face_indexing").json, "[false,null]");
  status->running = true;
  EXPECT_EQ(t.call("is_face_indexing").json,
            R"([true,{"current":3,"total":9,"faces_found":4,"phase":"clustering"}])");
}

TEST_F(FaceRows, DatabaseRefusalsAnswerTheCommandsTexts) {
  // The fixture opened its database before this point; from here on the commands are refused one.
  ASSERT_TRUE(vyx::db::begin_db_storage_migration());
  const std::string refusal = "Database storage migration is in progress.";
  struct Case {
    const char* command;
    Json args;
    std::string text;
  };
  // The loop uses EXPECT because a failed ASSERT would return early and skip the end of the
  // migration, which nothing in the fixture undoes.
  for (const Case& c : {Case{"reset_faces", Json::object(), "Error while resetting faces: "},
                        Case{"get_face_stats", Json::object(), "Error while getting face stats: "},
                        Case{"get_persons", {{"sort", 0}}, "Error while getting persons: "},
                        Case{"get_persons_page",
                             {{"request", {{"sort", 0}, {"offset", 0}, {"limit", 1}, {"search", ""}}}},
                             "Error while getting persons page: "},
                        Case{"rename_person", {{"personId", 1}, {"name", "x"}}, "Error while renaming person: "},
                        Case{"delete_person", {{"personId", 1}}, "Error while deleting person: "},
                        Case{"get_faces_for_file", {{"fileId", 1}}, "Error while getting faces for file: "},
                        Case{"get_person_thumbnail", {{"personId", 1}}, "Error while getting person thumbnail: "}})
    EXPECT_EQ(t.call(c.command, c.args).error(), c.text + refusal) << c.command;
  vyx::db::end_db_storage_migration();
}

}  // namespace

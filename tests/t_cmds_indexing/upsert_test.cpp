// The scan upsert: its five cases with exactly the columns each writes, the Motion Photo check
// of unchanged JPEG rows, what a refresh keeps of the user's edits, the staleness marks, the
// change-during-read refusal, concurrent inserts of one new file, and the single-file commands.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "library_fixture.hpp"
#include "platform/cloud.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using indexing::UpsertOutcome;
using Columns = std::map<std::string, std::string>;

// Readers that answer from tables the test fills in; dimensions 100x80 unless told otherwise.
struct FakeReaders {
  std::map<std::string, indexing::Dimensions> dims;
  std::map<std::string, std::uint64_t> motion;
  std::map<std::string, indexing::EmbeddedMetadata> embedded;
  // Atomic because the concurrent insert test runs four upserts at once, and each of them may
  // reach the counting reader from its own thread.
  std::atomic<int> motion_checks{0};
  // Called by the dimension reader before it answers, so a test can alter the file in the middle
  // of a read. Empty means no interference.
  std::function<void(const std::string&)> during_read;

  // The lambdas keep a pointer to this object, so it has to live as long as the readers are in
  // use. The whole set is replaced: a reader not assigned here keeps the default of FileReaders.
  void install(indexing::IndexingServices& indexing) {
    indexing::FileReaders r;
    r.read_image_dimensions = [this](const std::string& p) -> Result<indexing::Dimensions> {
      if (during_read) during_read(p);
      auto it = dims.find(p);
      return it == dims.end() ? indexing::Dimensions{100, 80} : it->second;
    };
    r.detect_motion_photo = [this](const std::string& p) -> std::optional<std::uint64_t> {
      ++motion_checks;
      auto it = motion.find(p);
      if (it == motion.end()) return std::nullopt;
      return it->second;
    };
    r.read_embedded_metadata = [this](const std::string& p) -> Result<indexing::EmbeddedMetadata> {
      auto it = embedded.find(p);
      return it == embedded.end() ? indexing::EmbeddedMetadata{} : it->second;
    };
    indexing.readers = std::move(r);
  }
};

class Upsert : public testing_indexing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    readers_.install(*indexing_);
    // The switch is shared by the whole process, hence TearDown turns it on again. While it is
    // off, a refresh takes dates and position from the file; the refresh test below covers both
    // settings.
    utils::set_xmp_import_enabled(false);
    folder_ = root_folder();
  }
  void TearDown() override {
    // Drops the lambdas that point into readers_ before the fixture goes, since the services are
    // held by a shared pointer and may have other holders.
    indexing_->readers = {};
    utils::set_xmp_import_enabled(true);
    LibraryFixture::TearDown();
  }
  // The content need not be a real image, because dimensions, motion offset and embedded metadata
  // come from readers_ by path. Only the bytes' length and the file times matter; the default is
  // 10 bytes long.
  std::string file(const std::string& name, const std::string& content = "jpeg bytes") {
    const fs::path p = root_ / name;
    testkit::write_file(p, content);
    return p.string();
  }
  // Each call moves the scan time on by one second, first to 1,700,000,001,000 ms. Without that
  // step an unchanged file would show no changed column at all, and the tests that expect exactly
  // last_scan_time would fail. It changes scan_ without a lock, so threads must not share it.
  Result<indexing::UpsertResult> upsert(const std::string& path, std::int64_t kind = 1) {
    scan_ += UnixMillis{1000};
    return indexing::upsert_file_from_path(*indexing_, folder_, path, kind, scan_);
  }
  // Reads the committed row over a fresh connection, every column as text: NULL becomes "<null>",
  // a real 5 becomes "5.0", and a blob is cut at its first zero byte. A missing row gives an empty
  // map, whose [] then yields empty strings.
  Columns row(std::int64_t id) {
    auto c = connect();
    auto st = c.prepare("SELECT * FROM afiles WHERE id = ?1");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind(1, id));
    Columns out;
    auto has = st->step();
    if (!has || !*has) return out;
    for (int i = 0; i < sqlite3_column_count(st->get()); ++i) {
      const char* v = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), i));
      out[sqlite3_column_name(st->get(), i)] = v ? v : "<null>";
    }
    return out;
  }
  // Walks the columns of b only, so one found just in a would go unnoticed. That cannot happen
  // between two rows read by row(), as both come from the same SELECT *.
  static std::set<std::string> changed(const Columns& a, const Columns& b) {
    std::set<std::string> out;
    for (const auto& [k, v] : b)
      if (!a.count(k) || a.at(k) != v) out.insert(k);
    return out;
  }

  std::shared_ptr<indexing::IndexingServices> indexing_ = std::make_shared<indexing::IndexingServices>();
  FakeReaders readers_;
  std::int64_t folder_ = 0;
  UnixMillis scan_{1'700'000'000'000};
};

TEST_F(Upsert, PlaceholdersAreRecordedWithoutBeingReadAndRewrittenOnceLocal) {
  const std::string p = file("cloud.jpg");
  std::int64_t id = 0;
  {
    auto cloud = std::make_shared<platform::FakeCloudPlaceholders>();
    // Lives only to the end of this block, so the last upsert of the test meets the same path as
    // an ordinary local file.
    platform::ScopedCloudPlaceholders scoped(cloud);
    cloud->mark(p);

    // A new placeholder: a minimal row, never read.
    auto inserted = upsert(p);
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(inserted->outcome, UpsertOutcome::Inserted);
    id = *inserted->file.id;
    Columns r0 = row(id);
    EXPECT_EQ(r0["cloud_only"], "1");
    EXPECT_EQ(r0["metadata_pending"], "1");
    EXPECT_EQ(r0["width"], "<null>");
    // With nothing read from the file there is no capture date, so the modification time stands in
    // for it.
    EXPECT_EQ(r0["taken_date"], r0["modified_at"]);
    EXPECT_EQ(readers_.motion_checks, 0);

    // One more scan of the same placeholder: `before` prepares the file, `columns` is the exact
    // set the upsert may change, apart from the two file times.
    struct Step {
      const char* what;
      std::function<void()> before;
      std::set<std::string> columns;
    };
    const Step steps[] = {
        {"known placeholder", [] {}, {"last_scan_time"}},
        {"placeholder grew", [&] { testkit::write_file(p, "a longer placeholder body"); }, {"size", "last_scan_time"}},
    };
    Columns before = r0;
    for (const Step& step : steps) {
      step.before();
      auto r = upsert(p);
      ASSERT_TRUE(r) << step.what << ": " << r.error();
      // Even a changed size counts as Kept here: the new size is stored, but the content is still
      // not read.
      EXPECT_EQ(r->outcome, UpsertOutcome::Kept) << step.what;
      EXPECT_TRUE(r->file.cloud_only) << step.what;
      Columns after = row(id);
      auto diff = changed(before, after);
      diff.erase("modified_at");  // the write may land in a new second
      diff.erase("created_at");
      EXPECT_EQ(diff, step.columns) << step.what;
      // The next step is compared with this one's result, not with the first insert, so earlier
      // changes do not show up again.
      before = after;
    }
    EXPECT_EQ(readers_.motion_checks, 0);
  }
  // Downloaded: the pending row is read in full.
  auto local = upsert(p);
  ASSERT_TRUE(local) << local.error();
  // Nothing was written to the file since the last placeholder scan, so this full read comes from
  // the row being pending and not from a change on disk.
  EXPECT_EQ(local->outcome, UpsertOutcome::Updated);
  Columns r = row(id);
  EXPECT_EQ(r["metadata_pending"], "0");
  EXPECT_EQ(r["cloud_only"], "0");
  EXPECT_EQ(r["width"], "100");
}

TEST_F(Upsert, LocalCasesAndTheMotionPhotoCheck) {
  const std::string p = file("a.jpg");
  auto inserted = upsert(p);
  ASSERT_TRUE(inserted) << inserted.error();
  EXPECT_EQ(inserted->outcome, UpsertOutcome::Inserted);
  const std::int64_t id = *inserted->file.id;
  // 0 means checked and nothing found, while NULL means not checked yet. The difference keeps
  // later scans from checking the same file again.
  EXPECT_EQ(row(id)["motion_photo_offset"], "0");
  EXPECT_EQ(row(id)["width"], "100");

  // Unchanged: only the scan time.
  Columns before = row(id);
  auto kept = upsert(p);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->outcome, UpsertOutcome::Kept);
  EXPECT_EQ(changed(before, row(id)), (std::set<std::string>{"last_scan_time"}));

  // A row from before Motion Photo detection, carrying a Live Photo pair: checked once.
  exec("UPDATE afiles SET motion_photo_offset = NULL, media_subtype = 'live_photo' WHERE id = ?1", id);
  // Taken after the direct UPDATE, so that the test's own edits are not counted as the upsert's.
  before = row(id);
  auto checked = upsert(p);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->outcome, UpsertOutcome::Updated);
  // The check found no motion offset, so it stores 0 and leaves the subtype alone. The next upsert
  // finds 0 instead of NULL and reports Kept.
  EXPECT_EQ(changed(before, row(id)), (std::set<std::string>{"last_scan_time", "motion_photo_offset"}));
  EXPECT_EQ(row(id)["media_subtype"], "live_photo");
  auto again = upsert(p);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->outcome, UpsertOutcome::Kept);

  // Found a Motion Photo: it replaces the Live Photo mark.
  exec("UPDATE afiles SET motion_photo_offset = NULL WHERE id = ?1", id);
  // The offset was set back to NULL just before; with the stored 0 the upsert would not look at
  // the file again and 4242 would never be found.
  readers_.motion[p] = 4242;
  auto motion = upsert(p);
  ASSERT_TRUE(motion);
  EXPECT_EQ(row(id)["media_subtype"], "motion_photo");
  EXPECT_EQ(row(id)["motion_photo_offset"], "4242");

  // Changed on disk: rewritten, the user's edits kept, thumbnail and embedding marked stale.
  exec("UPDATE afiles SET rating = 4, is_favorite = 1, culling_flag = 1, rotate = 90, comments = 'mine', "
       "has_tags = 1, embeds = x'00' WHERE id = ?1", id);
  // A thumb_mtime of 5 gives the upsert something to clear: the NULL counted at the end can then
  // only come from the staleness mark.
  exec("INSERT INTO athumbs (file_id, error_code, thumb_mtime) VALUES (?1, 0, 5)", id);
  readers_.dims[p] = {640, 480};
  // Grows the file from 10 to 22 bytes, so the change shows in the size even when the rewrite
  // falls within the same second as the first write.
  testkit::write_file(p, "new jpeg bytes, longer");
  auto rewritten = upsert(p);
  ASSERT_TRUE(rewritten) << rewritten.error();
  EXPECT_EQ(rewritten->outcome, UpsertOutcome::Updated);
  Columns r = row(id);
  EXPECT_EQ(r["rating"], "4");
  EXPECT_EQ(r["is_favorite"], "1");
  EXPECT_EQ(r["culling_flag"], "1");
  EXPECT_EQ(r["rotate"], "90");
  EXPECT_EQ(r["comments"], "mine");
  EXPECT_EQ(r["has_tags"], "1");
  EXPECT_EQ(r["width"], "640");
  // The blob x'00' would read as an empty string, so "<null>" proves the embedding was really
  // removed.
  EXPECT_EQ(r["embeds"], "<null>");
  // The thumbnail row stays and only loses its time; a deleted row would give a count of 0.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM athumbs WHERE file_id = ?1 AND thumb_mtime IS NULL", id), 1);
  EXPECT_FALSE(rewritten->file.has_embedding.value_or(false));
}

TEST_F(Upsert, RefreshStalenessAndDatesFollowTheXmpSwitch) {
  const std::string p = file("b.jpg");
  auto inserted = upsert(p);
  ASSERT_TRUE(inserted);
  const std::int64_t id = *inserted->file.id;
  // Marker values the file cannot supply: the fake metadata is empty, so a surviving 1 or 5 means
  // the stored value was kept, and anything else means the file's was taken.
  exec("UPDATE afiles SET embeds = x'01', taken_date = 1, gps_latitude = 5 WHERE id = ?1", id);
  exec("INSERT INTO athumbs (file_id, error_code, thumb_mtime) VALUES (?1, 0, 5)", id);

  // Only the width was corrected: the thumbnail is remade, the embedding stays.
  readers_.dims[p] = {101, 80};
  // Called directly instead of through the upsert, because the bytes on disk are unchanged and an
  // upsert would just keep the row. Only the reported width differs, 101 against 100.
  auto fixed = indexing::refresh_file_metadata(*indexing_, id, p, scan_);
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM athumbs WHERE file_id = ?1 AND thumb_mtime IS NULL", id), 1);
  EXPECT_EQ(row(id)["embeds"], "\x01");
  // The switch was off: dates and position follow the file.
  EXPECT_NE(row(id)["taken_date"], "1");
  EXPECT_EQ(row(id)["gps_latitude"], "<null>");

  utils::set_xmp_import_enabled(true);
  exec("UPDATE afiles SET taken_date = 1, gps_latitude = 5, e_title = NULL WHERE id = ?1", id);
  readers_.embedded[p].title = "From the file";
  auto kept = indexing::refresh_file_metadata(*indexing_, id, p, scan_);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(row(id)["taken_date"], "1");
  // The stored 5 comes back as "5.0" because the column holds a real number.
  EXPECT_EQ(row(id)["gps_latitude"], "5.0");
  EXPECT_EQ(row(id)["e_title"], "From the file");  // an empty title is filled from the file
  exec("UPDATE afiles SET e_title = 'Typed' WHERE id = ?1", id);
  ASSERT_TRUE(indexing::refresh_file_metadata(*indexing_, id, p, scan_));
  // The file still offers "From the file", but a title already present is not overwritten.
  EXPECT_EQ(row(id)["e_title"], "Typed");
}

TEST_F(Upsert, AFileWrittenWhileItIsReadIsNotStored) {
  const std::string p = file("c.jpg");
  auto inserted = upsert(p);
  ASSERT_TRUE(inserted);
  const std::int64_t id = *inserted->file.id;
  const Columns before = row(id);
  // The new text is longer than the 10 bytes first written, so the size gives the change away even
  // if the file time stays the same.
  readers_.during_read = [&](const std::string& path) { testkit::write_file(path, "being copied ... more bytes"); };
  auto r = indexing::refresh_file_metadata(*indexing_, id, p, scan_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Source changed during metadata extraction");
  // Compares the entire row, last_scan_time included: a refused refresh writes nothing.
  EXPECT_EQ(row(id), before);
}

TEST_F(Upsert, ConcurrentInsertsOfOneNewFileLeaveOneRow) {
  for (int round = 0; round < 5; ++round) {
    // A new name for each round, since the race exists only while the file has no row yet.
    const std::string p = file("race" + std::to_string(round) + ".jpg");
    // Filled with failures, so a slot that no thread wrote fails the check below. Each thread
    // writes only its own slot, which needs no lock.
    std::vector<Result<indexing::UpsertResult>> results(4, fail("not run"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] { results[t] = indexing::upsert_file_from_path(*indexing_, folder_, p, 1, scan_); });
    for (auto& th : threads) th.join();
    // All four calls must succeed: a thread that loses the race gets a result, not a constraint
    // error.
    for (auto& r : results) ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE name = ?1", "race" + std::to_string(round) + ".jpg"), 1);
  }
}

TEST_F(Upsert, PromptTransactionSurvivesAWriterCommittingInBetween) {
  const std::string p = file("d.png");
  auto inserted = upsert(p);
  ASSERT_TRUE(inserted);
  const std::int64_t id = *inserted->file.id;
  indexing::FileReaders r = indexing_->readers;
  // Set only after the insert, so the prompt reaches the row through the second upsert. The spaces
  // at both ends are there to show that the stored comment is trimmed.
  r.read_ai_prompt_metadata = [](const std::string&) -> indexing::OptText { return " a cat in a hat "; };
  indexing_->readers = r;
  std::thread writer;
  // Runs in the middle of the upsert's prompt step. The 50 ms pause gives the other connection
  // time to commit, or to start waiting for the lock, before the upsert goes on.
  indexing::set_prompt_transaction_hook([&] {
    writer = std::thread([&] { exec("UPDATE afiles SET rating = 3 WHERE id = ?1", id); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  auto kept = upsert(p);
  indexing::set_prompt_transaction_hook({});
  // Has to come before the first ASSERT: returning with a thread still joinable would end the
  // process. If the hook never ran, there is no thread and join throws, which fails the test.
  writer.join();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(row(id)["comments"], "a cat in a hat");
  // Both writes survive: the upsert neither fails on the foreign commit nor puts the old rating
  // back.
  EXPECT_EQ(row(id)["rating"], "3");
}

TEST_F(Upsert, SingleFileCommands) {
  const std::string txt = file("notes.txt", "text");
  auto refused = call("add_file_to_db", {{"folderId", folder_}, {"filePath", txt}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "Unsupported file type: " + txt);

  const std::string jpg = file("e.jpg");
  auto added = call("add_file_to_db", {{"folderId", folder_}, {"filePath", jpg}});
  ASSERT_TRUE(added.ok) << added.json;
  const std::int64_t id = added.value()["id"].get<std::int64_t>();
  testkit::write_file(jpg, "changed content");
  auto updated = call("update_file_info", {{"fileId", id}, {"filePath", jpg}});
  ASSERT_TRUE(updated.ok) << updated.json;
  // "changed content" is 15 bytes long, against 10 when the file was added.
  EXPECT_EQ(updated.value()["size"].get<std::int64_t>(), 15);
  // The path exists, so "File not found" refers to the missing row 999.
  auto missing = call("update_file_info", {{"fileId", 999}, {"filePath", jpg}});
  EXPECT_EQ(missing.error(), "Error while updating file info: File not found");
}

}  // namespace
}  // namespace vyx

// The operations built on the staged transfers, run through the crash harness: a fault at every
// step, a kill before and after every step followed by the start-up recovery, and after each
// run every file whole under its old or new name, its group all old or all new, no staging
// name, the rows on their files, and no record left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "delete_library.hpp"
#include "fileop_harness.hpp"
#include "platform/file_info.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_cmds/fileops/transfer.hpp"
#include "t_cmds/fileops/xmp_journal.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::fileops {
namespace {

using testkit::FileGroup;
using testkit::HarnessContext;
using testkit::HarnessOp;
using testkit::run_harness;

using testkit::run_harness;
using testkit::second_file_system;

// Each builder below returns a HarnessOp whose lambdas capture the fixture, so an operation may
// only run while its test is alive. `reset` rebuilds the folders and their rows, `setup` adds the
// files of one scenario and needs those rows, and `run` carries the operation out.
class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto library = testkit::create_harness_library();
    db_ = library.db_path;
    library_ = library.library_id;
    app_data_ = library.app_data;
    a_ = home_.path() / "lib/a";
    b_ = home_.path() / "lib/b";
  }
  // The members, the home folder among them, are destroyed only after TearDown, so the pool is
  // cleared while the database they name still exists.
  void TearDown() override { db::clear_pooled_connections(); }

  // A new connection for each call, owned by the caller and opened apart from the pool. The busy
  // timeout makes it wait for a lock held elsewhere instead of failing at once.
  sqlite::Connection connect() {
    auto c = sqlite::Connection::open(db_, db::kOpenFlags);
    EXPECT_TRUE(c);
    EXPECT_TRUE(c->busy_timeout(db::kBusyTimeoutMs));
    return std::move(*c);
  }

  // The folders afresh, the album with its two folder rows (ids 1 and 2), no file rows.
  void fresh_library(const fs::path& dest) {
    std::error_code ec;
    fs::remove_all(a_, ec);
    fs::remove_all(dest, ec);
    fs::create_directories(a_);
    fs::create_directories(dest);
    auto c = connect();
    // Children go before parents: files name folders and folders name albums, so no row is left
    // pointing at a deleted one in between.
    ASSERT_TRUE(c.exec("DELETE FROM afiles; DELETE FROM afolders; DELETE FROM albums"));
    ASSERT_TRUE(sqlite::execute(c, "INSERT INTO albums (id, name, path) VALUES (1, 'lib', ?1)", a_.string()));
    // Both folders belong to album 1, although its path is `a_` and `dest` lies outside it. The
    // name 'b' is fixed, so a destination has to end in "b" for row and folder to agree.
    ASSERT_TRUE(sqlite::execute(c, "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'a', ?1), (2, 1, 'b', ?2)",
                                a_.string(), dest.string()));
  }
  // Without `row` the file exists on disk only, as sidecars and replaced targets do. With it, the
  // row is added to folder 1.
  void file(const fs::path& p, std::int64_t seconds, std::optional<std::int64_t> row = std::nullopt,
            const char* subtype = nullptr, std::optional<std::int64_t> partner = std::nullopt) {
    // Content and length depend on name and time, so a file and the one it replaces can be told
    // apart: IMG_1.HEIC at 1'600'000'001 has 9 + 10 + 1036 = 1055 bytes, the older one at
    // 1'500'000'000 has 1070.
    testkit::write_file(p, "bytes of " + p.filename().string() + std::string(1000 + seconds % 97, 'x'));
    // Set after the write, which would otherwise put the current time back.
    testkit::set_mtime(p, seconds);
    if (row) testkit::add_file_row(db_, *row, 1, p.filename().string(), subtype, partner);
  }

  HarnessOp base(std::string name, const fs::path& dest) {
    HarnessOp op;
    op.name = std::move(name);
    op.roots = {a_, dest};
    op.db_path = [this] { return db_; };
    op.app_data = [this] { return app_data_; };
    op.library_id = [this] { return library_; };
    // `dest` is captured by value because the operation outlives the argument. The records go
    // first, since one from an earlier run would name the same paths that are about to be rebuilt.
    op.reset = [this, dest] {
      std::error_code ec;
      fs::remove_all(op_record_folder(app_data_, library_), ec);
      fresh_library(dest);
    };
    return op;
  }

  // A Live Photo (IMG_1.HEIC with IMG_1.MOV), its Apple sidecar and an XMP sidecar, moved to
  // `dest` with its rows, as a move command does it: the record first, then the sidecars, the
  // companions and the main file, then one transaction for the rows, then the commit.
  HarnessOp group_move(const fs::path& dest, bool replace) {
    // The destination's prefix only changes the name shown for the run; the steps below are the
    // same on either file system.
    HarnessOp op = base(std::string("group move") + (replace ? " replacing" : "") +
                            (dest.string().starts_with("/dev/shm") ? " to another file system" : ""),
                        dest);
    op.setup = [this, dest, replace] {
      file(a_ / "IMG_1.HEIC", 1'600'000'001, 1, "live_photo", 2);
      file(a_ / "IMG_1.MOV", 1'600'000'002, 2);
      file(a_ / "IMG_1.AAE", 1'600'000'003);
      file(a_ / "IMG_1.HEIC.xmp", 1'600'000'004);
      file(a_ / "other.jpg", 1'600'000'005, 3);  // stays where it is
      // Only the main file meets an existing target; the places of its companions and sidecars are
      // free.
      if (replace) file(dest / "IMG_1.HEIC", 1'500'000'000);
    };
    // Old and new place of the four files that must travel together. other.jpg is left out, as it
    // does not belong to the group.
    op.groups = {FileGroup{{a_ / "IMG_1.HEIC", dest / "IMG_1.HEIC"},
                           {a_ / "IMG_1.MOV", dest / "IMG_1.MOV"},
                           {a_ / "IMG_1.AAE", dest / "IMG_1.AAE"},
                           {a_ / "IMG_1.HEIC.xmp", dest / "IMG_1.HEIC.xmp"}}};
    op.run = [this, dest, replace](const HarnessContext& h) -> Status {
      const fs::path main = a_ / "IMG_1.HEIC", main_to = dest / "IMG_1.HEIC";
      // The staging and backup names are planned before anything moves, because the record has to
      // name them first and the transfer must then use the very same ones. The AAE file has no
      // row, hence no id.
      std::vector<CompanionMove> companions = {
          {2, a_ / "IMG_1.MOV", dest / "IMG_1.MOV", plan_transfer_names(dest / "IMG_1.MOV", "move")},
          {std::nullopt, a_ / "IMG_1.AAE", dest / "IMG_1.AAE", plan_transfer_names(dest / "IMG_1.AAE", "move")}};
      const TransferNames main_names = plan_transfer_names(main_to, "move");
      OpRecord rec;
      rec.kind = "move_files";
      rec.library_id = library_;
      for (const auto& c : companions)
        rec.steps.push_back(planned_step(RecordedStep::Op::move, c.source, c.target, c.names.staging, c.names.backup));
      rec.steps.push_back(planned_step(RecordedStep::Op::move, main, main_to, main_names.staging, main_names.backup));
      // Place before and after for each file with a row: folder 1 to folder 2 under an unchanged
      // name.
      rec.rows = {{1, {1, "IMG_1.HEIC"}, {2, "IMG_1.HEIC"}}, {2, {1, "IMG_1.MOV"}, {2, "IMG_1.MOV"}}};
      // Work that does not go through `h.steps` announces itself with a point. A non-zero result
      // is an errno, and the operation must then fail as if that work had.
      if (int e = h.point("record")) return fail(platform::sys_error(e).message);
      VYX_TRY(OperationRecord record, OperationRecord::begin(app_data_, rec));

      DirIndexCache cache;
      // The sidecars' paths come from the journal, which the transfer makes itself, so they cannot
      // be in the record when it is begun. The callback adds them and rewrites the record; an
      // error from it goes back to the transfer.
      XmpRunOptions xmp_options{h.steps, [&](const sidecars::XmpMoveJournal& journal) -> Status {
                                  for (const auto& e : journal.entries)
                                    record.record().xmp.push_back({e.source, e.destination, e.temporary, e.copied, e.size});
                                  if (int e = h.point("record")) return fail(platform::sys_error(e).message);
                                  return record.rewrite();
                                }};
      VYX_TRY(XmpTransfer xmp, transfer_xmp_sidecars({{main, main_to}}, cache, false, true, xmp_options));
      VYX_TRY(GroupMoveResult moved, move_file_group_files(h.steps, main, main_to, companions, replace, main_names));

      // Main file first, then the companions, the reverse of the recorded order. The results are
      // dropped because the caller reports the error that led here. The XMP sidecars are not
      // handled here; on these paths `xmp` is simply never committed.
      auto undo_files = [&] {
        (void)restore_transfer_source(moved.main, main);
        rollback_group_moves(moved.companions);
      };
      auto c = connect();
      // No transaction is open yet, so only the files need undoing.
      if (int e = h.point("db-begin")) {
        undo_files();
        return fail(platform::sys_error(e).message);
      }
      // IMMEDIATE takes the write lock at once, so a busy database shows here and not halfway
      // through the updates.
      if (auto s = c.exec("BEGIN IMMEDIATE"); !s) {
        undo_files();
        return s;
      }
      // The new places are read from the record's own rows, so what is written cannot differ from
      // what was recorded.
      for (const auto& row : rec.rows)
        (void)sqlite::execute(c, "UPDATE afiles SET folder_id = ?1, name = ?2 WHERE id = ?3", row.after.folder_id,
                              row.after.name, row.id);
      // Rows and files both have to go back: a rollback alone would leave the old rows pointing at
      // files that have moved.
      if (int e = h.point("db-commit")) {
        (void)c.exec("ROLLBACK");
        undo_files();
        return fail(platform::sys_error(e).message);
      }
      // SQLite can leave the transaction open when COMMIT fails, for instance on a busy database,
      // so it is rolled back explicitly.
      if (auto s = c.exec("COMMIT"); !s) {
        (void)c.exec("ROLLBACK");
        undo_files();
        return s;
      }
      // The rows are committed, so nothing from here on returns an error or undoes a file. Backup
      // paths are copied before the cleanup so that the disk can be checked for them afterwards.
      std::vector<fs::path> backups;
      for (TransferRecord* t : {&moved.main, &moved.companions[0].record, &moved.companions[1].record}) {
        if (t->backup()) backups.push_back(*t->backup());
        cleanup_transfer_backup(*t);
      }
      // Comes after the database commit, the last point at which the move could still be undone.
      xmp.commit(cache);
      // A backup that could not go is the next start's to remove.
      for (const auto& b : backups)
        if (fs::exists(fs::symlink_status(b))) record.keep();
      // No phase is set here, unlike in the operations below: this one has rows, and their place
      // shows which side of the transaction it reached.
      return ok();
    };
    return op;
  }

  // A staged copy of one file (replacing or not), recorded by its phase.
  HarnessOp single_copy(bool replace) {
    HarnessOp op = base(std::string("copy_file_staged") + (replace ? " replacing" : ""), b_);
    op.setup = [this, replace] {
      file(a_ / "IMG_2.JPG", 1'600'000'010);
      if (replace) file(b_ / "IMG_2.JPG", 1'500'000'000);
    };
    // The third value is set only for this operation, the one that leaves its source in place.
    op.groups = {FileGroup{{a_ / "IMG_2.JPG", b_ / "IMG_2.JPG", true}}};
    op.run = [this, replace](const HarnessContext& h) -> Status {
      const TransferNames names = plan_transfer_names(b_ / "IMG_2.JPG", "copy");
      OpRecord rec;
      rec.kind = "copy_files";
      rec.library_id = library_;
      rec.steps.push_back(
          planned_step(RecordedStep::Op::copy, a_ / "IMG_2.JPG", b_ / "IMG_2.JPG", names.staging, names.backup));
      if (int e = h.point("record")) return fail(platform::sys_error(e).message);
      VYX_TRY(OperationRecord record, OperationRecord::begin(app_data_, rec));
      VYX_TRY(TransferRecord copied, copy_file_staged(h.steps, a_ / "IMG_2.JPG", b_ / "IMG_2.JPG", replace, names));
      // A copy changes no rows, so the phase is what marks it as finished. It is written once the
      // target is in place and before the backup goes, because without the backup the old target
      // could not be brought back.
      if (int e = h.point("record")) return fail(platform::sys_error(e).message);
      VYX_TRY_STATUS(record.set_phase("committed"));
      const auto backup = copied.backup();
      cleanup_transfer_backup(copied);
      // symlink_status does not follow links, so a backup that is itself a dangling link still
      // counts as present and keeps the record.
      if (backup && fs::exists(fs::symlink_status(*backup))) record.keep();
      return ok();
    };
    return op;
  }

  // A folder with a subfolder moved into another folder.
  HarnessOp tree_move(const fs::path& dest) {
    HarnessOp op = base(std::string("tree move") + (dest.string().starts_with("/dev/shm") ? " to another file system" : ""),
                        dest);
    op.setup = [this] {
      fs::create_directories(a_ / "trip/day2");
      file(a_ / "trip/IMG_3.JPG", 1'600'000'020);
      file(a_ / "trip/day2/IMG_4.JPG", 1'600'000'021);
    };
    // Two files at different depths show whether the subfolder came along whole.
    op.groups = {FileGroup{{a_ / "trip/IMG_3.JPG", dest / "trip/IMG_3.JPG"},
                           {a_ / "trip/day2/IMG_4.JPG", dest / "trip/day2/IMG_4.JPG"}}};
    op.run = [this, dest](const HarnessContext& h) -> Status {
      const TransferNames names = plan_transfer_names(dest / "trip", "move");
      OpRecord rec;
      rec.kind = "move_tree";
      rec.library_id = library_;
      // One step covers the whole tree; the files inside are not recorded one by one.
      rec.steps.push_back(planned_step(RecordedStep::Op::move, a_ / "trip", dest / "trip", names.staging, names.backup));
      if (int e = h.point("record")) return fail(platform::sys_error(e).message);
      VYX_TRY(OperationRecord record, OperationRecord::begin(app_data_, rec));
      VYX_TRY(TransferRecord moved, move_file_staged(h.steps, a_ / "trip", dest / "trip", false, names));
      if (int e = h.point("record")) return fail(platform::sys_error(e).message);
      VYX_TRY_STATUS(record.set_phase("committed"));
      cleanup_transfer_backup(moved);
      return ok();
    };
    return op;
  }

  // The XMP transfer alone: a RAW+JPEG pair's shared sidecar copied for the JPEG that leaves.
  HarnessOp xmp_transfer() {
    HarnessOp op = base("XMP transfer", b_);
    op.setup = [this] {
      file(a_ / "IMG_5.CR2", 1'600'000'030);
      file(a_ / "IMG_5.JPG", 1'600'000'031);
      file(a_ / "IMG_5.xmp", 1'600'000'032);
      file(a_ / "IMG_5.JPG.xmp", 1'600'000'033);
    };
    // Only the JPEG's own sidecar has to be in one place or the other. IMG_5.xmp is not listed,
    // because the CR2 that stays shares it.
    op.groups = {FileGroup{{a_ / "IMG_5.JPG.xmp", b_ / "IMG_5.JPG.xmp"}}};
    op.run = [this](const HarnessContext& h) -> Status {
      // The record begins without steps or rows. Its only entries are the sidecars that the
      // callback adds.
      OpRecord rec;
      rec.kind = "xmp_transfer";
      rec.library_id = library_;
      if (int e = h.point("record")) return fail(platform::sys_error(e).message);
      VYX_TRY(OperationRecord record, OperationRecord::begin(app_data_, rec));
      DirIndexCache cache;
      XmpRunOptions options{h.steps, [&](const sidecars::XmpMoveJournal& journal) -> Status {
                              for (const auto& e : journal.entries)
                                record.record().xmp.push_back({e.source, e.destination, e.temporary, e.copied, e.size});
                              if (int e = h.point("record")) return fail(platform::sys_error(e).message);
                              return record.rewrite();
                            }};
      // The pair tells where the JPEG is going; the JPEG itself is not moved by this operation.
      VYX_TRY(XmpTransfer xmp, transfer_xmp_sidecars({{a_ / "IMG_5.JPG", b_ / "IMG_5.JPG"}}, cache, false, true, options));
      if (int e = h.point("record")) return fail(platform::sys_error(e).message);
      VYX_TRY_STATUS(record.set_phase("committed"));
      xmp.commit(cache);
      return ok();
    };
    return op;
  }

  testkit::TempHome home_;
  std::string db_, library_;
  // `a_` is the source folder of every operation, `b_` the destination on the same file system;
  // SetUp places both under `home_`.
  fs::path app_data_, a_, b_;
};

// The same operations with a destination in /dev/shm. rename(2) cannot cross file systems, so a
// move there cannot be a plain rename.
class ShmHarness : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    // A skip in SetUp keeps the test body from running, so `other()` is never called while `shm_`
    // is empty.
    if (!second_file_system()) GTEST_SKIP() << "no second file system";
    shm_.emplace(fs::path("/dev/shm"));
  }
  fs::path other() const { return shm_->path() / "b"; }
  std::optional<testkit::TempDir> shm_;
};

TEST_F(Harness, GroupMove) { run_harness(group_move(b_, false)); }
TEST_F(Harness, GroupMoveReplacing) { run_harness(group_move(b_, true)); }
TEST_F(ShmHarness, GroupMove) { run_harness(group_move(other(), false)); }
TEST_F(ShmHarness, GroupMoveReplacing) { run_harness(group_move(other(), true)); }
TEST_F(Harness, CopyFileStaged) { run_harness(single_copy(false)); }
TEST_F(Harness, CopyFileStagedReplacing) { run_harness(single_copy(true)); }
TEST_F(Harness, TreeMove) { run_harness(tree_move(b_)); }
TEST_F(ShmHarness, TreeMove) { run_harness(tree_move(other())); }
TEST_F(Harness, XmpTransfer) { run_harness(xmp_transfer()); }

// Every case starts from the same well-formed record and spoils one field, so that field alone is
// the reason for keeping it.
TEST_F(Harness, ARecordThatFailsACheckIsKeptAndNothingTouched) {
  fresh_library(b_);
  file(a_ / "IMG_9.JPG", 1'600'000'040);
  const auto before = testkit::snapshot({a_, b_});
  struct Case {
    std::string name;
    std::function<void(OpRecord&)> spoil;
  };
  const Case cases[] = {
      {"unknown kind", [](OpRecord& r) { r.kind = "shred"; }},
      {"staging outside its folder", [this](OpRecord& r) { r.steps[0].staging = a_ / ".vyx-move-x"; }},
      {"a hidden name not its own", [this](OpRecord& r) { r.steps[0].backup = b_ / ".vyx-xmp-x.tmp"; }},
      {"a step on a staging name", [this](OpRecord& r) { r.steps[0].source = a_ / ".vyx-copy-1"; }},
  };
  for (const auto& c : cases) {
    OpRecord rec;
    rec.kind = "move_files";
    rec.library_id = library_;
    rec.steps.push_back(planned_step(RecordedStep::Op::move, a_ / "IMG_9.JPG", b_ / "IMG_9.JPG", b_ / ".vyx-move-1",
                                     b_ / ".vyx-backup-1"));
    c.spoil(rec);
    auto record = OperationRecord::begin(app_data_, rec);
    ASSERT_TRUE(record);
    const fs::path path = record->path();
    // Kept on purpose, so that it stays on disk like the record of an interrupted run.
    record->keep();
    ::testing::internal::CaptureStderr();
    auto report = recover_file_operations(platform::FileSteps{}, app_data_, library_, [](std::int64_t) {
      return Result<std::optional<RowPlace>>(std::nullopt);
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.kept, 1) << c.name;
    EXPECT_NE(err.find("File operation record could not be recovered: "), std::string::npos) << c.name << err;
    EXPECT_TRUE(fs::exists(path)) << c.name;
    EXPECT_EQ(testkit::snapshot({a_, b_}), before) << c.name;
    // Removed by hand, or the next case would find two records and `kept` would not be 1.
    fs::remove(path);
  }
}

}  // namespace
}  // namespace vyx::fileops

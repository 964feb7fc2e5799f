// Staged transfers: one rename where one does, a staged copy where the file crosses, a backup of
// what is replaced until the commit, and every failure or dropped record put back as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "t_cmds/fileops/transfer.hpp"
#include "testkit.hpp"

namespace vyx::fileops {
namespace {

using platform::FaultPlan;
using platform::FileSteps;
using platform::FsStep;
using testkit::read_file;
using testkit::write_file;

// The search goes through the whole tree because a staged file or a backup can be left beside the
// source, beside the destination or deeper in a folder.
std::vector<std::string> hidden_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().starts_with(".vyx-")) out.push_back(e.path().filename().string());
  return out;
}

// The first rename crosses devices; `fail` names a later sub-step to fail with EIO; every
// created path is noted.
struct Plan {
  bool across = false;
  std::optional<FsStep> fail;
  // The list is shared with the hooks that steps() hands out, so a test can read it from the plan
  // after the FileSteps has done its work.
  std::shared_ptr<std::vector<fs::path>> created = std::make_shared<std::vector<fs::path>>();
  static Plan of(bool across, std::optional<FsStep> fail = std::nullopt) {
    Plan p;
    p.across = across;
    p.fail = fail;
    return p;
  }
  FileSteps steps() const {
    // The counter and the flag are made anew in each call of steps(), so each FileSteps starts
    // with an unused fault. They are held by shared_ptr so that copies of the hook count together.
    auto renames = std::make_shared<int>(0);
    auto fired = std::make_shared<bool>(false);
    auto made = created;
    // Copying *this keeps the hook valid after the plan is gone, which calls such as
    // Plan::of(true).steps() on a temporary need.
    return FileSteps(FaultPlan{.before =
                                   [=, *this](FsStep s, const fs::path&) {
                                     // Only the first rename reports another device. The later
                                     // ones, such as the one that puts the staged copy in place,
                                     // have to work or the transfer could never finish. The
                                     // counter moves on rename steps only, because && stops before
                                     // it for the others.
                                     if (across && s == FsStep::rename && (*renames)++ == 0) return EXDEV;
                                     // The fault fires once, so that the undo which follows can
                                     // use the same kind of step. With `across` and a failing
                                     // rename together, the first rename gives EXDEV and the
                                     // second EIO.
                                     if (fail && s == *fail && !*fired) {
                                       *fired = true;
                                       return EIO;
                                     }
                                     return 0;
                                   },
                               .after = [made](FsStep s, const fs::path& p) { if (s == FsStep::create) made->push_back(p); },
                               .before_publish = {}});
  }
};

class Transfers : public ::testing::Test {
 protected:
  // Each test starts with the source in place and the destination's name free. Both folders lie in
  // one temporary directory, so a crossing between file systems has to be imitated by the plan.
  void SetUp() override {
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "dst");
    write_file(src(), "new photo");
  }
  fs::path src(const char* n = "IMG_1.JPG") const { return dir_ / "src" / n; }
  fs::path dst(const char* n = "IMG_1.JPG") const { return dir_ / "dst" / n; }
  testkit::TempDir dir_;
};

TEST_F(Transfers, AMoveOnOneFileSystemIsOneRename) {
  Plan plan;
  ::testing::internal::CaptureStderr();
  auto r = move_file_staged(plan.steps(), src(), dst(), false);
  // The whole of stderr is compared, so a move by one rename prints this line and nothing else.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "File moved successfully: " + dst().string() + "\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(plan.created->empty()) << "no staging file";
  EXPECT_FALSE(r->backup());
  EXPECT_EQ(read_file(dst()), "new photo");
  // This commits the record and returns the destination's path. Without it the record would undo
  // the move when it goes out of scope.
  EXPECT_EQ(cleanup_transfer_backup(*r), dst().string());
  EXPECT_FALSE(fs::exists(src()));
}

TEST_F(Transfers, AMoveAcrossFileSystemsStagesBesideTheDestination) {
  Plan plan = Plan::of(true);
  ::testing::internal::CaptureStderr();
  auto r = move_file_staged(plan.steps(), src(), dst(), false);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(plan.created->size(), 1u);
  // The staged copy is made in the destination's own directory, so that putting it in place is a
  // rename within one file system and the file never shows there half written.
  EXPECT_EQ(plan.created->front().parent_path(), dir_ / "dst");
  EXPECT_TRUE(plan.created->front().filename().string().starts_with(".vyx-move-"));
  EXPECT_FALSE(fs::exists(src()));
  EXPECT_EQ(read_file(dst()), "new photo");
  cleanup_transfer_backup(*r);
  EXPECT_TRUE(hidden_names(dir_.path()).empty());
}

TEST_F(Transfers, AReplacedDestinationIsKeptAsABackupUntilTheCommit) {
  // Four rounds: move and copy, each once undone and once committed. The files are written again
  // in every round because a committed move takes the source away.
  for (const char* op : {"move", "copy"})
    for (bool commit : {false, true}) {
      SCOPED_TRACE(std::string(op) + (commit ? " commit" : " undo"));
      write_file(src(), "new photo");
      write_file(dst(), "old photo");
      ::testing::internal::CaptureStderr();
      {
        auto r = std::string_view(op) == "move" ? move_file_staged(FileSteps{}, src(), dst(), true)
                                                 : copy_file_staged(FileSteps{}, src(), dst(), true);
        ASSERT_TRUE(r) << r.error();
        // While the record is open, the old and the new photo both exist, the old one under the
        // backup name. That is what makes either outcome possible.
        ASSERT_TRUE(r->backup());
        EXPECT_TRUE(r->backup()->filename().string().starts_with(".vyx-backup-"));
        EXPECT_EQ(read_file(*r->backup()), "old photo");
        EXPECT_EQ(read_file(dst()), "new photo");
        if (commit) cleanup_transfer_backup(*r);
      }  // an uncommitted record undoes itself here
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(read_file(dst()), commit ? "new photo" : "old photo");
      // The source is missing in one case only, the committed move. For that, !commit is false and
      // the operation isn't "copy"; an undone move has put it back, and a copy never took it.
      EXPECT_EQ(fs::exists(src()), !commit || std::string_view(op) == "copy");
      if (fs::exists(src())) {
        EXPECT_EQ(read_file(src()), "new photo");
      }
      EXPECT_TRUE(hidden_names(dir_.path()).empty());
      fs::remove(dst());
    }
}

TEST_F(Transfers, ASourceThatCannotBeRemovedRollsTheMoveBack) {
  write_file(dst(), "old photo");
  // An existing destination takes the staged copy, on one file system too.
  Plan plan = Plan::of(false, FsStep::remove);
  ::testing::internal::CaptureStderr();
  auto r = move_file_staged(plan.steps(), src(), dst(), true);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File source cleanup failed; move was rolled back: Input/output error (os error 5)");
  // By the time the source can't be removed, the new photo is already at the destination and the
  // old one in a backup. The undo has to take both steps back.
  EXPECT_EQ(read_file(src()), "new photo");
  EXPECT_EQ(read_file(dst()), "old photo");
  EXPECT_TRUE(hidden_names(dir_.path()).empty());
}

TEST_F(Transfers, RefusalsAndFailuresNameTheirStep) {
  // The occupied name is a separate one, so that dst() stays free and can show after each case
  // that nothing was left there.
  write_file(dst("taken.JPG"), "theirs");
  struct Case {
    std::string name;
    std::function<Result<TransferRecord>()> run;
    std::string message;
  };
  const std::string io = "Input/output error (os error 5)";
  // The message depends on the step that fails. A plain copy's first rename is the one that places
  // it, so it fails with EIO at once; the move in the last case needs the EXDEV first to get to
  // its staged copy, and its second rename then fails.
  const Case cases[] = {
      {"copy onto itself", [&] { return copy_file_staged(FileSteps{}, src(), src(), true); }, "Cannot replace a file with itself"},
      {"move onto itself", [&] { return move_file_staged(FileSteps{}, src(), src(), true); }, "Source and destination are the same file"},
      {"copy, taken", [&] { return copy_file_staged(FileSteps{}, src(), dst("taken.JPG"), false); },
       "Destination file already exists: " + dst("taken.JPG").string()},
      {"move, taken", [&] { return move_file_staged(FileSteps{}, src(), dst("taken.JPG"), false); },
       "Destination file already exists: " + dst("taken.JPG").string()},
      {"copy fails", [&] { return copy_file_staged(Plan::of(false, FsStep::write).steps(), src(), dst(), false); },
       "Failed to copy file: " + io},
      {"copy not placed", [&] { return copy_file_staged(Plan::of(false, FsStep::rename).steps(), src(), dst(), false); },
       "Failed to finalize file copy: " + io},
      {"move copy fails", [&] { return move_file_staged(Plan::of(true, FsStep::sync).steps(), src(), dst(), false); },
       "Failed to stage file move: " + io},
      {"move not placed", [&] { return move_file_staged(Plan::of(true, FsStep::rename).steps(), src(), dst(), false); },
       "Failed to finalize file move: " + io},
  };
  // The cases share one source file, which works because each of them has to leave it untouched.
  // The name is printed with every check to tell which case failed.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto r = c.run();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
    EXPECT_EQ(read_file(src()), "new photo") << c.name;
    EXPECT_EQ(read_file(dst("taken.JPG")), "theirs") << c.name;
    EXPECT_FALSE(fs::exists(dst())) << c.name;
    EXPECT_TRUE(hidden_names(dir_.path()).empty()) << c.name;
  }
  // The policy is compared exactly, case included. An unknown or empty word counts as not
  // replacing, which is the choice that loses no file.
  for (auto [policy, replace] : {std::pair{"replace", true}, {"Replace", false}, {"", false}, {"keep", false}})
    EXPECT_EQ(is_replace_conflict_policy(policy), replace) << policy;
}

TEST_F(Transfers, AFileThatAppearsAfterTheCheckIsNeverReplaced) {
  for (bool across : {false, true}) {
    bool planted = false;
    auto renames = std::make_shared<int>(0);
    // `across` and the counter are copied into this hook, while the publish hook below takes
    // `planted` by reference and may change it.
    FileSteps steps(FaultPlan{.before = [=](FsStep s, const fs::path&) { return across && s == FsStep::rename && (*renames)++ == 0 ? EXDEV : 0; },
                              .after = {},
                              .before_publish = [&](const fs::path& target) {
                                // The file is planted at the last moment before the destination's
                                // name is taken, so a check made earlier has already passed. The
                                // flag keeps it to one write, and the comparison leaves other
                                // targets alone.
                                if (target == dst() && !planted) {
                                  planted = true;
                                  write_file(target, "arrived meanwhile");
                                }
                              }});
    ::testing::internal::CaptureStderr();
    auto r = move_file_staged(steps, src(), dst(), false);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << across;
    EXPECT_EQ(read_file(dst()), "arrived meanwhile");
    EXPECT_EQ(read_file(src()), "new photo");
    EXPECT_TRUE(hidden_names(dir_.path()).empty());
    // The planted file has to go, or the second round would be refused by the early check and
    // never get to the publish step.
    fs::remove(dst());
  }
}

TEST_F(Transfers, AGroupWhoseMainFileFailsPutsItsCompanionsBack) {
  write_file(src("IMG_1.MOV"), "video");
  write_file(src("IMG_1.AAE"), "edits");
  // The main file's destination is taken, while those of its companions are free. The group fails
  // because of the main file, and the companions have to be back at their sources.
  write_file(dst(), "occupied");
  std::vector<CompanionMove> companions = {{7, src("IMG_1.MOV"), dst("IMG_1.MOV"), {}},
                                              {std::nullopt, src("IMG_1.AAE"), dst("IMG_1.AAE"), {}}};
  ::testing::internal::CaptureStderr();
  auto r = move_file_group_files(FileSteps{}, src(), dst(), companions, false);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Destination file already exists: " + dst().string());
  EXPECT_EQ(read_file(src("IMG_1.MOV")), "video");
  EXPECT_EQ(read_file(src("IMG_1.AAE")), "edits");
  EXPECT_FALSE(fs::exists(dst("IMG_1.MOV")));
  EXPECT_EQ(read_file(dst()), "occupied");

  fs::remove(dst());
  ::testing::internal::CaptureStderr();
  // The same list of companions is used again, which works only because the failed attempt put
  // their files back.
  auto ok = move_file_group_files(FileSteps{}, src(), dst(), companions, false);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->companions.size(), 2u);
  // The records keep the order of the list, so entry 0 is the video with its id 7; the second
  // companion was given without an id.
  EXPECT_EQ(ok->companions[0].library_id, 7);
  EXPECT_EQ(ok->companions[0].source, src("IMG_1.MOV").string());
  // Only the companions are rolled back here. The main file's record is separate and is committed
  // below, so it doesn't undo itself at the end of the test.
  rollback_group_moves(ok->companions);
  EXPECT_EQ(read_file(src("IMG_1.MOV")), "video");
  EXPECT_FALSE(fs::exists(dst("IMG_1.AAE")));
  cleanup_transfer_backup(ok->main);
}

TEST_F(Transfers, APartlyRemovedFolderGetsBackOnlyWhatIsMissing) {
  fs::create_directories(dir_ / "album/sub");
  write_file(dir_ / "album/a.jpg", "a");
  write_file(dir_ / "album/sub/b.jpg", "b");
  ASSERT_TRUE(FileSteps{}.copy_tree(dir_ / "album", dir_ / "dst/album"));
  // The source's removal stopped after a.jpg: sub/b.jpg is still there (and may be edited).
  fs::remove(dir_ / "album/a.jpg");
  write_file(dir_ / "album/sub/b.jpg", "b, still in place");
  // The record is built by hand to describe a move whose tree has been copied in full while its
  // source is half removed. Its undo is a plain rename, which can't simply put the folder back
  // because "album" still exists.
  TransferRecord record(FileSteps{}, TransferRecord::Kind::move, dir_ / "album", dir_ / "dst/album", std::nullopt,
                        platform::FsUndo::renamed(dir_ / "album", dir_ / "dst/album"));
  // The two trees are merged file by file: "a.jpg" is missing and comes from the copy, "sub/b.jpg"
  // is there and keeps its newer content. Taking the copy's version would lose an edit.
  ASSERT_TRUE(restore_transfer_source(record, dir_ / "album"));
  EXPECT_EQ(read_file(dir_ / "album/a.jpg"), "a");
  EXPECT_EQ(read_file(dir_ / "album/sub/b.jpg"), "b, still in place");
  EXPECT_FALSE(fs::exists(dir_ / "dst/album"));
}

TEST_F(Transfers, SidecarCopiesRollBackNewestFirst) {
  write_file(src("a.xmp"), "a");
  write_file(src("b.xmp"), "b");
  std::vector<TransferRecord> copies;
  std::vector<std::string> removed;
  FileSteps steps(FaultPlan{.before = {}, .after = [&](FsStep s, const fs::path& p) { if (s == FsStep::remove) removed.push_back(p.filename().string()); }, .before_publish = {}});
  ::testing::internal::CaptureStderr();
  // Each record is moved out of its result into the list, so that the list owns the undo and the
  // copy isn't taken back when the temporary result goes away.
  for (const char* n : {"a.xmp", "b.xmp"}) copies.push_back(std::move(*copy_file_staged(steps, src(n), dst(n), false)));
  write_file(dst("a.xmp"), "edited by someone");  // no longer the copy: kept, and said so
  rollback_sidecar_copy(copies);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Only "b.xmp" still is the file that was copied, so it is the only one removed. The refusal for
  // "a.xmp" shows up on stderr.
  EXPECT_EQ(removed, std::vector<std::string>{"b.xmp"});
  EXPECT_NE(err.find("Failed to rollback copied sidecar: Failed to remove copied destination: "), std::string::npos) << err;
  EXPECT_EQ(read_file(dst("a.xmp")), "edited by someone");
  EXPECT_FALSE(fs::exists(dst("b.xmp")));
}

}  // namespace
}  // namespace vyx::fileops

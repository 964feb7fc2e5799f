// The file steps: each one whole or not at all, never replacing, never following a link out of
// the tree it works on, and its inverse taking it back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <tuple>

#include "platform/file_info.hpp"
#include "platform/fs_steps.hpp"
#include "testkit.hpp"

namespace vyx::platform {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// Every name below `dir` that starts with ".vyx-".
std::vector<std::string> staging_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code nothing is thrown: a folder that cannot be opened gives an empty list, and
  // an error on the way ends the walk with the names found so far. Links to folders are not
  // entered.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(".vyx-")) out.push_back(it->path().string());
  return out;
}

// Fails sub-step `step` with `error` (the first time it comes), and makes the first rename
// cross devices when `across` is set.
FileSteps failing_at(FsStep step, int error, bool across = false) {
  // The counters sit behind shared pointers because the hook captures by value and cannot change
  // its own copies; this way copies of the hook also count together.
  auto renames = std::make_shared<int>(0);
  auto fired = std::make_shared<bool>(false);
  return FileSteps(FaultPlan{
      .before = [=](FsStep s, const fs::path&) {
        // The crossing is looked at before the fault. With step rename and across set, the first
        // rename answers EXDEV, and the second, which belongs to the staged copy, gets the
        // injected error.
        if (across && s == FsStep::rename && (*renames)++ == 0) return EXDEV;
        // The fault fires once, so a later sub-step of the same kind, such as one needed to clean
        // up, can go through.
        if (s == step && !*fired) {
          *fired = true;
          return error;
        }
        // Zero means no fault, and the real sub-step runs.
        return 0;
      },
      .after = {},
      .before_publish = {}});
}

// A source with content, mode and modification time that differ from what a fresh file would get,
// and a free target in a sibling folder. The constructor names the paths first and then makes
// them; TempDir is declared first because the paths are built from it.
struct Fixture {
  TempDir dir;
  fs::path src, dst_dir, dst;
  Fixture() : src(dir / "a/IMG_1.JPG"), dst_dir(dir / "b"), dst(dir / "b/IMG_1.JPG") {
    fs::create_directories(dir / "a");
    fs::create_directories(dst_dir);
    write_file(src, std::string(200'000, 'p'));
    ::chmod(src.c_str(), 0640);
    testkit::set_mtime(src, 1'500'000'000);
  }
};

// Fails each listed sub-step with two errors, on a new Fixture each time. A result must carry the
// injected errno and its kind, and the disk must look as if nothing had been tried.
TEST(FileSteps, SubStepFaultsLeaveTheSourceAndNoStagingName) {
  struct Case {
    const char* op;
    FsStep step;
  };
  const Case cases[] = {
      {"copy", FsStep::create},  {"copy", FsStep::write},       {"copy", FsStep::rename},
      {"move", FsStep::create},  {"move", FsStep::write},       {"move", FsStep::sync},
      {"move", FsStep::rename},  {"move", FsStep::sync_folder}, {"move", FsStep::remove},
  };
  for (const auto& c : cases)
    for (int error : {EIO, ENOSPC}) {
      SCOPED_TRACE(std::string(c.op) + " " + std::string(fs_step_name(c.step)) + " " + std::to_string(error));
      Fixture f;
      // A copy is not made to cross: its rename case needs the injected error at the first rename,
      // where EXDEV would otherwise come instead.
      const bool move = std::string_view(c.op) == "move";
      // A move's first rename crosses devices so that it takes the staged copy.
      auto steps = failing_at(c.step, error, move);
      auto r = move ? steps.move(f.src, f.dst) : steps.copy_new(f.src, f.dst);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, error == EIO ? FsErrorKind::io : FsErrorKind::no_space);
      EXPECT_EQ(r.error().error_number, error);
      EXPECT_EQ(read_file(f.src), std::string(200'000, 'p'));
      // This holds for the late sub-steps too: a move that fails at sync_folder or remove must not
      // leave a second copy of the file at the target.
      EXPECT_FALSE(fs::exists(f.dst));
      EXPECT_TRUE(staging_names(f.dir.path()).empty());
    }
}

TEST(FileSteps, CopyKeepsModeAndTimesAndItsUndoRemovesOnlyAnUnchangedCopy) {
  Fixture f;
  auto r = FileSteps{}.copy_new(f.src, f.dst);
  ASSERT_TRUE(r) << r.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(f.dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(r->kind, FsUndo::Kind::remove_copy);
  // The undo record carries the size of what was copied, here the Fixture's 200,000 bytes.
  EXPECT_EQ(r->size, 200'000u);

  write_file(f.dst, "edited since");  // someone worked on the copy: it is theirs now
  auto kept = FileSteps{}.undo(*r);
  // The edit took the file from 200,000 bytes to 12, so it is no longer the copy that was made.
  // The undo refuses with exists and leaves it alone.
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, FsErrorKind::exists);
  EXPECT_EQ(read_file(f.dst), "edited since");

  // copy_new does not replace, so the edited file has to go before a second copy can be made.
  fs::remove(f.dst);
  auto again = FileSteps{}.copy_new(f.src, f.dst);
  ASSERT_TRUE(again);
  ASSERT_TRUE(FileSteps{}.undo(*again));
  EXPECT_FALSE(fs::exists(f.dst));
  EXPECT_TRUE(FileSteps{}.undo(*again)) << "undoing twice finds nothing to do";
}

TEST(FileSteps, ExistingTargetsAreNeverReplaced) {
  for (bool across : {false, true})
    for (const char* op : {"rename", "move", "copy"}) {
      SCOPED_TRACE(std::string(op) + (across ? " across" : ""));
      // A plain rename has no copy to fall back on, so the crossing round leaves it out.
      if (across && std::string_view(op) == "rename") continue;
      Fixture f;
      write_file(f.dst, "already here");
      // Error 0 is no fault, whatever sub-step is named with it; what remains of the plan is the
      // crossing at the first rename.
      auto steps = failing_at(FsStep::mkdir, 0, across);
      auto r = std::string_view(op) == "rename" ? steps.rename(f.src, f.dst)
               : std::string_view(op) == "move" ? steps.move(f.src, f.dst)
                                                : steps.copy_new(f.src, f.dst);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, FsErrorKind::exists);
      EXPECT_EQ(read_file(f.dst), "already here");
      EXPECT_EQ(read_file(f.src), std::string(200'000, 'p'));
      EXPECT_TRUE(staging_names(f.dir.path()).empty());
    }
}

TEST(FileSteps, AFileCreatedAtTheTargetAfterTheCheckIsNeverReplaced) {
  for (bool across : {false, true})
    for (const char* op : {"move", "copy"}) {
      SCOPED_TRACE(std::string(op) + (across ? " across" : ""));
      if (across && std::string_view(op) == "copy") continue;  // a copy has no rename to cross
      Fixture f;
      auto renames = std::make_shared<int>(0);
      // The target is free when the step starts, and before_publish puts a file there at the last
      // moment. A check made earlier cannot see it, so the publishing call itself must refuse to
      // replace. The before hook sends a move through the staged copy when across is set.
      FileSteps steps(FaultPlan{
          .before = [=](FsStep s, const fs::path&) { return across && s == FsStep::rename && (*renames)++ == 0 ? EXDEV : 0; },
          .after = {},
          .before_publish = [&](const fs::path& target) { write_file(target, "someone else's"); }});
      auto r = std::string_view(op) == "move" ? steps.move(f.src, f.dst) : steps.copy_new(f.src, f.dst);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, FsErrorKind::exists);
      EXPECT_EQ(read_file(f.dst), "someone else's");
      EXPECT_EQ(read_file(f.src), std::string(200'000, 'p'));
      EXPECT_TRUE(staging_names(f.dir.path()).empty());
    }
}

TEST(FileSteps, AMoveToAnotherFileSystemAndBack) {
  TempDir dir;
  auto here = file_identity(dir.path());
  auto there = file_identity("/dev/shm");
  // The same device number would make the move a plain rename, and the test would then say nothing
  // about crossing.
  if (!there || ::access("/dev/shm", W_OK) != 0 || there->device == here->device)
    GTEST_SKIP() << "no second writable file system";
  // The second folder is made below /dev/shm, so the two TempDirs lie on different devices.
  TempDir shm_root(fs::path("/dev/shm"));
  write_file(dir / "IMG_2.CR2", "raw bytes");
  testkit::set_mtime(dir / "IMG_2.CR2", 1'400'000'000);
  auto r = FileSteps{}.move(dir / "IMG_2.CR2", shm_root / "IMG_2.CR2");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(fs::exists(dir / "IMG_2.CR2"));
  EXPECT_EQ(read_file(shm_root / "IMG_2.CR2"), "raw bytes");
  // The copy is a new file, so the old time shows that the move carried it over.
  EXPECT_EQ(stat_path(shm_root / "IMG_2.CR2")->modified, FileTime{std::chrono::seconds{1'400'000'000}});
  EXPECT_TRUE(staging_names(shm_root.path()).empty());
  // The undo crosses as well: the file has to be copied back and removed from the second file
  // system.
  ASSERT_TRUE(FileSteps{}.undo(*r));
  EXPECT_EQ(read_file(dir / "IMG_2.CR2"), "raw bytes");
  EXPECT_FALSE(fs::exists(shm_root / "IMG_2.CR2"));
  // A plain rename does not cross.
  EXPECT_EQ(FileSteps{}.rename(dir / "IMG_2.CR2", shm_root / "x").error().kind, FsErrorKind::cross_device);
}

// The three links are the cases where following would go wrong: ".." leads back into the tree, "/"
// leads to the whole system, and "missing" leads nowhere.
TEST(FileSteps, ATreeWithLinksIsCopiedWithTheLinksAsLinks) {
  TempDir dir;
  fs::create_directories(dir / "tree/sub");
  write_file(dir / "tree/sub/IMG_1.JPG", "one");
  fs::create_symlink("..", dir / "tree/sub/up");
  fs::create_symlink("/", dir / "tree/root");
  fs::create_symlink("missing", dir / "tree/dangling");
  ASSERT_TRUE(FileSteps{}.copy_tree(dir / "tree", dir / "copy"));
  EXPECT_EQ(read_file(dir / "copy/sub/IMG_1.JPG"), "one");
  EXPECT_TRUE(fs::is_symlink(dir / "copy/sub/up"));
  EXPECT_EQ(fs::read_symlink(dir / "copy/sub/up"), "..");
  EXPECT_EQ(fs::read_symlink(dir / "copy/root"), "/");
  EXPECT_EQ(fs::read_symlink(dir / "copy/dangling"), "missing");
  // The count is of direct entries: sub, root and dangling. The link up lies one level down.
  EXPECT_EQ(testkit::entry_count(dir / "copy"), 3u);

  // A restore copies only what is missing and leaves what is there.
  fs::remove(dir / "copy/sub/IMG_1.JPG");
  write_file(dir / "copy/kept.txt", "mine");
  // With keep, folders and links already there are no error; the removed picture is copied again
  // and kept.txt, which the source does not have, stays.
  ASSERT_TRUE(FileSteps{}.copy_tree(dir / "tree", dir / "copy", ExistingEntry::keep));
  EXPECT_EQ(read_file(dir / "copy/sub/IMG_1.JPG"), "one");
  EXPECT_EQ(read_file(dir / "copy/kept.txt"), "mine");
  // Without keep, the existing root folder is enough to refuse the copy.
  EXPECT_EQ(FileSteps{}.copy_tree(dir / "tree", dir / "copy").error().kind, FsErrorKind::exists);
}

TEST(FileSteps, ASpecialFileFailsTheCopyWithNothingOfItMade) {
  TempDir dir;
  fs::create_directories(dir / "tree");
  // A pipe is a telling case: opening one for reading can wait for a writer that never comes, so
  // the kind has to be known before the content is read.
  ASSERT_EQ(::mkfifo((dir / "tree/pipe").c_str(), 0644), 0);
  auto r = FileSteps{}.copy_tree(dir / "tree", dir / "copy");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Cannot copy special file: " + (dir / "tree/pipe").string());
  // The check is on the pipe's own name; it leaves open whether the folder around it was made
  // before the failure.
  EXPECT_FALSE(fs::exists(dir / "copy/pipe"));
  EXPECT_TRUE(staging_names(dir.path()).empty());
  // A single copy must give the same text as the tree copy, naming the source and not the target.
  auto single = FileSteps{}.copy_new(dir / "tree/pipe", dir / "pipe-copy");
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().text, "Cannot copy special file: " + (dir / "tree/pipe").string());
  EXPECT_TRUE(staging_names(dir.path()).empty());
}

TEST(FileSteps, RemoveTreeNeverFollowsALinkOut) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  write_file(dir / "outside/precious.jpg", "keep");
  fs::create_directories(dir / "tree/a/b");
  write_file(dir / "tree/a/b/x.jpg", "x");
  // This link is met inside the walk, while linked-root is handed over as the tree itself. Both
  // point at the same folder, whose picture shows if either was followed.
  fs::create_symlink(dir / "outside", dir / "tree/a/link");
  fs::create_symlink(dir / "outside", dir / "linked-root");
  ASSERT_TRUE(FileSteps{}.remove_tree(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside/precious.jpg"), "keep");
  // A link given as the tree is removed itself.
  ASSERT_TRUE(FileSteps{}.remove_tree(dir / "linked-root"));
  EXPECT_FALSE(fs::is_symlink(dir / "linked-root"));
  EXPECT_EQ(read_file(dir / "outside/precious.jpg"), "keep");
}

TEST(FileSteps, RemoveTreeMeetsALinkSwappedInDuringTheWalkAsALink) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  write_file(dir / "outside/precious.jpg", "keep");
  fs::create_directories(dir / "tree/one");
  fs::create_directories(dir / "tree/two/deep");
  write_file(dir / "tree/one/f", "f");
  write_file(dir / "tree/two/deep/g", "g");
  // After the first entry goes, both folders become links to the outside folder: whichever the
  // walk reaches next, it was listed as a folder and is now a link.
  bool swapped = false;
  FileSteps steps(FaultPlan{.before = {},
                            .after =
                                [&](FsStep s, const fs::path&) {
                                  // The swap happens once. Without the flag, removing the links
                                  // would call the hook again and it would put new ones in their
                                  // place, so the tree could not become empty.
                                  if (s != FsStep::remove || swapped) return;
                                  swapped = true;
                                  for (const char* n : {"one", "two"}) {
                                    std::error_code ec;
                                    // remove_all takes a link away without entering it. The error
                                    // codes are ignored because the folder the walk is in may be
                                    // in an unusual state at this moment; the checks below decide.
                                    fs::remove_all(dir / "tree" / n, ec);
                                    fs::create_symlink(dir / "outside", dir / "tree" / n, ec);
                                  }
                                },
                            .before_publish = {}});
  auto r = steps.remove_tree(dir / "tree");
  // If the hook never ran, the checks below would pass without a link having been met.
  ASSERT_TRUE(swapped);
  // Success is expected although entries vanish under the walk. If g goes first, for example, its
  // folder deep is already gone when the walk comes back to it.
  EXPECT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(dir / "outside/precious.jpg"), "keep");
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(FileSteps, MakeDirsAndItsUndo) {
  TempDir dir;
  auto made = FileSteps{}.make_dirs(dir / "x/y/z");
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
  // The record lists the three folders made, x, x/y and x/y/z, and not the temporary folder that
  // was there before.
  EXPECT_EQ(made->folders.size(), 3u);
  // A folder can be removed only when it is empty, so the undo has to go from z up to x.
  ASSERT_TRUE(FileSteps{}.undo(*made));
  EXPECT_FALSE(fs::exists(dir / "x"));
  // A failure half way removes what it made.
  auto failed = failing_at(FsStep::mkdir, EACCES).make_dirs(dir / "p/q");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FsErrorKind::permission);
  EXPECT_FALSE(fs::exists(dir / "p"));
  write_file(dir / "file", "f");
  // A regular file where a parent folder should be is answered with not_found, the same kind as a
  // parent that does not exist.
  EXPECT_EQ(FileSteps{}.make_dirs(dir / "file/sub").error().kind, FsErrorKind::not_found);
}

TEST(FileSteps, ErrorKindsFollowTheErrno) {
  // The kind, and the code the error carries once it flows into a Result.
  const std::tuple<int, FsErrorKind, ErrorCode> table[] = {
      {EEXIST, FsErrorKind::exists, ErrorCode::exists},
      {ENOENT, FsErrorKind::not_found, ErrorCode::not_found},
      {EXDEV, FsErrorKind::cross_device, ErrorCode::cross_device},
      {ENOSPC, FsErrorKind::no_space, ErrorCode::no_space},
      {EIO, FsErrorKind::io, ErrorCode::other},
      {EACCES, FsErrorKind::permission, ErrorCode::permission},
      {ENOTEMPTY, FsErrorKind::not_empty, ErrorCode::other},
      {ELOOP, FsErrorKind::is_link, ErrorCode::other},
      {ECANCELED, FsErrorKind::cancelled, ErrorCode::cancelled},
      {EBUSY, FsErrorKind::other, ErrorCode::other},
  };
  // Several kinds share one code: EIO, ENOTEMPTY and ELOOP each have a kind of their own but
  // become ErrorCode::other, as EBUSY does. A caller that must tell them apart has to look at the
  // kind before the error is converted.
  for (auto [e, kind, code] : table) {
    auto err = fs_error(e, "/p");
    EXPECT_EQ(err.kind, kind) << e;
    EXPECT_EQ(err.text, sys_error(e).message);
    // The assignment is the implicit conversion that also happens when a step's error is returned
    // as a Result.
    const Error as_result = err;
    EXPECT_EQ(as_result.code, code) << e;
    EXPECT_EQ(as_result.text(), err.text);
  }
}

// A step's failure keeps its code through VYX_TRY, so the caller decides on it, not on the text.
TEST(FileSteps, StepFailureKeepsItsCodeThroughTry) {
  TempDir dir;
  write_file(dir / "a.jpg", "a");
  write_file(dir / "b.jpg", "b");
  auto rename_in_result = [&]() -> Status {
    // The target exists, so the rename fails and the macro returns from the lambda with the error
    // converted to the type in Status. The last line of the lambda is not reached.
    VYX_TRY(FsUndo undo, FileSteps{}.rename(dir / "a.jpg", dir / "b.jpg"));
    (void)undo;
    return ok();
  };
  const Status s = rename_in_result();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, ErrorCode::exists);
  // The text is checked too: the conversion must keep the system's message for EEXIST beside the
  // code.
  EXPECT_EQ(s.error(), sys_error(EEXIST).message);
  EXPECT_EQ(read_file(dir / "b.jpg"), "b");
}

}  // namespace
}  // namespace vyx::platform

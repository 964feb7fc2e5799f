// The folder operations that copy the tree, under the crash harness (a fault at every step, a
// kill before and after every step followed by the start-up recovery), on the tree of 50 photos:
// a move across to /dev/shm replacing a folder there, a move replacing within one file system, a
// copy replacing, and a permanent delete. After each run every photo is whole at its old or its
// new place (a deleted one whole or gone), a moved tree all at one of the two, the replaced
// folder whole or gone, and the rows name exactly what is on disk. Some 3,000 runs: labelled slow.
#include "folder_harness.hpp"

#include "t_cmds/fileops/folder_delete.hpp"

namespace vyx::fileops {
namespace {

TEST_F(FolderHarness, MoveFolderAcrossFileSystemsReplacing) {
  if (!testkit::second_file_system()) GTEST_SKIP() << "/dev/shm is not a second file system";
  char tmpl[] = "/dev/shm/vyx-folder-harness-XXXXXX";
  const fs::path shm = ::mkdtemp(tmpl);
  testkit::run_harness(move_op(shm, true));
  std::error_code ec;
  fs::remove_all(shm, ec);
}

TEST_F(FolderHarness, MoveFolderReplacingWithinOneFileSystem) {
  testkit::run_harness(move_op(home_.path() / "elsewhere", true));
}

TEST_F(FolderHarness, CopyFolderReplacing) {
  const fs::path dest = dir() / "dest";
  HarnessOp op = base("copy_folder replacing", {});
  op.setup = [this, dest] {
    folder(dir() / "src");
    make_tree(source());
    folder(dest);
    make_old_folder(dest / "Trip");
  };
  op.groups = {tree_group(source(), dest / "Trip", true)};
  old_folder(dest / "Trip", op);
  op.run = [this, dest](const HarnessContext& h) -> Status {
    VYX_TRY(std::string copied,
            copy_folder(source().string(), dest.string(), 1, "replace", FileOpRun{h.steps, h.point, app_data_, library_}));
    (void)copied;
    return ok();
  };
  testkit::run_harness(op);
}

TEST_F(FolderHarness, DeleteFolderPermanently) {
  HarnessOp op = base("delete_folder_permanently", {});
  op.setup = [this] {
    folder(dir() / "src");
    make_tree(source());
  };
  for (const auto& f : tree_files()) op.groups.push_back(FileGroup{{source() / f, {}}});
  op.run = [this](const HarnessContext& h) -> Status {
    // The token is taken outside the steps under test, as the interface does before it asks.
    VYX_TRY(std::string token, identify_deletion_target(source().string()));
    VYX_TRY(std::uint64_t removed, delete_folder_permanently(FileOpRun{h.steps, h.point, app_data_, library_},
                                                             source().string(), library_, token));
    (void)removed;
    return ok();
  };
  testkit::run_harness(op);
}

}  // namespace
}  // namespace vyx::fileops

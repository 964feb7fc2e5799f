// The quick folder operations under the crash harness, on the tree of 50 photos: a rename and a
// move within one file system (one rename each). After each run every photo is whole at its old
// or its new place, the tree all at one of the two, and the rows name exactly what is on disk.
#include "folder_harness.hpp"

#include "t_cmds/fileops/folder_delete.hpp"

namespace vyx::fileops {
namespace {

TEST_F(FolderHarness, RenameFolder) {
  HarnessOp op = base("rename_folder", {});
  op.setup = [this] {
    folder(dir() / "src");
    make_tree(source());
  };
  op.groups = {tree_group(source(), dir() / "src" / "Journey", false)};
  op.run = [this](const HarnessContext& h) -> Status {
    ::testing::internal::CaptureStdout();
    auto renamed = rename_folder(source().string(), "Journey", FileOpRun{h.steps, h.point, app_data_, library_});
    ::testing::internal::GetCapturedStdout();
    if (!renamed) return fail("not renamed");
    return ok();
  };
  testkit::run_harness(op);
}

TEST_F(FolderHarness, MoveFolderWithinOneFileSystem) { testkit::run_harness(move_op(home_.path() / "elsewhere", false)); }

}  // namespace
}  // namespace vyx::fileops

// The crash harness over the renames: a fault at every step and a kill before and after every
// step, each followed by the start-up recovery, leave every file whole under its old or its new
// name, each group and the whole batch all old or all new, the rows on their files, no
// temporary name and no record.
#include <gtest/gtest.h>

#include "fileop_harness.hpp"
#include "rename_env.hpp"
#include "platform/sys_error.hpp"
#include "t_batch_rename/batch_rename.hpp"
#include "t_cmds/fileops/op_record.hpp"

namespace vyx::rename_test {
namespace {

using testkit::FileGroup;
using testkit::HarnessContext;
using testkit::HarnessOp;
using testkit::run_harness;

class RenameHarness : public RenameLibrary {
 protected:
  HarnessOp base(std::string name) {
    HarnessOp op;
    op.name = std::move(name);
    op.roots = {a_};
    op.db_path = [this] { return db_; };
    op.app_data = [this] { return app_data_; };
    op.library_id = [this] { return library_; };
    op.reset = [this] {
      std::error_code ec;
      fs::remove_all(fileops::op_record_folder(app_data_, library_), ec);
      fresh_library();
    };
    return op;
  }
  fileops::FileOpRun run_of(const HarnessContext& h) {
    return fileops::FileOpRun{h.steps, h.point, app_data_, library_};
  }
};

TEST_F(RenameHarness, RenameFileOfALivePhotoWithItsSidecars) {
  HarnessOp op = base("rename_file of a Live Photo");
  op.setup = [this] {
    file(a_ / "IMG_1.HEIC", 1'600'000'001, 1, "live_photo", 2);
    file(a_ / "IMG_1.MOV", 1'600'000'002, 2);
    file(a_ / "IMG_1.aae", 1'600'000'003);
    file(a_ / "IMG_1.HEIC.xmp", 1'600'000'004);
    file(a_ / "other.jpg", 1'600'000'005, 3);
  };
  op.groups = {FileGroup{{a_ / "IMG_1.HEIC", a_ / "Trip.HEIC"},
                         {a_ / "IMG_1.MOV", a_ / "Trip.MOV"},
                         {a_ / "IMG_1.aae", a_ / "Trip.aae"},
                         {a_ / "IMG_1.HEIC.xmp", a_ / "Trip.HEIC.xmp"}}};
  op.run = [this](const HarnessContext& h) -> Status {
    ::testing::internal::CaptureStdout();
    auto r = fileops::rename_file(1, a_ / "IMG_1.HEIC", "Trip.HEIC", run_of(h));
    ::testing::internal::GetCapturedStdout();
    if (!r) return fail(r.error());
    if (!*r) return fail("null answer");
    return ok();
  };
  run_harness(op);
}

TEST_F(RenameHarness, ABatchOfTwentyWithAnExchangeAndCompanions) {
  HarnessOp op = base("batch rename of 20 files");
  // Trip_1.jpg and Trip_2.jpg exchange names; IMG_3 is a Live Photo with its video and .aae;
  // IMG_4 has an XMP sidecar; the rest are single files.
  std::vector<std::int64_t> ids;
  FileGroup batch;
  auto member = [&](const std::string& before, const std::string& after) {
    batch.push_back({a_ / before, a_ / after});
  };
  member("Trip_2.jpg", "Trip_1.jpg");
  member("Trip_1.jpg", "Trip_2.jpg");
  member("IMG_3.HEIC", "Trip_3.HEIC");
  member("IMG_3.MOV", "Trip_3.MOV");
  member("IMG_3.aae", "Trip_3.aae");
  member("IMG_4.jpg", "Trip_4.jpg");
  member("IMG_4.jpg.xmp", "Trip_4.jpg.xmp");
  for (int i = 5; i <= 20; ++i) member(fmt::format("IMG_{}.jpg", i), fmt::format("Trip_{}.jpg", i));
  for (std::int64_t i = 1; i <= 20; ++i) ids.push_back(i);
  op.setup = [this] {
    // Files first, then every row in one statement (a connection and a commit per row made the
    // 350 runs take two minutes).
    file(a_ / "Trip_2.jpg", 1'600'000'001);
    file(a_ / "Trip_1.jpg", 1'600'000'002);
    file(a_ / "IMG_3.HEIC", 1'600'000'003);
    file(a_ / "IMG_3.MOV", 1'600'000'004);
    file(a_ / "IMG_3.aae", 1'600'000'005);
    file(a_ / "IMG_4.jpg", 1'600'000'006);
    file(a_ / "IMG_4.jpg.xmp", 1'600'000'007);
    std::string rows = "INSERT INTO afiles (id, folder_id, name, size, media_subtype, live_photo_video_id) VALUES "
                       "(1, 1, 'Trip_2.jpg', 1, NULL, NULL), (2, 1, 'Trip_1.jpg', 1, NULL, NULL), "
                       "(3, 1, 'IMG_3.HEIC', 1, 'live_photo', 21), (21, 1, 'IMG_3.MOV', 1, NULL, NULL), "
                       "(4, 1, 'IMG_4.jpg', 1, NULL, NULL)";
    for (int i = 5; i <= 20; ++i) {
      file(a_ / fmt::format("IMG_{}.jpg", i), 1'600'000'000 + i * 3);
      rows += fmt::format(", ({}, 1, 'IMG_{}.jpg', 1, NULL, NULL)", i, i);
    }
    exec(rows);
  };
  op.groups = {batch};  // the whole batch is one group: all old or all new
  op.run = [this, ids](const HarnessContext& h) -> Status {
    const batch_rename::RenameOptions options{"Trip", 1, 0};
    VYX_TRY(batch_rename::RenamePlan plan, batch_rename::check_rename_selection(ids, options));
    VYX_TRY(batch_rename::RenamePreview done, batch_rename::batch_rename_files(ids, options, plan.items, run_of(h)));
    return ok();
  };
  run_harness(op);
}

}  // namespace
}  // namespace vyx::rename_test

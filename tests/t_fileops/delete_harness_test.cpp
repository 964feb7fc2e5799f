// The deletions run through the crash harness: a fault at every step, a kill before and after
// every step followed by the start-up recovery. After each run every file is in place with its
// row, or gone (in the trash, or removed for good) without its row; no record is left.
#include <gtest/gtest.h>

#include "delete_library.hpp"
#include "fileop_harness.hpp"

namespace vyx::fileops {
namespace {

using testkit::FileGroup;
using testkit::HarnessContext;
using testkit::HarnessOp;

class DeleteHarness : public DeleteLibrary {
 protected:
  HarnessOp base(std::string name) {
    HarnessOp op;
    op.name = std::move(name);
    op.roots = {dir()};
    op.db_path = [this] { return db_; };
    op.app_data = [this] { return app_data_; };
    op.library_id = [this] { return library_; };
    op.reset = [this] { reset(); };
    return op;
  }
  // Each file deleted on its own: a deletion has no group to keep whole.
  void each_deleted(HarnessOp& op, const std::vector<std::string>& names) {
    for (const auto& n : names) op.groups.push_back(FileGroup{{dir() / n, {}}});
  }
  static Status done(const Result<BatchDeleteResult>& r) {
    if (!r) return fail(r.error());
    return ok();
  }

  HarnessOp live_photo(bool permanently) {
    HarnessOp op = base(permanently ? "delete_file_permanently" : "delete_file");
    op.setup = [this] {
      add("IMG_1.HEIC", "live_photo", 2);
      add("IMG_1.MOV");
      add("IMG_2.JPG");  // stays
      put("IMG_1.aae");
      put("IMG_1.HEIC.xmp");
    };
    each_deleted(op, {"IMG_1.HEIC", "IMG_1.MOV", "IMG_1.aae", "IMG_1.HEIC.xmp"});
    op.run = [this, permanently](const HarnessContext& h) -> Status {
      return done(delete_file_with_companions(DeleteRun{{h.steps, h.point, app_data_, library_}, permanently}, 1,
                                              listed(1).file_path, true));
    };
    return op;
  }

  // Twenty selected items: RAW pairs and Live Photos with their companions, single files.
  HarnessOp selection_batch() {
    HarnessOp op = base("batch_delete_files with a selection");
    op.setup = [this] {
      for (int i = 0; i < 4; ++i) {
        add(fmt::format("R{}.CR2", i), "raw_jpeg_pair", next_id_ + 1);
        add(fmt::format("R{}.JPG", i));
      }
      for (int i = 0; i < 2; ++i) {
        add(fmt::format("L{}.HEIC", i), "live_photo", next_id_ + 1);
        add(fmt::format("L{}.MOV", i));
      }
      for (int i = 0; i < 14; ++i) add(fmt::format("S{:02}.JPG", i));
      put("R0.xmp");
      put("L0.aae");
      put("S00.JPG.xmp");
      add("keep.JPG");
    };
    std::vector<std::string> names{"R0.xmp", "L0.aae", "S00.JPG.xmp"};
    for (int i = 0; i < 4; ++i) names.insert(names.end(), {fmt::format("R{}.CR2", i), fmt::format("R{}.JPG", i)});
    for (int i = 0; i < 2; ++i) names.insert(names.end(), {fmt::format("L{}.HEIC", i), fmt::format("L{}.MOV", i)});
    for (int i = 0; i < 14; ++i) names.push_back(fmt::format("S{:02}.JPG", i));
    each_deleted(op, names);
    op.run = [this](const HarnessContext& h) -> Status {
      std::vector<BatchDeleteFile> files;
      FileDeleteSelection sel{library_, RawPairDeleteScope::both, {}};
      for (std::int64_t id = 1; id <= 12; id += 2) {
        files.push_back(listed(id));
        sel.companions.push_back(listed(id + 1));
      }
      for (std::int64_t id = 13; id <= 26; ++id) {
        files.push_back(listed(id));
        sel.companions.push_back(std::nullopt);
      }
      return done(batch_delete_files_blocking(DeleteRun{{h.steps, h.point, app_data_, library_}, false}, files, true, sel));
    };
    return op;
  }
};

TEST_F(DeleteHarness, OneFileToTheTrashAndForGood) {
  for (bool permanently : {false, true}) {
    const HarnessOp op = live_photo(permanently);
    auto faults = testkit::for_each_fault(op);
    EXPECT_GE(faults.steps, 6) << op.name;  // the record, four files, the rows
    EXPECT_EQ(faults.failures, 0) << op.name;
    auto kills = testkit::for_each_kill(op);
    EXPECT_EQ(kills.failures, 0) << op.name;
  }
}

TEST_F(DeleteHarness, ABatchOfTwentyWithASelection) {
  const HarnessOp op = selection_batch();
  auto faults = testkit::for_each_fault(op);
  EXPECT_GE(faults.steps, 31) << "the record, 29 files, the rows";
  EXPECT_EQ(faults.failures, 0);
  auto kills = testkit::for_each_kill(op);
  EXPECT_EQ(kills.failures, 0);
}

}  // namespace
}  // namespace vyx::fileops

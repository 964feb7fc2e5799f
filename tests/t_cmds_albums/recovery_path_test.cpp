// The program's builder tells the shared helpers where the current library's indexing recovery
// record is, so that clearing it removes the file the recovery commands read.
#include <gtest/gtest.h>

#include <filesystem>

#include "main/builder.hpp"
#include "t_cmds/albums/index_recovery.hpp"
#include "t_utils/paths.hpp"
#include "testkit.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;

TEST(IndexRecoveryPath, TheApplicationInstallsWhereTheRecordIs) {
  testkit::TempHome home;
  auto path = albums::index_recovery_file_path();
  ASSERT_TRUE(path) << path.error();
  testkit::write_file(*path, R"({"album_id": 1, "file_name": "a", "file_path": "/a", "time": "t"})");
  utils::install_index_recovery_path(nullptr);
  utils::clear_index_recovery_file();
  ASSERT_TRUE(fs::exists(*path));

  auto app = app::build_application({});
  ASSERT_TRUE(app) << app.error();
  utils::clear_index_recovery_file();
  EXPECT_FALSE(fs::exists(*path));
}

}  // namespace
}  // namespace vyx

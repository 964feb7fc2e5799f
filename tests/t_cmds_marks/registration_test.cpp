// Every command of this group has a body that matches its table entry.
#include <gtest/gtest.h>

#include "t_cmds/bodies.hpp"

namespace vyx::marks_test {
namespace {

// Looks the names up in the process-wide table of command bodies and runs none of them, so no
// library is needed. The list is written out by hand: a new command of the group has to be added
// here to be covered.
TEST(Registration, EveryCommandOfTheGroupHasABody) {
  for (const char* name :
       {"set_file_favorite", "set_file_rating", "set_file_culling_flag", "batch_update_file_metadata",
        "get_xmp_import_settings", "set_xmp_import_settings", "get_all_tags", "get_tag_counts", "get_tag_name",
        "create_tag", "move_tag", "get_tag_subtree_info", "rename_tag", "delete_tag", "get_tags_for_file",
        "add_tag_to_file", "remove_tag_from_file", "get_tag_selection_counts", "apply_tags_to_files",
        "get_files_by_ids", "is_directory_accessible", "get_folder_thumb_count", "begin_file_transfer_batch",
        "end_file_transfer_batch", "delete_db_file", "edit_file_metadata", "get_file_info",
        "begin_file_refresh_batch", "end_file_refresh_batch", "is_cloud_only_file", "check_file_exists",
        "check_file_accessibility", "set_file_rotate", "get_file_has_tags", "reveal_path", "open_external_url",
        "get_external_app_display_name"}) {
    // EXPECT lets the loop go on, so one run names every missing body.
    EXPECT_NE(cmds::Bodies::global().find(name), nullptr) << name;
  }
  // This covers the whole table, not just the names above.
  EXPECT_TRUE(cmds::Bodies::global().problems().empty()) << ::testing::PrintToString(cmds::Bodies::global().problems());
}

}  // namespace
}  // namespace vyx::marks_test

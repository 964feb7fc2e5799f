// The answer of the folder deletion to the trash.
#pragma once
#include "core/json.hpp"
#include "t_cmds/fileops/folder_delete.hpp"

namespace vyx::cmds {
using fileops::FolderTrashResult;
}  // namespace vyx::cmds

namespace vyx::json {

template <>
struct Record<cmds::FolderTrashResult> {
  using T = cmds::FolderTrashResult;
  static constexpr std::string_view name = "FolderTrashResult";
  // Each entry ties a JSON key to a member, such as "deletedCount" to deleted_count; renaming a
  // key changes the JSON form, renaming a member does not.
  static constexpr auto fields = std::make_tuple(
      required("deletedCount", &T::deleted_count), required("canDeletePermanently", &T::can_delete_permanently),
      required("mayHavePartiallyCompleted", &T::may_have_partially_completed), required("error", &T::error));
};
// Keeps including units from instantiating the codec themselves; they link to folder_records.cpp.
extern template struct Codec<cmds::FolderTrashResult>;

}  // namespace vyx::json

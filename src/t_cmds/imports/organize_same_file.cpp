/*
 * Compares two files and then what accompanies them, in three stages: the files themselves, the
 * sidecars found beside them by name, and their XMP sidecars. The first difference ends the work
 * with false, so sidecars are looked up only for files that already match. A failed comparison is
 * passed on as an error, not taken for a difference.
 */
#include "t_cmds/imports/organize_same_file.hpp"

#include <vector>

#include "t_cmds/fileops/xmp_plan.hpp"
#include "t_utils/paths.hpp"

namespace vyx::imports {
namespace {

Result<bool> same_file_lists(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b,
                             const std::atomic<bool>& cancel) {
  // One sidecar against none is a difference, found without reading either file.
  if (a.size() != b.size()) return false;
  // Pairs go by position, so both lists must come in the same order.
  for (std::size_t i = 0; i < a.size(); ++i) {
    VYX_TRY(bool same, utils::is_same_file(cancel, a[i], b[i]));
    if (!same) return false;
  }
  return true;
}

}  // namespace

Result<bool> paths_refer_to_same_file(const std::filesystem::path& a, const std::filesystem::path& b,
                                      const std::atomic<bool>& cancel, SameFileIndexes indexes) {
  VYX_TRY(bool same, utils::is_same_file(cancel, a, b));
  if (!same) return false;
  VYX_TRY(bool beside, same_file_lists(sidecars::find_sidecar_companions(indexes.companions, a),
                                       sidecars::find_sidecar_companions(indexes.companions, b), cancel));
  if (!beside) return false;
  VYX_TRY(std::vector<std::filesystem::path> xa, fileops::xmp_sidecars_of_file(indexes.sidecar_index, a));
  VYX_TRY(std::vector<std::filesystem::path> xb, fileops::xmp_sidecars_of_file(indexes.sidecar_index, b));
  return same_file_lists(xa, xb, cancel);
}

}  // namespace vyx::imports

// The tag tree of a library and the links between tags and files: listing, counting, creating,
// renaming, moving and deleting tags, and linking them to one file or to many at once.
//
// Tags and XMP sidecars are kept in step: a renamed or moved tag marks every file of its subtree
// for write-back (dirty bit 8), and a deleted tag leaves its keyword paths in axmp_tag_paths
// with no tag, so that the keyword import does not bring the tag back from the files' metadata.
// A tag created, renamed or moved onto such a path takes the marker away again. Each operation
// uses one pooled connection; those that change the tree or many links run in one transaction.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

inline constexpr std::string_view kTagExistsAtLevel = "A tag with this name already exists at this level";
inline constexpr std::string_view kTagExistsAtDestination = "A tag with this name already exists at the destination";
inline constexpr std::string_view kTagIntoOwnSubtree = "Cannot move a tag into its own subtree";

struct TagSubtreeInfo {
  std::int64_t tag_count = 0;   // the tag and all its descendants
  std::int64_t file_count = 0;  // distinct files linked to any of them, visible or not
};

struct TagSelectionCount {
  std::int64_t tag_id = 0;
  std::int64_t count = 0;
};

struct TagFileState {
  std::int64_t file_id = 0;
  bool has_tags = false;
};

// Every tag with its full path, by name (sort 1: Z to A, else A to Z), ties by id.
Result<std::vector<ATag>> load_all_tags(std::int64_t sort);
// (tag id, visible files in the tag's subtree); a file counts once per ancestor.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> load_tag_counts();
Result<std::string> load_tag_path(std::int64_t tag_id);
Result<ATag> create_tag(std::string_view name, std::optional<std::int64_t> parent_id);
Status move_tag(std::int64_t tag_id, std::optional<std::int64_t> parent_id);
Result<TagSubtreeInfo> load_tag_subtree_info(std::int64_t tag_id);
Result<std::int64_t> rename_tag(std::int64_t tag_id, std::string_view new_name);
// 1 when the tag (with its subtree) was deleted, 0 when there was none.
Result<std::int64_t> delete_tag(std::int64_t tag_id);
Result<std::vector<ATag>> load_tags_for_file(std::int64_t file_id);
Status add_tag_to_file(std::int64_t file_id, std::int64_t tag_id);
Result<std::int64_t> remove_tag_from_file(std::int64_t file_id, std::int64_t tag_id);
// Direct links only, counted over the distinct given files.
Result<std::vector<TagSelectionCount>> load_tag_selection_counts(const std::vector<std::int64_t>& file_ids);
// For each file in order: the add links, then the remove links (a tag in both ends up removed);
// answers each file's has_tags afterwards. A file id without a row fails the whole call.
Result<std::vector<TagFileState>> apply_tags_to_files(const std::vector<std::int64_t>& file_ids,
                                                      const std::vector<std::int64_t>& add_tag_ids,
                                                      const std::vector<std::int64_t>& remove_tag_ids);

}  // namespace vyx::db

template <>
struct vyx::json::Record<vyx::db::TagSubtreeInfo> {
  using T = vyx::db::TagSubtreeInfo;
  static constexpr std::string_view name = "SubtreeInfo";
  static constexpr auto fields =
      std::make_tuple(required("tag_count", &T::tag_count), required("file_count", &T::file_count));
};
extern template struct vyx::json::Codec<vyx::db::TagSubtreeInfo>;

template <>
struct vyx::json::Record<vyx::db::TagSelectionCount> {
  using T = vyx::db::TagSelectionCount;
  static constexpr std::string_view name = "ATagSelectionCount";
  static constexpr auto fields = std::make_tuple(required("tag_id", &T::tag_id), required("count", &T::count));
};
extern template struct vyx::json::Codec<vyx::db::TagSelectionCount>;

template <>
struct vyx::json::Record<vyx::db::TagFileState> {
  using T = vyx::db::TagFileState;
  static constexpr std::string_view name = "ATagFileState";
  static constexpr auto fields = std::make_tuple(required("file_id", &T::file_id), required("has_tags", &T::has_tags));
};
extern template struct vyx::json::Codec<vyx::db::TagFileState>;

// The folder pane's tree: the subfolders of a folder as `FileNode` records, one level (with
// has-subfolders flags taken from the folder syncs' stored state when still valid, so a level
// opens without listing every subfolder) or the whole tree below it, sorted as the user chose.
// Hidden and dot-named folders, links and the containing album's excluded first-level folders
// are never part of it; files are not either.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::albums {

struct FileNode {
  std::optional<std::int64_t> id;  // always absent in the tree built here
  std::string name;                // the last path component
  std::string path;
  std::optional<std::int64_t> created_at, modified_at;  // Unix seconds
  bool is_dir = true;
  bool is_expanded = false;
  bool has_subfolders = false;
  std::optional<std::vector<FileNode>> children;  // filled by recursive builds only

  static FileNode make(const std::string& path, bool is_dir, std::optional<std::int64_t> created_at,
                       std::optional<std::int64_t> modified_at);
};

// The tree's sort values; any other value sorts by name ascending.
enum FolderSort : std::int64_t { kSortNameAscending = 0, kSortNameDescending = 1, kSortTimeAscending = 2,
                                 kSortTimeDescending = 3 };

// Stable: by the pinyin key of the lower-cased name, or by modification time, else creation
// time, else 0.
void sort_file_nodes(std::vector<FileNode>& nodes, std::int64_t sort);

// Fills `has_subfolders`: the stored flag when the folder's stored modification time equals
// the node's, otherwise from a listing of the folder (true when it cannot be read). A failed
// cache read is reported on standard error and costs only the listings.
void read_subfolder_state_cache(std::vector<FileNode>& nodes);

// The subfolders of `path`; `album` is the album that contains it (its excluded folders are
// left out). A listing error anywhere fails the build with the file system's text.
Result<std::vector<FileNode>> build_folder_tree(const std::string& path, bool recursive, std::int64_t sort,
                                                const db::Album* album);

// Of `albums` (in display order), the one whose root contains `path` by whole components with
// the most components; the later one on a tie; null when none does.
const db::Album* containing_album(const std::vector<db::Album>& albums, const std::string& path);

// The node of `path` with its subfolders as children.
Result<FileNode> fetch_folder(const std::string& path, bool recursive, std::int64_t sort);

}  // namespace vyx::albums

template <>
struct vyx::json::Record<vyx::albums::FileNode> {
  using T = vyx::albums::FileNode;
  static constexpr std::string_view name = "FileNode";
  static constexpr auto fields = std::make_tuple(
      optional("id", &T::id), required("name", &T::name), required("path", &T::path),
      optional("created_at", &T::created_at), optional("modified_at", &T::modified_at), required("is_dir", &T::is_dir),
      required("is_expanded", &T::is_expanded), required("has_subfolders", &T::has_subfolders),
      optional("children", &T::children));
};
extern template struct vyx::json::Codec<vyx::albums::FileNode>;

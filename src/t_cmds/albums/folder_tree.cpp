// Building the folder pane's tree (see folder_tree.hpp).
#include "t_cmds/albums/folder_tree.hpp"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "core/diag.hpp"
#include "platform/file_info.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/folder_state.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/text.hpp"

namespace vyx::albums {

namespace fs = std::filesystem;

namespace {

struct FolderTimes {
  std::optional<std::int64_t> created_at, modified_at;
};

FolderTimes folder_times(const fs::path& path, platform::Follow follow) {
  auto st = platform::stat_path(path, follow);
  if (!st) return {};
  return {utils::system_time_to_unix_secs(st->created), utils::system_time_to_unix_secs(st->modified)};
}

// A directory entry that is a folder of its own: a directory and not a link to one (a link
// could lead out of the album or back into the tree).
bool is_real_directory(const fs::directory_entry& entry, std::error_code& ec) {
  const fs::file_status st = entry.symlink_status(ec);
  return !ec && fs::is_directory(st);
}

// Names that are not UTF-8 cannot travel to the interface (nor come back from it), so such a
// folder is not part of the tree, as the scans skip it too.
bool shown_name(const fs::path& entry) { return utils::is_valid_utf8(entry.filename().native()); }

// The disk's answer when no stored flag is valid. A folder that cannot be read is shown as
// expandable, so that opening it shows the actual problem.
bool lists_visible_subfolder(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    if (utils::is_hidden_entry(it->path()) || !shown_name(it->path())) continue;
    const bool dir = is_real_directory(*it, ec);
    if (ec) return true;
    if (dir) return true;
  }
  return ec ? true : false;
}

std::vector<std::string> path_components(const std::string& path) {
  std::vector<std::string> out;
  for (const fs::path& part : fs::path(path))
    if (!part.empty()) out.push_back(part.string());
  return out;
}

}  // namespace

FileNode FileNode::make(const std::string& path, bool is_dir, std::optional<std::int64_t> created_at,
                        std::optional<std::int64_t> modified_at) {
  FileNode node;
  node.name = utils::file_name_string(path);
  node.path = path;
  node.created_at = created_at;
  node.modified_at = modified_at;
  node.is_dir = is_dir;
  return node;
}

void sort_file_nodes(std::vector<FileNode>& nodes, std::int64_t sort) {
  const bool by_time = sort == kSortTimeAscending || sort == kSortTimeDescending;
  const bool descending = sort == kSortNameDescending || sort == kSortTimeDescending;
  std::vector<std::size_t> order(nodes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto sort_by = [&](const auto& keys) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return descending ? keys[b] < keys[a] : keys[a] < keys[b];
    });
  };
  if (by_time) {
    std::vector<std::int64_t> keys;
    for (const FileNode& n : nodes) keys.push_back(n.modified_at.value_or(n.created_at.value_or(0)));
    sort_by(keys);
  } else {
    // std::string compares as unsigned bytes, so UTF-8 keys order by code point.
    std::vector<std::string> keys;
    for (const FileNode& n : nodes) keys.push_back(utils::pinyin_sort_key(utils::to_lowercase_string(n.name)));
    sort_by(keys);
  }
  std::vector<FileNode> sorted;
  sorted.reserve(nodes.size());
  for (std::size_t i : order) sorted.push_back(std::move(nodes[i]));
  nodes = std::move(sorted);
}

void read_subfolder_state_cache(std::vector<FileNode>& nodes) {
  std::vector<std::string> paths;
  paths.reserve(nodes.size());
  for (const FileNode& n : nodes) paths.push_back(n.path);
  std::map<std::string, db::SubfolderState> cache;
  if (auto loaded = db::load_subfolder_states(paths)) {
    cache = std::move(*loaded);
  } else {
    diag::err("Failed to read folder subfolder-state cache: {}", loaded.error());
  }
  for (FileNode& n : nodes) {
    auto it = cache.find(n.path);
    // The stored flag is only as fresh as the modification time it was taken at.
    if (it != cache.end() && n.modified_at && it->second.modified_at && *n.modified_at == *it->second.modified_at) {
      n.has_subfolders = it->second.has_subfolders;
    } else {
      n.has_subfolders = lists_visible_subfolder(n.path);
    }
  }
}

Result<std::vector<FileNode>> build_folder_tree(const std::string& path, bool recursive, std::int64_t sort,
                                                const db::Album* album) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return fail(ec.message());
  std::vector<FileNode> nodes;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path& entry = it->path();
    if (!utils::is_visible_walk_entry(entry, path) || !shown_name(entry)) continue;
    if (album && db::is_under_excluded_folder(album->path, album->excluded_folders, entry.string())) continue;
    const bool dir = is_real_directory(*it, ec);
    if (ec) return fail(ec.message());
    if (!dir) continue;
    const FolderTimes times = folder_times(entry, platform::Follow::no_links);
    nodes.push_back(FileNode::make(entry.string(), true, times.created_at, times.modified_at));
  }
  if (ec) return fail(ec.message());

  if (recursive) {
    for (FileNode& node : nodes) {
      VYX_TRY(std::vector<FileNode> children, build_folder_tree(node.path, true, sort, album));
      node.has_subfolders = !children.empty();
      node.children = std::move(children);
    }
  } else {
    read_subfolder_state_cache(nodes);
  }
  sort_file_nodes(nodes, sort);
  return nodes;
}

const db::Album* containing_album(const std::vector<db::Album>& albums, const std::string& path) {
  const std::vector<std::string> target = path_components(path);
  const db::Album* best = nullptr;
  std::size_t best_depth = 0;
  for (const db::Album& album : albums) {
    const std::vector<std::string> root = path_components(album.path);
    if (root.empty() || root.size() > target.size() || !std::equal(root.begin(), root.end(), target.begin())) continue;
    if (!best || root.size() >= best_depth) {
      best = &album;
      best_depth = root.size();
    }
  }
  return best;
}

Result<FileNode> fetch_folder(const std::string& path, bool recursive, std::int64_t sort) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) return failf("Path does not exist: {}", path);
  if (!fs::is_directory(st)) return failf("Path is not a directory: {}", path);

  const FolderTimes times = folder_times(path, platform::Follow::links);
  FileNode root = FileNode::make(path, true, times.created_at, times.modified_at);
  VYX_TRY(std::vector<db::Album> albums, db::load_all_albums());
  VYX_TRY(std::vector<FileNode> children, build_folder_tree(path, recursive, sort, containing_album(albums, path)));
  root.has_subfolders = !children.empty();
  root.children = std::move(children);
  return root;
}

}  // namespace vyx::albums

// The JSON codecs of the records of folder_tree.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::albums::FileNode>;

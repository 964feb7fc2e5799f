/*
 * Walks a folder tree with an explicit stack of open directories, and counts its files through
 * that walk. The walk hands each entry to a callback, whose answer decides whether it goes on,
 * leaves out a subtree or ends. A folder is opened before it is reported, so that a failure to
 * open it is already on the entry the callback sees. The counting function is one such callback:
 * it filters by kind and image size and sums up numbers and bytes.
 */
#include "t_cmds/indexing/album_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/diag.hpp"
#include "platform/sys_error.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/small_images.hpp"
#include "t_utils/text.hpp"

namespace vyx::indexing {

namespace {

// `unique_ptr` does not call its deleter for null, so a failed `opendir` can be stored in a handle
// as it is.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The type from the directory entry saves a system call per file. Some file systems report it as
// unknown, and then `lstat` decides, which sees a link as a link. Sockets, pipes and entries that
// cannot be read become `other`.
EntryType type_of(const std::string& path, unsigned char d_type) {
  switch (d_type) {
    case DT_DIR: return EntryType::directory;
    case DT_REG: return EntryType::file;
    case DT_LNK: return EntryType::symlink;
    case DT_UNKNOWN: break;
    default: return EntryType::other;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return EntryType::other;
  if (S_ISDIR(st.st_mode)) return EntryType::directory;
  if (S_ISREG(st.st_mode)) return EntryType::file;
  if (S_ISLNK(st.st_mode)) return EntryType::symlink;
  return EntryType::other;
}

// One level per folder on the current path, each holding a directory handle open, so the depth of
// the tree sets how many descriptors are in use.
struct Level {
  DirHandle dir;
  std::string path;
  std::size_t depth;
};

}  // namespace

std::int64_t entry_size(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

void walk_album_tree(const std::string& root, const std::vector<std::string>& excluded,
                     const std::function<WalkStep(const WalkEntry&)>& visit) {
  // Passing DT_UNKNOWN forces the `lstat`. A root that is itself a link is therefore reported once
  // and not entered.
  WalkEntry top{root, 0, type_of(root, DT_UNKNOWN), true, std::nullopt};
  if (top.type != EntryType::directory) {
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0) top.error = os_text(errno);
    visit(top);
    return;
  }
  DirHandle first(::opendir(root.c_str()));
  if (!first) top.error = os_text(errno);
  const WalkStep step = visit(top);
  // For the root, `skip_subtree` has the same effect as `stop`, as nothing lies outside it.
  if (step != WalkStep::next || !first) return;

  std::vector<Level> stack;
  stack.push_back({std::move(first), root, 0});
  while (!stack.empty()) {
    // This reference goes stale when a level is pushed at the end of the loop body, so the path
    // and depth needed there are held in locals.
    Level& level = stack.back();
    // `readdir` returns null both at the end and on an error. Clearing `errno` first is what tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(level.dir.get());
    if (!e) {
      if (errno != 0) {
        // The folder is reported a second time, now with the error, after its entries read so far
        // were visited. The walk then goes on with the parent unless told to stop.
        WalkEntry failed{level.path, level.depth, EntryType::directory, true, os_text(errno)};
        if (visit(failed) == WalkStep::stop) return;
      }
      stack.pop_back();
      continue;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    const bool valid = utils::is_valid_utf8(name);
    // Hiding applies to valid names, so an invalid name that starts with a dot is still reported.
    if (valid && name.front() == '.') continue;
    const std::size_t depth = level.depth + 1;
    // Names are excluded directly below the root alone: "Raw" leaves out root/Raw but not
    // root/Trips/Raw.
    if (depth == 1 && std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
    std::string path = level.path;
    // A root that ends in a slash, such as "/", gives "/a" and not "//a".
    if (!path.ends_with('/')) path.push_back('/');
    path.append(name);
    if (!valid) {
      diag::err("Skipping a name that is not valid UTF-8: {}", utils::utf8_lossy(path));
      WalkEntry odd{std::move(path), depth, EntryType::file, false, std::nullopt};
      if (visit(odd) == WalkStep::stop) return;
      continue;
    }
    const EntryType type = type_of(path, e->d_type);
    WalkEntry entry{std::move(path), depth, type, true, std::nullopt};
    if (entry.type != EntryType::directory) {
      if (visit(entry) == WalkStep::stop) return;
      continue;
    }
    DirHandle sub(::opendir(entry.path.c_str()));
    if (!sub) entry.error = os_text(errno);
    const WalkStep s = visit(entry);
    if (s == WalkStep::stop) return;
    // On `skip_subtree` the handle is closed as it goes out of scope.
    if (s == WalkStep::next && sub) stack.push_back({std::move(sub), entry.path, depth});
  }
}

std::optional<FolderCounts> count_folder_files(const std::string& root, std::int64_t file_types,
                                               const std::vector<std::string>& excluded,
                                               std::int64_t small_image_filter,
                                               const std::function<bool()>& cancelled) {
  FolderCounts counts;
  bool stopped = false;
  walk_album_tree(root, excluded, [&](const WalkEntry& e) {
    // A folder whose listing broke off midway was counted at its first visit, so its error report
    // must not count it again.
    if (e.error) return WalkStep::skip_subtree;
    if (cancelled && cancelled()) {
      stopped = true;
      return WalkStep::stop;
    }
    if (e.type == EntryType::directory) {
      ++counts.folders;
      return WalkStep::next;
    }
    if (e.type != EntryType::file) return WalkStep::next;
    std::optional<std::int32_t> kind = e.valid_name ? utils::file_type_from_extension(e.path) : std::nullopt;
    if (kind) {
      // A known kind that the mask refuses, or an image caught by the small-image filter, is left
      // out of all totals, `files` included. Files of no known kind skip both tests.
      if (!db::album_accepts_file_type(static_cast<std::int32_t>(file_types), *kind)) return WalkStep::next;
      if (utils::lookup_small_image_dimensions(e.path, *kind, small_image_filter)) return WalkStep::next;
    }
    const auto size = static_cast<std::uint64_t>(entry_size(e.path));
    if (!e.valid_name || !utils::is_sidecar_extension(e.path)) {
      ++counts.files;
      counts.file_bytes += size;
    }
    // These totals overlap with `files`: a jpg of 3000 bytes that passes the filters adds 1 and
    // 3000 to both the image and the file totals. An empty kind equals none of the constants.
    if (kind == utils::kKindImage || kind == utils::kKindRaw) {
      ++counts.images;
      counts.image_bytes += size;
    } else if (kind == utils::kKindVideo) {
      ++counts.videos;
      counts.video_bytes += size;
    }
    return WalkStep::next;
  });
  // Partial counts are thrown away on cancelling, so a caller cannot take them for complete ones.
  if (stopped) return std::nullopt;
  return counts;
}

}  // namespace vyx::indexing

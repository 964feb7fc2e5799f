/*
 * Walks a folder tree depth first and adds up folders, files and bytes in one array of seven
 * counters. Directories are opened relative to their parent's descriptor, and each entry passes
 * the visibility, exclusion and fault tests before it is examined. Regular files then go through
 * the album's filters, which decide which counters they raise. An entry that cannot be read is
 * skipped and the walk goes on, so only a failed access check on the root is reported as an error.
 */
#include "metadata/files/count_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "t_sqlite/album_rows.hpp"
#include "t_utils/album_access_refresh.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/small_images.hpp"

namespace vyx::metadata {
namespace {

// Empty unless a test sets it, and an empty hook means that no entry is faulty.
std::function<bool(const std::filesystem::path&)>& fault_hook() {
  static std::function<bool(const std::filesystem::path&)> hook;
  return hook;
}

struct Walk {
  const CountFilters& filters;
  std::string root_text;
  FolderCounts counts{};

  bool faulty(const std::filesystem::path& p) const { return fault_hook() && fault_hook()(p); }

  void file(const std::filesystem::path& path, std::uint64_t size) {
    auto kind = utils::file_type_from_extension(path);
    if (kind) {
      // The type filter concerns media only: a file of no known kind skips this block and can
      // still count as a plain file.
      const std::int64_t bit = *kind == utils::kKindImage ? 1 : *kind == utils::kKindVideo ? 2 : 4;
      if ((filters.file_types & bit) == 0) return;
      // Videos are exempt from the small-image filter.
      if (*kind != utils::kKindVideo &&
          utils::lookup_small_image_dimensions(path, *kind, filters.small_image_threshold))
        return;
    }
    if (utils::is_sidecar_extension(path)) return;
    counts[5] += 1;
    counts[6] += size;
    // One photo raises four counters: a RAW file of 100 bytes adds 1 and 100 to the images and
    // also to the files.
    if (kind == utils::kKindImage || kind == utils::kKindRaw) counts[1] += 1, counts[2] += size;
    if (kind == utils::kKindVideo) counts[3] += 1, counts[4] += size;
  }

  // One directory, opened relative to its parent without following a link.
  void directory(int dir_fd, const std::filesystem::path& path) {
    counts[0] += 1;
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
      ::close(dir_fd);
      return;
    }
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::filesystem::path child = path / std::string(name);
      if (!utils::is_visible_walk_entry(child, root_text)) continue;
      if (db::is_under_excluded_folder(root_text, filters.excluded_folders, child.string())) continue;
      if (faulty(child)) continue;
      struct stat st;
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW matters even after the check above: an entry replaced by a link in between
        // fails to open instead of leading out of the tree.
        int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) directory(fd, child);
      } else if (S_ISREG(st.st_mode)) {
        file(child, static_cast<std::uint64_t>(st.st_size));
      }  // links and other kinds are not counted
    }
    ::closedir(dir);
  }
};

}  // namespace

void set_count_walk_fault_for_tests(std::function<bool(const std::filesystem::path&)> fault) {
  fault_hook() = std::move(fault);
}

FolderCounts count_folder_files(const std::filesystem::path& root, const CountFilters& filters) {
  Walk walk{filters, root.string()};
  // The root alone may be a link, as it is opened without O_NOFOLLOW. If it cannot be opened all
  // counts are zero, whereas an empty folder gives one folder.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return walk.counts;
  walk.directory(fd, root);
  return walk.counts;
}

Result<FolderCounts> count_folder_blocking(const std::string& path, const CountFilters& filters) {
  if (!utils::check_directory_access(path)) return fail("Folder is unavailable");
  return count_folder_files(path, filters);
}

}  // namespace vyx::metadata

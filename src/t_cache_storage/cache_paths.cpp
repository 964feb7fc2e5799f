/*
 * Decides from path text which names and locations are acceptable, and from each entry's own kind
 * what on disk belongs to the cache. list_cache_album_trees yields folders relative to a root;
 * count_cache_tree_files joins them to a root again and counts their files through
 * walk_cache_tree. No state is kept between calls. Disk errors come back as the system's text,
 * except in is_symlink_entry and flush_directory, which report none.
 */
#include "t_cache_storage/cache_paths.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace vyx::cache {

namespace fs = std::filesystem;

namespace {

std::string sys_text(const std::error_code& ec) { return platform::sys_error(ec.value()).message; }

}  // namespace

bool is_plain_path_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_album_folder_name(std::string_view name) {
  // from_chars accepts a minus sign but no plus sign, so one leading "+" is taken off first.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty() || name.front() == '+') return false;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  // The number must use up the whole name: "12a" stops at "a" and is refused, as is a value too
  // large for 64 bits.
  return ec == std::errc{} && end == name.data() + name.size();
}

bool path_is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool same_cache_path(const fs::path& a, const fs::path& b) {
  fs::path na = a.lexically_normal(), nb = b.lexically_normal();
  // Each path lying within the other means that their components are equal. Normalising works on
  // the text alone, so links are not resolved.
  return path_is_within(na, nb) && path_is_within(nb, na);
}

bool is_symlink_entry(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

Status check_cache_nesting(const fs::path& a, const fs::path& b) {
  // Equal paths also contain each other, so they must be let through before the nesting test.
  if (same_cache_path(a, b)) return ok();
  fs::path na = a.lexically_normal(), nb = b.lexically_normal();
  if (path_is_within(na, nb) || path_is_within(nb, na)) return fail(std::string(kNestedCacheLocation));
  return ok();
}

Result<std::vector<fs::path>> list_cache_album_trees(const fs::path& root, const std::vector<std::string>& library_ids) {
  std::vector<fs::path> trees;
  for (const std::string& id : library_ids) {
    // The id is joined to the root below, so ".." or "a/b" would lead outside it or deeper than
    // one level.
    if (!is_plain_path_name(id)) return fail(std::string(kInvalidLibraryId));
    fs::path library = root / id;
    std::error_code ec;
    auto status = fs::symlink_status(library, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(sys_text(ec));
    if (!fs::exists(status)) continue;
    // This has to come before the directory test, which is false for a link and would silently
    // leave the library out.
    if (fs::is_symlink(status)) return fail(std::string(kSymlinkedLibraryFolder));
    if (!fs::is_directory(status)) continue;
    fs::directory_iterator it(library, ec);
    if (ec) return fail(sys_text(ec));
    std::vector<fs::path> found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return fail(sys_text(ec));
      std::string name = it->path().filename().string();
      if (!is_album_folder_name(name)) continue;
      std::error_code kind_ec;
      auto kind = it->symlink_status(kind_ec);
      if (kind_ec) return fail(sys_text(kind_ec));
      if (fs::is_symlink(kind)) return fail(std::string(kSymlinkedAlbumFolder));
      if (fs::is_directory(kind)) found.push_back(fs::path(id) / name);
    }
    // A failed increment turns the iterator into the end iterator and so leaves the loop; without
    // this check a partial list would pass for a complete one.
    if (ec) return fail(sys_text(ec));
    // Folder listings come in no particular order; a sorted list makes moves repeatable.
    std::sort(found.begin(), found.end());
    // Sorting stays within one library and goes by text, so album "10" comes before "9"; the
    // libraries keep the order of library_ids.
    trees.insert(trees.end(), found.begin(), found.end());
  }
  return trees;
}

Status walk_cache_tree(const fs::path& dir, const std::function<Status(const fs::path&, fs::file_status)>& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec);
  if (ec) return fail(sys_text(ec));
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(sys_text(ec));
    std::error_code kind_ec;
    auto kind = it->symlink_status(kind_ec);
    if (kind_ec) return fail(sys_text(kind_ec));
    VYX_TRY_STATUS(visit(it->path(), kind));
  }
  if (ec) return fail(sys_text(ec));
  return ok();
}

Result<std::optional<std::uint64_t>> count_cache_tree_files(const fs::path& root, const std::vector<fs::path>& trees,
                                                            const std::function<bool()>& stop) {
  std::uint64_t count = 0;
  bool stopped = false;
  for (const fs::path& tree : trees) {
    VYX_TRY_STATUS(walk_cache_tree(root / tree, [&](const fs::path&, fs::file_status kind) -> Status {
      // A visit can end the walk only by failing, so after a stop the remaining entries are passed
      // over uncounted, and stop is not asked again.
      if (stopped || (stop && stop())) {
        stopped = true;
        return ok();
      }
      if (fs::is_symlink(kind)) return fail(std::string(kSymlinkedCacheFiles));
      if (fs::is_regular_file(kind)) ++count;
      return ok();
    }));
    // No value means stopped, which the caller can tell from a count of 0.
    if (stopped) return std::optional<std::uint64_t>();
  }
  return std::optional<std::uint64_t>(count);
}

void flush_directory(const fs::path& dir) { (void)platform::sync_dir(dir.c_str()); }

}  // namespace vyx::cache

/*
 * Keeps one cached listing per folder, so that an operation on many files need not read the same
 * folder again for each. A lookup compares the folder's present stamp with the cached one and
 * lists again when they differ. The operation's own changes would alter that stamp, so after each
 * change the two update functions correct the cached entries and then take the new stamp. Folders
 * that are not cached are left for the next lookup to list.
 */
#include "t_cmds/fileops/dir_index.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include "platform/file_info.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {
namespace {

std::atomic<std::uint64_t> g_dir_index_listings{0};

bool dir_index_is_xmp(const fs::path& p) { return utils::ascii_iequals(p.extension().native(), ".xmp"); }
bool dir_index_is_aae(const fs::path& p) { return utils::ascii_iequals(p.extension().native(), ".aae"); }

// The sidecar key of an .xmp name: the name without its last four bytes.
std::string dir_index_xmp_key(const fs::path& p) {
  const std::string name = utils::path_text(p.filename());
  // Expects a name ending in a four-byte extension, in either case: "a.jpg.xmp" gives "a.jpg" and
  // "a.XMP" gives "a".
  return name.substr(0, name.size() - 4);
}

bool dir_index_has(const std::multimap<std::string, fs::path>& map, const std::string& key, const fs::path& p) {
  auto [b, e] = map.equal_range(key);
  return std::any_of(b, e, [&](const auto& kv) { return kv.second == p; });
}

void dir_index_erase(std::multimap<std::string, fs::path>& map, const std::string& key, const fs::path& p) {
  auto [b, e] = map.equal_range(key);
  // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
  for (auto it = b; it != e;) it = it->second == p ? map.erase(it) : std::next(it);
}

// Adds `p` under `key` and keeps that key's paths sorted.
void dir_index_add_sorted(std::multimap<std::string, fs::path>& map, const std::string& key, const fs::path& p) {
  if (dir_index_has(map, key, p)) return;
  std::vector<fs::path> paths{p};
  auto [b, e] = map.equal_range(key);
  for (auto it = b; it != e; ++it) paths.push_back(it->second);
  // A multimap keeps equal keys in insertion order, so the key is emptied and refilled in sorted
  // order. The paths were copied out above, before the erase drops them.
  map.erase(key);
  std::sort(paths.begin(), paths.end());
  for (auto& q : paths) map.emplace(key, std::move(q));
}

void dir_index_add(std::multimap<std::string, fs::path>& map, const std::string& key, const fs::path& p) {
  if (!dir_index_has(map, key, p)) map.emplace(key, p);
}

// Links are not followed, so a dangling link still counts as an existing entry.
bool dir_index_entry_exists(const fs::path& p) { return platform::stat_path(p, platform::Follow::no_links).has_value(); }

}  // namespace

Result<const DirIndex*> ensure_dir_index(DirIndexCache& cache, const fs::path& dir) {
  // The stamp is read before the listing. A change made while the folder is being listed then
  // leaves an older stamp in the cache, and the next call lists again.
  const auto stamp = sidecars::dir_identity(dir);
  auto it = cache.find(dir);
  // A stamp that could not be read never matches, which forces a new listing.
  if (it != cache.end() && stamp && it->second.identity && *stamp == *it->second.identity) return &it->second;
  ++g_dir_index_listings;
  VYX_TRY(DirIndex index, sidecars::index_sidecar_directory(dir));
  index.identity = stamp;
  auto& slot = cache[dir];
  slot = std::move(index);
  return &slot;
}

void note_new_files_in_dir_index(DirIndexCache& cache, const fs::path& media, const std::vector<fs::path>& xmp) {
  const fs::path dir = sidecars::parent_or_dot(media);
  auto it = cache.find(dir);
  if (it == cache.end()) return;
  DirIndex& index = it->second;
  dir_index_add(index.files_by_key, utils::path_text(media.filename()), media);
  // Filed under its name and its stem: "a.jpg" is found by "a.jpg" and by "a". Without an
  // extension both keys are equal and the second add does nothing.
  dir_index_add(index.files_by_key, utils::path_text(media.stem()), media);
  for (const fs::path& x : xmp) {
    auto xit = cache.find(sidecars::parent_or_dot(x));
    if (xit != cache.end()) dir_index_add_sorted(xit->second.xmp_by_stem, dir_index_xmp_key(x), x);
  }
  index.identity = sidecars::dir_identity(dir);
}

void refresh_dir_index_paths(DirIndexCache& cache, const std::vector<fs::path>& paths) {
  std::vector<fs::path> touched_dirs;
  for (const fs::path& p : paths) {
    const fs::path dir = sidecars::parent_or_dot(p);
    auto it = cache.find(dir);
    if (it == cache.end()) continue;
    DirIndex& index = it->second;
    const bool exists = dir_index_entry_exists(p);
    if (dir_index_is_xmp(p)) {
      const std::string key = dir_index_xmp_key(p);
      // Erased first in either case, so a path that is gone disappears and one that exists is
      // entered once.
      dir_index_erase(index.xmp_by_stem, key, p);
      if (exists) dir_index_add_sorted(index.xmp_by_stem, key, p);
    } else if (dir_index_is_aae(p)) {
      const std::string key = utils::ascii_lower(utils::path_text(p.filename()));
      dir_index_erase(index.aae_by_name, key, p);
      if (exists) dir_index_add_sorted(index.aae_by_name, key, p);
    } else {
      for (const std::string& key : {utils::path_text(p.filename()), utils::path_text(p.stem())}) {
        dir_index_erase(index.files_by_key, key, p);
        if (exists) dir_index_add_sorted(index.files_by_key, key, p);
      }
    }
    if (std::find(touched_dirs.begin(), touched_dirs.end(), dir) == touched_dirs.end()) touched_dirs.push_back(dir);
  }
  // Stamps are taken after the last path is handled. Every folder here was found in the cache
  // above, so the subscript creates no entry.
  for (const fs::path& dir : touched_dirs) cache[dir].identity = sidecars::dir_identity(dir);
}

std::uint64_t dir_index_listings() { return g_dir_index_listings.load(); }

}  // namespace vyx::fileops

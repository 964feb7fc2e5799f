#include "t_cmds/fileops/companions.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <set>

#include "t_cmds/fileops/xmp_plan.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

std::vector<fs::path> apple_sidecar_paths(const fs::path& media) {
  AppleSidecarCache cache;
  return apple_sidecar_paths(cache, media);
}

namespace {

// The media file's name and stem, when both are text an Apple sidecar can be named after.
std::optional<std::pair<std::string, std::string>> apple_sidecar_keys(const fs::path& media) {
  const std::string name = media.filename().string();
  const utils::NameParts parts = utils::split_name(media);
  if (media.parent_path().empty() || name.empty() || !utils::is_valid_utf8(name) || !utils::is_valid_utf8(parts.stem))
    return std::nullopt;
  return std::pair{utils::ascii_lower(parts.stem + ".aae"), utils::ascii_lower(name + ".aae")};
}

// The regular files (links followed) among `names` (lower-cased name -> entries, listing order)
// under the two keys, the stem's first, each file once.
std::vector<fs::path> apple_sidecars_among(const std::multimap<std::string, fs::path>& names,
                                           const std::pair<std::string, std::string>& keys) {
  // A multimap keeps equal keys in the order they were listed.
  std::vector<fs::path> found;
  std::set<std::string> kept;
  for (const std::string* key : {&keys.first, &keys.second}) {
    auto [b, e] = names.equal_range(*key);
    for (auto it = b; it != e; ++it) {
      struct stat st {};
      if (::stat(it->second.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // links followed
      if (kept.insert(ascii_path_key(it->second)).second) found.push_back(it->second);
    }
  }
  return found;
}

}  // namespace

std::vector<fs::path> apple_sidecar_paths(AppleSidecarCache& cache, const fs::path& media) {
  const auto keys = apple_sidecar_keys(media);
  if (!keys) return {};
  const fs::path folder = media.parent_path();
  auto listed = cache.find(folder);
  if (listed == cache.end()) {
    std::multimap<std::string, fs::path> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* d = ::readdir(dir)) {
        std::string entry = utils::ascii_lower(d->d_name);
        if (entry.ends_with(".aae")) names.emplace(std::move(entry), folder / d->d_name);
      }
      ::closedir(dir);
    }
    listed = cache.emplace(folder, std::move(names)).first;
  }
  return apple_sidecars_among(listed->second, *keys);
}

std::vector<fs::path> apple_sidecar_paths(DirIndexCache& cache, const fs::path& media) {
  const auto keys = apple_sidecar_keys(media);
  if (!keys) return {};
  // An unreadable folder has no sidecars to offer, as for a listing of its own.
  auto index = ensure_dir_index(cache, media.parent_path());
  return index ? apple_sidecars_among((*index)->aae_by_name, *keys) : std::vector<fs::path>{};
}

// Linux names are case-exact, so the key keeps letter case like every identity key here; on a
// case-folding file system two names that clash meet EEXIST at the no-replace rename instead.
std::string ascii_path_key(const fs::path& path) { return utils::path_text(path); }

Result<std::vector<CompanionTarget>> resolve_sidecar_target(const fs::path& old_main, const fs::path& new_main,
                                                            const std::vector<CompanionEntry>& entries) {
  const fs::path folder = new_main.parent_path();
  const std::string new_name = new_main.filename().string();
  const utils::NameParts parts = utils::split_name(new_main);
  if (folder.empty() || new_name.empty() || parts.stem.empty() || !utils::is_valid_utf8(folder.native()) ||
      !utils::is_valid_utf8(new_name))
    return failf("Invalid target path: {}", utils::path_text(new_main));
  std::vector<CompanionTarget> out;
  for (const auto& e : entries) {
    std::optional<std::string> name;
    if (e.apple_sidecar) {
      name = sidecar_target_name(old_main, e.path, new_name, parts.stem);
    } else {
      const auto ext = utils::split_name(e.path).extension;
      if (ext && !ext->empty() && utils::is_valid_utf8(*ext)) name = parts.stem + "." + *ext;
    }
    if (!name) continue;
    fs::path target = folder / *name;
    if (target == e.path) continue;
    out.push_back(CompanionTarget{e.library_id, e.path, std::move(target)});
  }
  return out;
}

}  // namespace vyx::fileops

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

std::vector<fs::path> apple_sidecar_paths(AppleSidecarCache& cache, const fs::path& media) {
  const fs::path folder = media.parent_path();
  const std::string name = media.filename().string();
  const utils::NameParts parts = utils::split_name(media);
  if (folder.empty() || name.empty() || !utils::is_valid_utf8(name) || !utils::is_valid_utf8(parts.stem)) return {};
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
  // A multimap keeps equal keys in the order they were listed.
  std::vector<std::pair<std::string, fs::path>> hits;
  for (const std::string& key : {utils::ascii_lower(parts.stem + ".aae"), utils::ascii_lower(name + ".aae")}) {
    auto [b, e] = listed->second.equal_range(key);
    for (auto it = b; it != e; ++it) hits.emplace_back(it->first, it->second);
  }
  std::vector<fs::path> found;
  std::set<std::string> kept;
  for (const auto& [key, p] : hits) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // links followed
    if (kept.insert(ascii_path_key(p)).second) found.push_back(p);
  }
  return found;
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

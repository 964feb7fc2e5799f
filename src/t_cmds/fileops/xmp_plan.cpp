#include "t_cmds/fileops/xmp_plan.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "platform/file_info.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {
namespace {

using sidecars::parent_or_dot;
using sidecars::path_key;

std::string xmp_plan_name(const fs::path& p) { return utils::path_text(p.filename()); }
std::string xmp_plan_stem(const fs::path& p) { return p.has_filename() ? utils::path_text(p.stem()) : std::string(); }
bool xmp_plan_is_media(const fs::path& p) { return utils::file_type_from_extension(p).has_value(); }

// Two sidecars with the same bytes (neither larger than a sidecar may be).
bool same_sidecar_bytes(const fs::path& a, const fs::path& b) {
  auto sa = platform::stat_path(a, platform::Follow::no_links), sb = platform::stat_path(b, platform::Follow::no_links);
  if (!sa || !sb || sa->kind != platform::EntryKind::regular || sb->kind != platform::EntryKind::regular ||
      sa->size != sb->size)
    return false;
  auto ba = sidecars::read_sidecar_bytes(a), bb = sidecars::read_sidecar_bytes(b);
  return ba && bb && ba->size() < sidecars::kSidecarReadLimit && *ba == *bb;
}

// The file-specific sidecars, copies of `x` byte for byte, of the files `stayers` that answer
// to `stem` in the destination folder (indexed by `to`); none unless every one of them has
// exactly such a copy and the folder has no stem-only sidecar of that stem yet.
std::vector<fs::path> split_copies_of(const fs::path& x, const std::vector<fs::path>& stayers, const DirIndex& to,
                                      const std::string& stem) {
  if (to.xmp_by_stem.count(stem)) return {};
  std::vector<fs::path> copies;
  for (const fs::path& f : stayers) {
    auto own = to.xmp_by_stem.equal_range(xmp_plan_name(f));
    if (own.first == own.second || std::next(own.first) != own.second) return {};
    if (!same_sidecar_bytes(own.first->second, x)) return {};
    copies.push_back(own.first->second);
  }
  return copies;
}

}  // namespace

Result<XmpSidecarPlan> find_xmp_sidecars(const std::vector<MediaTransfer>& transfers, DirIndexCache& cache,
                                         const XmpPlanOptions& options) {
  // 1. Media transfers only, with the indexes of both folders.
  struct Kept {
    fs::path source, dest;
    const DirIndex* from = nullptr;
    const DirIndex* to = nullptr;
  };
  std::vector<Kept> kept;
  for (const auto& [s, d] : transfers) {
    if (!xmp_plan_is_media(s)) continue;
    kept.push_back({s, d});
  }
  // Indexes first (a later ensure may replace an earlier entry of the same folder), each folder
  // once: a batch of thousands of files in a few folders would look at each folder's stamp
  // twice a file.
  std::set<fs::path> ensured;
  for (Kept& k : kept)
    for (const fs::path& dir : {parent_or_dot(k.source), parent_or_dot(k.dest)})
      if (ensured.insert(dir).second) VYX_TRY_STATUS(ensure_dir_index(cache, dir));
  for (Kept& k : kept) {
    k.from = &cache.at(parent_or_dot(k.source));
    k.to = &cache.at(parent_or_dot(k.dest));
  }

  // 2. Where each moving file goes, and what arrives: resolved (each key a realpath of its
  // folder) only for a transfer that has sidecars to place.
  // Each folder resolved once: a batch of thousands of files in a few folders asks for the key
  // of every one of them.
  std::map<fs::path, fs::path> canonical_parents;
  auto path_key = [&](const fs::path& p) {
    const fs::path parent = parent_or_dot(p);
    auto it = canonical_parents.find(parent);
    if (it == canonical_parents.end()) {
      std::error_code ec;
      fs::path canon = fs::canonical(parent, ec);
      it = canonical_parents.emplace(parent, ec ? parent : std::move(canon)).first;
    }
    return utils::path_text(it->second / p.filename());
  };
  std::map<std::string, fs::path> moving;
  std::set<std::string> incoming;
  bool keyed = false;
  auto key_transfers = [&] {
    if (keyed) return;
    keyed = true;
    for (const Kept& k : kept) {
      moving.emplace(path_key(k.source), k.dest);
      incoming.insert(path_key(k.dest));
    }
  };

  // 3. The candidate sidecars of each transfer.
  XmpSidecarPlan plan;
  std::set<std::pair<std::string, std::string>> planned;  // (source, target) of the moves so far
  for (const Kept& k : kept) {
    if (k.source == k.dest) continue;
    const std::string s_name = xmp_plan_name(k.source);
    const std::string d_name = xmp_plan_name(k.dest), d_stem = xmp_plan_stem(k.dest);
    const bool no_specific = s_name.empty() || k.from->xmp_by_stem.count(s_name) == 0;
    for (const fs::path& x : sidecars::sidecars_for_stem(*k.from, k.source)) {
      key_transfers();
      auto st = platform::stat_path(x, platform::Follow::no_links);
      if (!st) return fail(st.error());
      if (st->kind == platform::EntryKind::symlink || st->kind == platform::EntryKind::directory)
        return failf("XMP sidecar is not a regular file: {}", utils::path_text(x));
      const std::string x_stem = xmp_plan_stem(x);
      const bool is_specific = x_stem == s_name;
      bool all_follow = true;
      auto [b, e] = k.from->files_by_key.equal_range(x_stem);
      for (auto it = b; it != e && all_follow; ++it) {
        auto m = moving.find(path_key(it->second));
        all_follow = m != moving.end() && parent_or_dot(m->second) == parent_or_dot(k.dest) &&
                     xmp_plan_stem(m->second) == d_stem;
      }
      if (!all_follow && !no_specific && !is_specific) continue;
      bool taken = false;
      std::vector<fs::path> stayers;
      auto [tb, te] = k.to->files_by_key.equal_range(d_stem);
      for (auto it = tb; it != te; ++it)
        if (!incoming.count(path_key(it->second))) taken = true, stayers.push_back(it->second);
      std::vector<fs::path> superseded;
      if (taken && all_follow && !is_specific && options.join_split_copies)
        superseded = split_copies_of(x, stayers, *k.to, d_stem);
      if (!superseded.empty()) taken = false;
      const std::string base = (taken || is_specific || !all_follow) ? d_name : d_stem;
      if (base.empty()) return fail("File has no name");
      fs::path target = parent_or_dot(k.dest) / (base + x.extension().native());
      if (target == x) continue;
      if (planned.emplace(x.native(), target.native()).second)
        plan.moves.push_back({x, std::move(target), !all_follow, std::move(superseded)});
    }
  }

  // 4. A sidecar feeding several targets is copied.
  std::map<std::string, int> uses;
  for (const auto& m : plan.moves) ++uses[path_key(m.source)];
  for (auto& m : plan.moves)
    if (uses[path_key(m.source)] > 1) m.keep_source = true;

  // 5, 6. Targets: each once, and existing ones that do not leave are conflicts.
  std::set<std::string> moved_away;
  for (const auto& m : plan.moves)
    if (!m.keep_source) moved_away.insert(path_key(m.source));
  std::set<std::string> targets;
  for (const auto& m : plan.moves) {
    const std::string key = path_key(m.target);
    if (!targets.insert(key).second) return failf("Several XMP sidecars map to '{}'", utils::path_text(m.target));
    if (platform::stat_path(m.target, platform::Follow::no_links) && !moved_away.count(key))
      plan.conflicts.push_back(m.target);
  }

  // 7. Sidecars already at the destination that the arriving file would claim. The planned
  // targets by (folder, stem), looked up once a transfer: a batch has thousands of both.
  std::set<std::pair<std::string, std::string>> target_stems;
  for (const auto& m : plan.moves) target_stems.emplace(parent_or_dot(m.target).native(), xmp_plan_stem(m.target));
  for (const Kept& k : kept) {
    if (k.source == k.dest) continue;
    const std::string d_name = xmp_plan_name(k.dest);
    const bool specific_target = target_stems.count({parent_or_dot(k.dest).native(), d_name}) > 0;
    for (const fs::path& existing : sidecars::sidecars_for_stem(*k.to, k.dest)) {
      if (specific_target && xmp_plan_stem(existing) != d_name) continue;
      if (!moved_away.count(path_key(existing))) plan.conflicts.push_back(existing);
    }
  }

  // 8.
  std::sort(plan.conflicts.begin(), plan.conflicts.end());
  plan.conflicts.erase(std::unique(plan.conflicts.begin(), plan.conflicts.end()), plan.conflicts.end());
  return plan;
}

Result<std::vector<fs::path>> xmp_sidecars_of_file(DirIndexCache& cache, const fs::path& media) {
  VYX_TRY(const DirIndex* index, ensure_dir_index(cache, parent_or_dot(media)));
  const std::string name = xmp_plan_name(media);
  const bool has_specific = !name.empty() && index->xmp_by_stem.count(name) > 0;
  std::optional<std::string> own_key;  // a realpath of the folder: resolved only when compared
  std::vector<fs::path> out;
  for (const fs::path& x : sidecars::sidecars_for_stem(*index, media)) {
    const std::string x_stem = xmp_plan_stem(x);
    bool other_user = false;
    auto [b, e] = index->files_by_key.equal_range(x_stem);
    for (auto it = b; it != e && !other_user; ++it) {
      if (!own_key) own_key = path_key(media);
      other_user = path_key(it->second) != *own_key;
    }
    if (x_stem != name && other_user && has_specific) continue;
    out.push_back(x);
  }
  return out;
}

std::optional<std::string> sidecar_target_name(const fs::path& old_media, const fs::path& sidecar,
                                               const std::string& new_name, const std::string& new_stem) {
  const std::string old_name = old_media.filename().native();
  const std::string old_stem = utils::split_name(old_media).stem;
  const std::string side_name = sidecar.filename().native();
  const auto side_ext = utils::split_name(sidecar).extension;
  if (!side_ext || !utils::is_valid_utf8(old_name) || !utils::is_valid_utf8(old_stem) ||
      !utils::is_valid_utf8(side_name) || !utils::is_valid_utf8(*side_ext))
    return std::nullopt;
  const std::string lower = utils::ascii_lower(side_name), lower_ext = utils::ascii_lower(*side_ext);
  if (lower == utils::ascii_lower(old_stem) + "." + lower_ext) return new_stem + "." + *side_ext;
  if (lower == utils::ascii_lower(old_name) + "." + lower_ext) return new_name + "." + *side_ext;
  return std::nullopt;
}

}  // namespace vyx::fileops

/*
 * Groups the source paths by parent folder and matches files within each folder, working with
 * positions in the input list rather than with the paths themselves. Each folder with two or more
 * members gets its own matcher, which tries the library's records, then Live Photos, then RAW with
 * still, and a file matched in one step is closed to the later ones. The matches of all folders
 * are merged into one map and one set, from which the entries are built in input order.
 */
#include "t_cmds/imports/import_pairing.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "t_cmds/fileops/name_helpers.hpp"
#include "t_cmds/fileops/content_identifier.hpp"
#include "t_cmds/indexing/live_photo_pairing.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {
namespace {

namespace fs = std::filesystem;

// The part a file can play in matching by name; files with the role `none` can still be paired
// from the library's records.
enum class PairRole { none, video, still, raw };

PairRole import_pair_role(const fs::path& p) {
  const auto ext = utils::split_name(p).extension;
  if (!ext) return PairRole::none;
  const std::string e = utils::ascii_lower(*ext);
  if (e == "mov") return PairRole::video;
  if (e == "jpg" || e == "jpeg" || e == "heic" || e == "heif" || e == "hif") return PairRole::still;
  if (utils::file_type_from_extension(p) == utils::kKindRaw) return PairRole::raw;
  return PairRole::none;
}

// The pairing of one parent folder's members.
class ImportFolderPairs {
 public:
  // Keeps references to `readers` and `paths`, so both must outlive the object; `members` are
  // positions in `paths`.
  ImportFolderPairs(const indexing::FileReaders& readers, const std::vector<std::string>& paths,
                    std::vector<std::size_t> members, bool group_raw, bool quick)
      : readers_(readers), paths_(paths), members_(std::move(members)), group_raw_(group_raw), quick_(quick) {}

  // The order sets the priority. With a still, a video and a RAW file all named IMG_1, the still
  // goes to the video and the RAW file stays alone. The maps are filled after the library step so
  // that they leave out what it paired.
  void run(std::map<std::size_t, std::size_t>& companion_of, std::set<std::size_t>& companions) {
    if (!quick_) library_pairs();
    fill_maps();
    live_photos();
    if (group_raw_) raw_pairs();
    for (auto [primary, companion] : pairs_) {
      companion_of[primary] = companion;
      companions.insert(companion);
    }
  }

 private:
  using Key = std::string;  // the ASCII-lower-cased stem (the folder is the same for all)

  bool paired(std::size_t i) const { return paired_.count(i) > 0; }
  // Marking both sides keeps a file from ending up in two pairs.
  void pair(std::size_t primary, std::size_t companion) {
    pairs_.emplace_back(primary, companion);
    paired_.insert(primary);
    paired_.insert(companion);
  }

  void library_pairs() {
    for (std::size_t i : members_) {
      if (paired(i) || !utils::is_valid_utf8(paths_[i])) continue;
      auto row = load_file_by_path(paths_[i]);
      // A failed lookup counts as an unknown file, which the later steps may still pair.
      if (!row || !*row) continue;
      const db::AFile& f = **row;
      const bool pairs = f.media_subtype == "live_photo" || (f.media_subtype == "raw_jpeg_pair" && group_raw_);
      if (!pairs || !f.live_photo_video_path) continue;
      const fs::path partner(*f.live_photo_video_path);
      // The recorded partner counts only if it is among this folder's sources too. Otherwise the
      // file stays open to the later steps.
      for (std::size_t j : members_) {
        if (j == i || paired(j) || fs::path(paths_[j]) != partner) continue;
        pair(i, j);
        break;
      }
    }
  }

  void fill_maps() {
    for (std::size_t i : members_) {
      if (paired(i)) continue;
      const fs::path p(paths_[i]);
      // Lower-casing lets IMG_1.JPG and img_1.mov meet under the key img_1.
      const Key key = utils::ascii_lower(utils::split_name(p).stem);
      switch (import_pair_role(p)) {
        case PairRole::video: videos_[key].push_back(i); break;
        case PairRole::still: stills_[key].push_back(i); break;
        case PairRole::raw: raws_[key].push_back(i); break;
        case PairRole::none: break;
      }
    }
  }

  void live_photos() {
    for (const auto& [key, stills] : stills_) {
      auto v = videos_.find(key);
      if (v == videos_.end()) continue;
      for (std::size_t still : stills) {
        if (paired(still)) continue;
        std::vector<std::size_t> candidates;
        // Videos taken by an earlier still are left out, so stills under one stem choose in input
        // order.
        for (std::size_t video : v->second)
          if (!paired(video)) candidates.push_back(video);
        if (candidates.empty()) continue;
        // Two stills or two free videos under one stem are ambiguous, so even a quick run reads
        // identifiers for them.
        if (quick_ && candidates.size() == 1 && stills.size() == 1) {
          pair(still, candidates.front());
          continue;
        }
        const std::vector<std::string> ids = read_content_identifier(paths_[still]);
        if (ids.empty()) continue;
        std::optional<std::pair<int, std::size_t>> best;  // (rank, position)
        for (std::size_t video : candidates) {
          auto rank = indexing::check_live_photo_video(readers_, paths_, video, still, ids);
          // The lowest rank wins, and equal ranks go to the earlier input: (1, 2) beats (1, 4),
          // and (0, 7) beats both.
          if (rank && (!best || std::make_pair(*rank, video) < *best)) best = std::make_pair(*rank, video);
        }
        if (best) pair(still, best->second);
      }
    }
  }

  void raw_pairs() {
    for (const auto& [key, raws] : raws_) {
      // A stem pairs only with exactly one RAW file and one still. The still count includes those
      // `live_photos()` has just paired, since the maps are not trimmed.
      if (raws.size() != 1) continue;
      auto s = stills_.find(key);
      if (s == stills_.end() || s->second.size() != 1) continue;
      const std::size_t raw = raws.front(), still = s->second.front();
      if (!paired(raw) && !paired(still)) pair(raw, still);
    }
  }

  const indexing::FileReaders& readers_;
  const std::vector<std::string>& paths_;
  std::vector<std::size_t> members_;
  bool group_raw_, quick_;
  std::set<std::size_t> paired_;
  std::vector<std::pair<std::size_t, std::size_t>> pairs_;
  std::map<Key, std::vector<std::size_t>> videos_, stills_, raws_;
};

}  // namespace

std::vector<ImportEntry> pair_import_sources(const indexing::FileReaders& readers, const std::vector<std::string>& paths,
                                             bool group_raw_pairs, bool quick) {
  // Parent folders compared component by component.
  std::map<fs::path, std::vector<std::size_t>> by_folder;
  for (std::size_t i = 0; i < paths.size(); ++i) by_folder[fs::path(paths[i]).parent_path()].push_back(i);

  std::map<std::size_t, std::size_t> companion_of;
  std::set<std::size_t> companions;
  for (auto& [folder, members] : by_folder) {
    // A file alone in its folder has nothing to pair with and becomes a lone entry below.
    if (members.size() < 2) continue;
    ImportFolderPairs(readers, paths, std::move(members), group_raw_pairs, quick).run(companion_of, companions);
  }

  std::vector<ImportEntry> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A companion appears only inside its primary's entry, at the primary's position: a.mov,
    // b.jpg, a.jpg with the two a files paired gives b.jpg, then a.jpg with a.mov.
    if (companions.count(i)) continue;
    ImportEntry e{paths[i], std::nullopt};
    if (auto c = companion_of.find(i); c != companion_of.end()) e.companion = paths[c->second];
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vyx::fileops

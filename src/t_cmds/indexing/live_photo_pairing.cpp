/*
 * Decides which still and which video of a folder belong together, and stores the result on the
 * still's row. Names narrow the choice and the content identifier settles it. Planning is separate
 * from reading and writing: the same planner runs once with real probes and file reads, then again
 * inside the write transaction with the answers remembered from the first run. Only the second
 * plan is written, so the stored pairs fit the rows as they are at that moment.
 */
#include "t_cmds/indexing/live_photo_pairing.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "t_cmds/fileops/content_identifier.hpp"
#include "t_cmds/indexing/file_readers.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/pairing_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::indexing {

namespace fs = std::filesystem;

namespace {

using Row = db::PairingCandidateRow;

constexpr std::string_view kHevc = "_hevc";
constexpr std::array<std::string_view, 5> kStillExts = {"heic", "heif", "hif", "jpg", "jpeg"};

// The grouping key for stills and videos. Only ASCII letters are folded, so names that differ in
// the case of other letters stay apart.
std::string lower_stem(std::string_view name) { return utils::ascii_lower(utils::split_name(fs::path(name)).stem); }
std::string lower_ext(std::string_view name) {
  auto ext = utils::split_name(fs::path(name)).extension;
  return ext ? utils::ascii_lower(*ext) : std::string();
}

bool is_still_row(const Row& r) { return r.file_type == utils::kKindImage && is_live_photo_still_ext(r.name); }
bool is_video_row(const Row& r) { return r.file_type == utils::kKindVideo && lower_ext(r.name) == "mov"; }

// A video's stems: its own and, for a "_hevc" name, the stem of the still it belongs to.
std::vector<std::string> video_stems(const Row& r) {
  // "IMG_1_HEVC.MOV" gives "img_1_hevc" and "img_1", so it can serve a still of either name.
  std::string stem = lower_stem(r.name);
  std::vector<std::string> out{stem};
  if (auto base = hevc_companion_stem(stem)) out.push_back(*base);
  return out;
}

// What a pairing of the rows would write.
struct PairingPlan {
  std::vector<std::pair<std::int64_t, std::string>> identifiers;         // file id, identifier
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> changes;  // still id, video (none: clear)
  bool empty() const { return identifiers.empty() && changes.empty(); }
};

using ProbeVideo = std::function<std::optional<std::string>(const Row&)>;
using ReadStill = std::function<std::vector<std::string>(const Row&)>;

// Works on its own copy of the rows: an identifier found in an early pass is put into the copy,
// and the later passes use it as if it had been stored. The order is therefore fixed: videos
// first, then stills checked against the videos' identifiers, then the choice. It writes nothing
// to the database.
PairingPlan plan_pairs(std::vector<Row> rows, bool full, const ProbeVideo& probe, const ReadStill& read) {
  PairingPlan plan;
  std::set<std::string> still_stems, movie_stems;
  for (const Row& r : rows) {
    if (is_still_row(r)) still_stems.insert(lower_stem(r.name));
    if (is_video_row(r))
      for (std::string& s : video_stems(r)) movie_stems.insert(std::move(s));
  }
  // Videos without an identifier that a still may need are probed.
  for (Row& r : rows) {
    if (!is_video_row(r)) continue;
    const auto stems = video_stems(r);
    if (std::none_of(stems.begin(), stems.end(), [&](const std::string& s) { return still_stems.count(s) > 0; }))
      continue;
    // A missing identifier is probed on each run. One that is stored but blank is probed again
    // only with `full`, and a usable one is kept as it is.
    if (r.content_identifier && !(full && !live_photo_candidate_key(r.content_identifier))) continue;
    auto found = probe(r);
    if (!found || !live_photo_candidate_key(found)) continue;
    plan.identifiers.emplace_back(r.id, *found);
    r.content_identifier = std::move(found);
  }
  std::map<std::string, std::set<std::string>> recorded;
  std::map<std::string, std::vector<const Row*>> videos;
  for (const Row& r : rows) {
    if (!is_video_row(r)) continue;
    auto key = live_photo_candidate_key(r.content_identifier);
    if (!key) continue;
    // Filed under both stems, so the lookup by a still's stem finds the "_hevc" video too.
    for (const std::string& s : video_stems(r)) {
      recorded[s].insert(*key);
      videos[s].push_back(&r);
    }
  }
  // Stills whose identifier is missing or matches no video are read.
  for (Row& r : rows) {
    if (!is_still_row(r)) continue;
    const std::string stem = lower_stem(r.name);
    if (!movie_stems.count(stem)) continue;
    const std::set<std::string>& known = recorded[stem];
    auto key = live_photo_candidate_key(r.content_identifier);
    // The stored identifier already matches a video of this stem, so the file need not be opened.
    if (key && known.count(*key)) continue;
    for (const std::string& id : read(r)) {
      auto k = live_photo_candidate_key(id);
      // A still may yield several identifiers. The first that a video of the same stem also
      // carries is taken; when none fits, the row keeps what it had.
      if (!k || !known.count(*k)) continue;
      if (r.content_identifier != id) plan.identifiers.emplace_back(r.id, id);
      r.content_identifier = id;
      break;
    }
  }
  for (const Row& r : rows) {
    if (!is_still_row(r)) continue;
    const std::string stem = lower_stem(r.name);
    std::optional<std::int64_t> chosen;
    bool chosen_exact = false;
    if (auto key = live_photo_candidate_key(r.content_identifier); key && movie_stems.count(stem)) {
      for (const Row* v : videos[stem]) {
        if (v->id == r.id || live_photo_candidate_key(v->content_identifier) != key) continue;
        const bool exact = lower_stem(v->name) == stem;
        // The result doesn't depend on row order. For "img_1.heic" with "img_1_hevc.mov" (id 3)
        // and "img_1.mov" (id 9), 9 wins whichever comes first, because an exact stem beats a
        // lower id. The id decides only between two videos of equal rank.
        if (!chosen || (exact && !chosen_exact) || (exact == chosen_exact && v->id < *chosen)) {
          chosen = v->id;
          chosen_exact = exact;
        }
      }
    }
    const bool is_live = r.media_subtype == "live_photo";
    if (chosen) {
      // Only differences are planned, so a folder whose pairs are already right gives an empty
      // plan. A still with the right video but the wrong subtype is written again.
      if (!is_live || r.live_photo_video_id != chosen) plan.changes.emplace_back(r.id, chosen);
    } else if (r.live_photo_video_id || is_live) {
      // Either trace of an old pairing, the video id or the subtype, is enough to have the still
      // cleared.
      plan.changes.emplace_back(r.id, std::nullopt);
    }
  }
  return plan;
}

// The names whose rows can take part: every still and video name of each candidate's stems.
std::vector<std::string> names_to_load(const std::vector<std::string>& candidates) {
  // A candidate may be either half of a pair, so its partner's possible names must be loaded as
  // well. "IMG_1_HEVC.MOV" yields the stems "img_1" and "img_1_hevc", with seven names each, 14 in
  // all. The set drops stems shared by several candidates.
  std::set<std::string> stems;
  for (const std::string& name : candidates) {
    std::string stem = lower_stem(name);
    if (auto base = hevc_companion_stem(stem)) stems.insert(*base);
    stems.insert(std::move(stem));
  }
  std::vector<std::string> out;
  for (const std::string& stem : stems) {
    for (std::string_view ext : {"heic", "heif", "hif", "jpg", "jpeg", "mov"}) out.push_back(stem + "." + std::string(ext));
    out.push_back(stem + "_hevc.mov");
  }
  return out;
}

std::mutex& pairing_hook_mutex() {
  static std::mutex m;
  return m;
}
// Allocated once and never freed, so it stays usable while other statics are destroyed. Hold the
// mutex above when touching it.
std::function<void()>& pairing_hook() {
  static auto* h = new std::function<void()>();
  return *h;
}

}  // namespace

LivePhotoNameMatch match_live_photo_video_name(std::string_view image_path, std::string_view video_path) {
  const utils::NameParts image = utils::split_name(fs::path(image_path));
  const utils::NameParts video = utils::split_name(fs::path(video_path));
  if (!video.extension || !utils::ascii_iequals(*video.extension, "mov")) return LivePhotoNameMatch::none;
  // A stem that is empty or not valid UTF-8 matches nothing.
  if (image.stem.empty() || video.stem.empty() || !utils::is_valid_utf8(image.stem) || !utils::is_valid_utf8(video.stem))
    return LivePhotoNameMatch::none;
  const std::string still = utils::ascii_lower(image.stem), movie = utils::ascii_lower(video.stem);
  // Tested before the companion rule, so "IMG_1_HEVC.MOV" beside "IMG_1_HEVC.HEIC" counts as the
  // same stem.
  if (movie == still) return LivePhotoNameMatch::same_stem;
  if (hevc_companion_stem(movie) == still) return LivePhotoNameMatch::hevc;
  return LivePhotoNameMatch::none;
}

// Expects a stem that is already lower-cased; "IMG_1_HEVC" would give none. "img_1_hevc" has 10
// characters, and dropping 5 leaves "img_1". The bare stem "_hevc" gives an empty string, not
// none.
std::optional<std::string> hevc_companion_stem(std::string_view lower_stem) {
  if (!lower_stem.ends_with(kHevc)) return std::nullopt;
  return std::string(lower_stem.substr(0, lower_stem.size() - kHevc.size()));
}

bool is_live_photo_still_ext(std::string_view name) {
  const std::string ext = lower_ext(name);
  return std::find(kStillExts.begin(), kStillExts.end(), ext) != kStillExts.end();
}

// The key is for comparing only. What gets stored is the identifier as it was read, with its case
// and blanks.
std::optional<std::string> live_photo_candidate_key(const std::optional<std::string>& identifier) {
  if (!identifier) return std::nullopt;
  std::string key = utils::ascii_lower(utils::trim(*identifier));
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<int> check_live_photo_video(const FileReaders& readers, const std::vector<std::string>& paths, std::size_t video, std::size_t still,
                                          const std::vector<std::string>& accepted) {
  // Indexes and names are checked before the probe, which is the costly step.
  if (video >= paths.size() || still >= paths.size()) return std::nullopt;
  const LivePhotoNameMatch match = match_live_photo_video_name(paths[still], paths[video]);
  if (match == LivePhotoNameMatch::none) return std::nullopt;
  const auto& probe = readers.probe_media_blocking;
  if (!probe) return std::nullopt;
  auto probed = probe(paths[video]);
  if (!probed || !probed->content_identifier) return std::nullopt;
  for (const std::string& id : accepted)
    if (utils::ascii_iequals(id, *probed->content_identifier)) return match == LivePhotoNameMatch::same_stem ? 0 : 1;
  return std::nullopt;
}

Result<std::int64_t> pair_live_photos(const FileReaders& readers, std::int64_t folder_id, const std::vector<std::string>& candidate_names, bool full) {
  VYX_TRY(std::optional<db::AFolder> folder, db::load_folder(folder_id));
  if (folder) {
    VYX_TRY(db::Album album, db::load_album(folder->album_id));
    // An excluded folder is left alone: its stored pairs are not cleared either.
    if (is_excluded_folder(album, folder->path)) return 0;
    // Both bits must be set: 3 goes on, while 1 or 5 clears the folder's pairs. This stands before
    // the empty-candidates return, so the clearing happens even when no names were passed.
    if ((album.file_types & 1) == 0 || (album.file_types & 2) == 0) return db::unpair_live_photos_in_folder(folder_id);
  }
  if (candidate_names.empty()) return 0;
  const std::vector<std::string> names = names_to_load(candidate_names);

  // Reads first, outside any transaction: probes start a side program per video.
  VYX_TRY(db::PooledConnection pc, db::open_pooled_connection());
  VYX_TRY(std::optional<std::string> dir, db::select_folder_path(*pc, folder_id));
  VYX_TRY(std::vector<Row> rows, db::load_live_photo_candidates(*pc, folder_id, names));
  // Gives no path for a file that is not a local regular file; the callers below then treat it as
  // having no identifier.
  auto local_path = [&](const Row& r) -> std::optional<fs::path> {
    if (!dir) return std::nullopt;
    fs::path p = fs::path(*dir) / r.name;
    if (!utils::is_local_regular_file(p)) return std::nullopt;
    return p;
  };
  // What the first plan learned, by file id, for the second plan to use. A probe that failed is
  // remembered as none.
  std::map<std::int64_t, std::optional<std::string>> probed;
  std::map<std::int64_t, std::vector<std::string>> read;
  const auto& probe_fn = readers.probe_media_blocking;
  PairingPlan first = plan_pairs(
      std::move(rows), full,
      [&](const Row& r) -> std::optional<std::string> {
        auto p = local_path(r);
        if (!p || !probe_fn) return std::nullopt;
        auto summary = probe_fn(p->string());
        return probed[r.id] = summary ? summary->content_identifier : std::nullopt;
      },
      [&](const Row& r) -> std::vector<std::string> {
        auto p = local_path(r);
        if (!p) return {};
        return read[r.id] = fileops::read_content_identifier(*p);
      });
  // With nothing to change, the write transaction is never opened.
  if (first.empty()) return 0;
  {
    // The hook runs with the mutex held, so it must not call `set_live_photo_pairing_hook` itself,
    // which would deadlock.
    std::lock_guard g(pairing_hook_mutex());
    if (pairing_hook()) pairing_hook()();
  }

  // Then the rows again and the writes, in one write transaction, with what the reads found.
  VYX_TRY(sqlite::Transaction tx, db::begin_immediate_transaction(pc));
  VYX_TRY(std::vector<Row> again, db::load_live_photo_candidates(*pc, folder_id, names));
  // This plan may differ from the first. A row that appeared in between has no remembered answer
  // and takes part only with the identifier already stored on it.
  const PairingPlan plan = plan_pairs(
      std::move(again), full,
      [&](const Row& r) {
        auto it = probed.find(r.id);
        return it == probed.end() ? std::nullopt : it->second;
      },
      [&](const Row& r) {
        auto it = read.find(r.id);
        return it == read.end() ? std::vector<std::string>{} : it->second;
      });
  for (const auto& [id, identifier] : plan.identifiers) VYX_TRY_STATUS(db::store_content_identifier(*pc, id, identifier));
  for (const auto& [still, video] : plan.changes)
    VYX_TRY_STATUS(video ? db::set_live_photo_pair(*pc, still, *video) : db::clear_live_photo_pair(*pc, still));
  VYX_TRY_STATUS(tx.commit());
  // Counts pairs set and pairs cleared. A run that only filled in identifiers returns 0.
  return static_cast<std::int64_t>(plan.changes.size());
}

void set_live_photo_pairing_hook(std::function<void()> between_reads_and_write) {
  std::lock_guard g(pairing_hook_mutex());
  pairing_hook() = std::move(between_reads_and_write);
}

}  // namespace vyx::indexing

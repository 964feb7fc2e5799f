/*
 * Decides from a folder's file rows which RAW files belong with which companion, and writes only
 * the rows whose stored pair differs from that. One pass counts the candidates by lower-cased
 * stem, a second compares each RAW row with the counts, and the differences are written in one
 * transaction. Switching grouping on repeats this for the folders of the current library;
 * switching it off clears the pairs in one call.
 */
#include "t_cmds/indexing/raw_jpeg_pairing.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <shared_mutex>
#include <vector>

#include "t_cmds/indexing/upsert.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/pairing_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/sync_triggers.hpp"
#include "t_utils/text.hpp"

namespace vyx::indexing {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kCompanionExts = {"jpg", "jpeg", "heic", "heif", "hif"};

struct NameKey {
  std::string stem;  // lower-cased
  std::string ext;   // lower-cased
};

// A name without a stem or an extension yields nothing and takes no part in pairing. Lower-casing
// lets "IMG_1.CR2" meet "img_1.jpg".
std::optional<NameKey> key_of(const std::string& name) {
  utils::NameParts parts = utils::split_name(fs::path(name));
  if (parts.stem.empty() || !parts.extension) return std::nullopt;
  return NameKey{utils::ascii_lower(parts.stem), utils::ascii_lower(*parts.extension)};
}

bool is_raw(const NameKey& k) { return utils::is_in_list(k.ext, utils::raw_extensions()); }
bool is_companion(const NameKey& k) {
  return std::find(kCompanionExts.begin(), kCompanionExts.end(), k.ext) != kCompanionExts.end();
}

}  // namespace

Result<std::int64_t> pair_raw_jpeg(std::int64_t folder_id) {
  VYX_TRY(std::optional<db::AFolder> folder, db::load_folder(folder_id));
  if (folder) {
    VYX_TRY(db::Album album, db::load_album(folder->album_id));
    if (is_excluded_folder(album, folder->path)) return 0;
    // Both bits are needed: a file_types of 5 or 7 goes on, while 1 or 4 removes the folder's
    // pairs.
    if ((album.file_types & 1) == 0 || (album.file_types & 4) == 0) return db::unpair_raw_jpeg_in_folder(folder_id);
  }
  VYX_TRY(std::vector<db::AFile> files, db::load_folder_files(folder_id));
  std::map<std::string, std::vector<std::int64_t>> companions;
  std::map<std::string, int> raws;
  for (const db::AFile& f : files) {
    if (!f.album_visible) continue;
    auto k = key_of(f.name);
    if (!k) continue;
    // A live photo is no candidate, since it already uses the video link for its own partner.
    if (f.media_subtype != "live_photo" && is_companion(*k) && f.id) companions[k->stem].push_back(*f.id);
    if (is_raw(*k)) ++raws[k->stem];
  }
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> changes;  // RAW id, companion (none: clear)
  for (const db::AFile& f : files) {
    auto k = key_of(f.name);
    if (!k || !is_raw(*k) || !f.id) continue;
    const auto& found = companions[k->stem];
    // Only an unambiguous match pairs: one visible RAW and one companion of that stem. With a.cr2,
    // a.jpg and a.heic there are two companions, so an existing pair is cleared.
    const bool should = f.album_visible && raws[k->stem] == 1 && found.size() == 1;
    const bool paired = f.media_subtype == "raw_jpeg_pair" && f.live_photo_video_id;
    if (should && (!paired || f.live_photo_video_id != found.front()))
      changes.emplace_back(*f.id, found.front());
    else if (!should && paired)
      changes.emplace_back(*f.id, std::nullopt);
  }
  // Returns before taking a write transaction when the rows already agree, so repeated calls cost
  // only reads.
  if (changes.empty()) return 0;
  VYX_TRY(db::PooledConnection pc, db::open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, db::begin_immediate_transaction(pc));
  for (const auto& [raw, companion] : changes)
    VYX_TRY_STATUS(companion ? db::set_raw_jpeg_pair(*pc, raw, *companion) : db::clear_raw_jpeg_pair(*pc, raw));
  VYX_TRY_STATUS(tx.commit());
  return static_cast<std::int64_t>(changes.size());
}

Status reconcile_pairs_blocking(utils::BackgroundSync& sync, const std::string& library_id, bool enabled) {
  // Held until the function returns, so the library cannot be switched between folders.
  VYX_TRY(auto lock, config::hold_current_library(library_id));
  Status result = ok();
  sync.with_pairing_setting([&](std::optional<bool>& setting) {
    setting = enabled;
    if (!enabled) {
      if (auto cleared = db::unpair_all_raw_jpeg(); !cleared) result = std::unexpected(cleared.error());
      return;
    }
    auto folders = db::load_album_folders();
    if (!folders) {
      result = std::unexpected(folders.error());
      return;
    }
    // In id order, as the table holds them.
    std::sort(folders->begin(), folders->end(), [](const db::AFolder& a, const db::AFolder& b) { return a.id < b.id; });
    for (const db::AFolder& f : *folders) {
      // Rows without an id sort first and are skipped here.
      if (!f.id || f.album_id < 1) continue;
      // Each folder commits by itself, so a failure ends the loop but leaves the earlier folders
      // paired.
      if (auto paired = pair_raw_jpeg(*f.id); !paired) {
        result = std::unexpected(paired.error());
        return;
      }
    }
  });
  return result;
}

}  // namespace vyx::indexing

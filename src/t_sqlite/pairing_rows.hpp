// The statements of media pairing: the Live Photo candidate rows of one folder (loaded through
// the connection's temporary name table, with the album's visibility rules), content identifier
// writes, and setting or clearing the pair a still or a RAW row carries. The functions that take
// a connection run inside the caller's transaction.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

// One file the Live Photo candidate query read.
struct PairingCandidateRow {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> file_type;
  std::optional<std::string> content_identifier;
  std::optional<std::string> media_subtype;
  std::optional<std::int64_t> live_photo_video_id;
};

// The folder's visible files whose names equal one of `names` without regard to ASCII case.
Result<std::vector<PairingCandidateRow>> load_live_photo_candidates(const sqlite::Connection& c,
                                                                    std::int64_t folder_id,
                                                                    const std::vector<std::string>& names);
Result<std::optional<std::string>> select_folder_path(const sqlite::Connection& c, std::int64_t folder_id);

Status store_content_identifier(const sqlite::Connection& c, std::int64_t file_id, const std::string& identifier);
Status set_live_photo_pair(const sqlite::Connection& c, std::int64_t still_id, std::int64_t video_id);
Status clear_live_photo_pair(const sqlite::Connection& c, std::int64_t still_id);
Status set_raw_jpeg_pair(const sqlite::Connection& c, std::int64_t raw_id, std::int64_t companion_id);
Status clear_raw_jpeg_pair(const sqlite::Connection& c, std::int64_t raw_id);
// Whether the folder holds a file named "*.mov" (any case) and one marked "live_photo".
struct FolderPairingKinds {
  bool has_mov = false;
  bool has_live_photo = false;
};
Result<FolderPairingKinds> load_folder_pairing_kinds(std::int64_t folder_id);

// Every RAW+JPEG pair of the album, or of the whole library; the number of rows changed.
Result<std::int64_t> unpair_raw_jpeg_in_album(std::int64_t album_id);
Result<std::int64_t> unpair_all_raw_jpeg();

}  // namespace vyx::db

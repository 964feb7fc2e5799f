// Live Photo pairing: a still (HEIC, HEIF or JPEG) and a QuickTime video of the same stem that
// carry the same Apple content identifier form one unit, stored on the still's row
// (media_subtype "live_photo", live_photo_video_id = the video). `pair_live_photos` makes one
// folder's stored pairs agree with its files: it fills missing identifiers (probing videos,
// reading the heads of stills, local files only), picks each still's video (the exact stem wins
// over the "_hevc" one, then the lower id) and writes new pairs and clears stale ones.
//
// The probes and reads happen outside any transaction; the rows are then read again and written
// in one short write transaction, so a commit of another connection in between does not fail it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::indexing {

enum class LivePhotoNameMatch { none, same_stem, hevc };

// Whether a video path is named as the Live Photo video of an image path (ASCII case ignored):
// "IMG_1.MOV" or "IMG_1_HEVC.MOV" for "IMG_1.HEIC".
LivePhotoNameMatch match_live_photo_video_name(std::string_view image_path, std::string_view video_path);

// The still's stem lower-cased; for a stem ending in "_hevc", the stem without it, else none.
std::optional<std::string> hevc_companion_stem(std::string_view lower_stem);
bool is_live_photo_still_ext(std::string_view name);
// A content identifier trimmed and lower-cased; none when blank.
std::optional<std::string> live_photo_candidate_key(const std::optional<std::string>& identifier);

// Whether paths[video] is the Live Photo video of paths[still]: its rank (0 same stem, 1 the
// "_hevc" name) when its name fits and the identifier its probe reads equals one of `accepted`
// (ASCII case ignored); none otherwise, and when the probe fails or finds no identifier.
std::optional<int> check_live_photo_video(const FileReaders& readers, const std::vector<std::string>& paths,
                                          std::size_t video, std::size_t still, const std::vector<std::string>& accepted);

// The number of stills whose pairing changed. `full` also probes videos whose identifier is blank.
Result<std::int64_t> pair_live_photos(const FileReaders& readers, std::int64_t folder_id,
                                      const std::vector<std::string>& candidate_names, bool full);

// Runs between the reads and the write transaction of every pairing (tests use it to commit from
// another connection at that moment). Empty by default.
void set_live_photo_pairing_hook(std::function<void()> between_reads_and_write);

}  // namespace vyx::indexing

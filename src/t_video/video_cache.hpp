// The folder of playable copies ("video_cache" in the application cache folder): the copies'
// names, which change with the source's size and modification time, their temporary names
// while ffmpeg writes them, and the trim that keeps the folder below 10 GiB.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyx::video {

inline constexpr std::uint64_t kVideoCacheTrimAbove = 10'737'418'240;  // 10 GiB
inline constexpr std::uint64_t kVideoCacheTrimTo = 7'516'192'768;      // 7 GiB

// The standard 64-bit FNV-1a hash of the bytes.
std::uint64_t fnv1a_hash(std::string_view bytes);

// "{path hash in hex}_{size}_{mtime seconds}.mp4" for the source path text as the interface
// passed it; size and time 0 when the source's metadata cannot be read, time 0 before 1970.
std::string prepared_copy_name(std::string_view source_path_text);

// The temporary name of one request's copy: "{final}.{player hash in decimal}.{request id}.tmp".
// The request id keeps an older request of the same player from touching a newer one's output.
std::string prepared_temp_name(std::string_view final_name, std::string_view player_id, std::uint64_t request_id);

// Deletes the oldest copies while the folder holds more than 10 GiB, down to at most 7 GiB.
// Directories, symbolic links and names ending in ".tmp" are neither counted nor deleted; every
// failure is passed over. Runs on the calling thread (callers start it detached).
void trim_video_cache(const std::filesystem::path& folder);

}  // namespace vyx::video

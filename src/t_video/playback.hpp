// How a video reaches the interface's player: as it is ("direct"), its streams moved unchanged
// into an MP4 with the index at the front ("remux"), or re-encoded to H.264 and AAC ("transcode").
// The choice is read from ffprobe's document and, for MP4 files, from where the index box sits
// in the first MiB. Includes the JSON node type: for video code only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vyx::video {

enum class PlaybackAction { direct, remux, transcode };

// "direct", "remux", "transcode".
std::string_view playback_action_name(PlaybackAction action);

// The action a probe document calls for; MP4-family H.264 with playable audio reads the source's
// first MiB to see whether the index comes first.
PlaybackAction decide_playback(const json::Node& probe, const std::filesystem::path& source);

inline constexpr std::size_t kIndexScanWindow = 1'048'576;
// Whether the top-level "moov" box comes before "mdat" in the bytes; false when neither is found.
bool index_comes_first(std::span<const std::uint8_t> head);
// The same over the first MiB of a file; a file that cannot be opened or read counts as false.
bool file_index_comes_first(const std::filesystem::path& source);

// ffmpeg's arguments for a remux or transcode of `source` into `output`, in their order.
std::vector<std::string> playback_copy_args(PlaybackAction action, const std::filesystem::path& source,
                                            const std::filesystem::path& output);

}  // namespace vyx::video

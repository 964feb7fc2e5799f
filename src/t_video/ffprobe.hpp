// The one ffprobe command line and what is read from its JSON: tag maps, the HEIF primary
// image in ffprobe's view (a tile grid or a coded image), the displayed size after rotation,
// QuickTime locations and creation times. Includes the JSON node type: for video code only;
// the light summary API is media_probe.hpp.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "t_video/media_probe.hpp"
#include "t_video/side_programs.hpp"

namespace vyx::video {

using TagMap = std::map<std::string, std::string>;

// The arguments after the program name, in their order.
std::vector<std::string> ffprobe_args(const std::filesystem::path& path, const ProgramFolder& folder);

// Runs ffprobe with the time-out; the texts: "ffprobe failed to spawn: {}", "ffprobe timed out
// after {}s", "ffprobe execution failed: {}", "ffprobe exited with code {}: {}", the JSON
// reader's text.
Result<json::Node> run_ffprobe_json(const std::filesystem::path& path, std::uint64_t timeout_seconds,
                                    const ProgramFolder& folder = default_program_folder());
// The same, asking `keep_going` every 100 ms while ffprobe runs: when it answers false, ffprobe
// is killed and the result is "Cancelled" (kProbeCancelled).
inline constexpr std::string_view kProbeCancelled = "Cancelled";
Result<json::Node> run_ffprobe_watched(const std::filesystem::path& path, std::uint64_t timeout_seconds,
                                       const std::function<bool()>& keep_going,
                                       const ProgramFolder& folder = default_program_folder());
// With the 5-second time-out of playback preparation and frame grabs.
Result<json::Node> run_ffprobe_with_timeout(const std::filesystem::path& path,
                                            const ProgramFolder& folder = default_program_folder());

// The member of an object node (the last one of that key), or null.
const json::Node* member(const json::Node& n, std::string_view key);
// Keys lower-cased (full Unicode), values the strings or "" for other values.
TagMap tag_map(const json::Node* tags);

struct HeifPrimary {
  std::string selector;     // "[0:g:{}]" (a grid of several tiles) or "0:{}" (a stream)
  const json::Node* chosen;  // the stream group or stream
};
Result<HeifPrimary> parse_heif_tile_grid(const json::Node& probe);

// (width, height) as displayed: swapped for a rotation of exactly 90 or 270.
std::pair<std::uint32_t, std::uint32_t> read_video_rotation(const json::Node& stream);

bool is_mpeg_program_stream(const std::filesystem::path& path);
bool is_heif_extension(const std::filesystem::path& path);

std::optional<std::string> find_probe_tag(const TagMap& format, const TagMap* stream, std::string_view key,
                                          std::string_view alt1, std::string_view alt2);
std::optional<std::string> read_probe_creation_time(const TagMap& tags);
std::optional<MediaLocation> read_quicktime_location(const TagMap& tags);
std::size_t scan_number_end(std::string_view text, std::size_t end, std::size_t start);

// The summary of a probe document (steps after running ffprobe), for a path of that name.
Result<MediaProbeSummary> summary_from_probe(const json::Node& probe, const std::filesystem::path& path);

}  // namespace vyx::video

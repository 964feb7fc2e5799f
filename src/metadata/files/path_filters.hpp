// Path helpers of the file operations: the media pairs whose sidecars travel with them (only
// the source's extension decides; nothing is looked up on disk), the plain files under a
// folder and the renames that change something.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyx::sidecars {

using PathPair = std::pair<std::filesystem::path, std::filesystem::path>;
using PathPairs = std::vector<PathPair>;

// The pairs whose source has a media extension (image, video or RAW), in order.
PathPairs media_pairs(const PathPairs& pairs);
inline PathPairs collect_rename_media_pairs(const PathPairs& renames) { return media_pairs(renames); }
inline PathPairs iter_rename_groups(const PathPairs& group) { return media_pairs(group); }
inline PathPairs iter_sidecar_moves(const PathPairs& transfers) { return media_pairs(transfers); }
inline PathPairs collect_media_pairs(const PathPairs& pairs) { return media_pairs(pairs); }
inline PathPairs collect_import_sources(const PathPairs& pair) { return media_pairs(pair); }
inline PathPairs collect_clipboard_sources(const PathPairs& pairs) { return media_pairs(pairs); }

// Every plain file under the folder, depth first, hidden entries and links skipped.
std::vector<std::filesystem::path> iter_collect_results(const std::filesystem::path& folder);
// The renames whose new path differs (a change of letter case counts).
PathPairs find_changed_name(const PathPairs& renames);

}  // namespace vyx::sidecars

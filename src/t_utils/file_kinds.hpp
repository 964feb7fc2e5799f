// File kinds by extension (what the library indexes and how it shows it) and the extension
// tests built on the same tables. Kinds are `afiles.file_type`: 1 image, 2 video, 3 RAW image.
// Extensions compare without regard to ASCII case; paths are Linux paths.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vyx::utils {

inline constexpr std::int32_t kKindImage = 1;
inline constexpr std::int32_t kKindVideo = 2;
inline constexpr std::int32_t kKindRaw = 3;

// The extension tables, in table order.
std::span<const std::string_view> common_image_extensions();   // 14
std::span<const std::string_view> further_image_extensions();  // 14
std::span<const std::string_view> affinity_extensions();       // 4
std::span<const std::string_view> video_extensions();          // 19
std::span<const std::string_view> raw_extensions();            // 25

// The final name of a path: trailing "/" and "." components are ignored ("/a/b/" names "b");
// none for "/", "" and a path ending in "..".
std::optional<std::string> final_name(const std::filesystem::path& path);

// A file name split the way every helper here splits it: the extension is what follows the last
// dot of the final component; a name whose only dot is its first character (".jpg") and ".."
// have none. `stem` is the rest.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;  // raw bytes, maybe not valid UTF-8
};
NameParts split_name(const std::filesystem::path& path);

std::optional<std::int32_t> file_type_from_extension(const std::filesystem::path& path);
bool is_in_list(std::string_view name, std::span<const std::string_view> list);
bool is_sidecar_extension(const std::filesystem::path& path);
bool is_live_photo_component_ext(const std::filesystem::path& path);
// The extension in Unicode lower case; empty when there is none.
std::string lowercase_extension(const std::filesystem::path& path);
// The extension; absent when there is none or it is not valid UTF-8.
std::optional<std::string> extension_string(const std::filesystem::path& path);
bool same_extension_ignore_case(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether the trimmed value equals the whole list text, or one of its "|"-separated trimmed
// parts, without regard to ASCII case ("Canon|Nikon" holds " nikon ").
bool path_in_list(std::string_view list, std::string_view value);

}  // namespace vyx::utils

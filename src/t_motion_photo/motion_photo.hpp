// Motion Photos: a JPEG still with a short MP4 appended. `detect_motion_photo` finds the byte
// offset of the video's `ftyp` box from the XMP ("Item:Length", "ItemLength",
// "MicroVideoOffset", measured from the end of the file), the "MotionPhoto_Data" trailer
// marker, or a scan for a video `ftyp` box after a JPEG end-of-image. It never fails: unreadable
// or malformed files answer none. Most JPEGs are settled by their last two bytes (FF D9).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace vyx::motion {

inline constexpr std::uint64_t kMinFileSize = 65536;
inline constexpr std::uint64_t kMinVideoSize = 1024;
inline constexpr std::size_t kHeadBytes = 1048576;

using Bytes = std::span<const std::uint8_t>;

std::optional<std::uint64_t> detect_motion_photo(const std::filesystem::path& path);

// The 12 bytes at `offset` form an `ftyp` header of size >= 16 with a video brand.
bool read_ftyp_at(const std::filesystem::path& path, std::uint64_t offset);
// An `ftyp` type field at `type_pos` (>= 4) whose box (size >= 16) ends within the buffer and
// whose major brand is a video brand.
bool has_ftyp_at(Bytes buf, std::size_t type_pos);
// One of the 14 MP4-family brands ("isom", "mp42", ...); "qt  " and HEIF brands are not.
bool is_video_brand(Bytes brand);
// FF D9 anywhere within the first `limit` bytes.
bool find_jpeg_eoi(Bytes buf, std::size_t limit);
std::optional<std::uint64_t> scan_motion_photo_xmp(Bytes text, std::uint64_t file_size);
std::optional<std::uint64_t> find_xml_attr(std::string_view text, std::string_view name);
std::optional<std::uint64_t> parse_xml_attr_value(std::string_view text, std::size_t pos);
std::optional<std::size_t> find_bytes(Bytes haystack, std::string_view needle);

// Test hook: bytes read from files by the detector since the last reset (this thread).
std::uint64_t bytes_read_on_this_thread();
void reset_bytes_read_on_this_thread();

}  // namespace vyx::motion

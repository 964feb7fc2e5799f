// Autofocus areas: where the camera focused, as rectangles in fractions of the displayed
// (orientation-corrected) image, each in focus, out of focus or not said. The values come from
// the maker notes as the metadata reader decodes them (Canon-style single and multi-point
// areas) or, for Nikon, from the AFInfo2 block of the raw maker note. Nothing here fails on a
// malformed file: it answers no areas. Answers are cached per file version (32 entries).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "metadata/tag_record.hpp"

namespace vyx::af {

struct AfArea {
  double x = 0, y = 0, width = 0, height = 0;
  std::optional<bool> focused;
  bool operator==(const AfArea&) const = default;
};

inline constexpr std::size_t kAfCacheEntries = 32;
inline constexpr std::size_t kMaxAfPoints = 4096;
inline constexpr std::size_t kNikonExifReadLimit = 16777216;

// The rectangle turned from the stored image to the displayed one by the EXIF orientation, or
// none when it is not finite, starts before 0, is empty or reaches beyond 1.001.
std::optional<AfArea> orient_normalized_rect(double x, double y, double width, double height,
                                             std::optional<bool> focused, std::int64_t orientation);

// The raw maker note and the IFD0 orientation of a file, asked for only when a Nikon camera
// needs them.
struct NikonMakerNote {
  std::vector<std::uint8_t> bytes;
  std::int64_t orientation = 1;
};
using MakerNoteSource = std::function<std::optional<NikonMakerNote>()>;

// The areas the records say (Canon-style values first, then Nikon's maker note).
std::vector<AfArea> af_areas_from_records(const metadata::TagRecords& records, const MakerNoteSource& maker_note);

// The one area of a Nikon type-2 maker note with AFInfo2 version 0400, 0401 or 0402.
std::vector<AfArea> nikon_af_areas(std::span<const std::uint8_t> maker_note, std::int64_t orientation);

// The file's areas; fails only when the metadata reader fails on the file.
Result<std::vector<AfArea>> read_af_areas(const std::filesystem::path& path);

// Through the cache: directories, links and cloud placeholders answer no areas without being
// read; a failed read answers no areas and is not kept.
std::vector<AfArea> get_af_areas_blocking(const std::filesystem::path& path);

// Tests: the cache's keys, most recently used first, and the reader under the cache.
std::vector<std::string> af_cache_keys();
void clear_af_cache();
void set_af_reader_for_tests(std::function<Result<std::vector<AfArea>>(const std::filesystem::path&)> reader);

}  // namespace vyx::af

// The source's EXIF carried into a newly written edited JPEG or WebP, minus what the edit made
// wrong. Camera RAW sources go through our own copier (a filtered set of fields encoded as a
// fresh block: everything kept, else without the maker note and user comment, else the
// essentials); other sources go through the EXIF writer first and the copier when it fails.
// No colour profile is written into any output.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "t_image/exif/exif_data.hpp"

namespace vyx::edit {

inline constexpr std::size_t kMaxExifBlock = 65'528;  // an APP1 length field must hold block + 8

enum class KeepList { full, without_notes, essentials };

// Whether a field may be carried over at all (no thumbnail directory, no layout or size tags).
bool keep_exif_field(const exif::Field& field);
// The fields of a list, in the source's order.
std::vector<exif::Field> kept_fields(const exif::ExifData& exif, KeepList list);
// The block in the source's byte order, or none when the encoder refuses the fields or the
// block would be 65,528 bytes or more.
std::optional<std::vector<std::uint8_t>> build_exif_block(exif::ByteOrder order, const std::vector<exif::Field>& fields);
// Lists A, then B, then C: the first block that can be built, or none (with the line "EXIF
// metadata still too large even after stripping, skipping" on standard error).
std::optional<std::vector<std::uint8_t>> carried_exif_block(const exif::ExifData& exif);
// The source's EXIF as the copier reads it (through its container, else the whole file as a
// bare TIFF structure); none when there is none. Errors: "Failed to open source metadata file:
// {}", the read error's text.
Result<std::optional<exif::ExifData>> read_source_exif(const std::filesystem::path& source);

// The JPEG bytes with every Exif APP1 segment removed and the block's APP1 put right after FF D8.
// Errors: "Destination file is not a valid JPEG".
Result<std::vector<std::uint8_t>> insert_exif_segment(std::vector<std::uint8_t> jpeg, const std::vector<std::uint8_t>& block);

// The copier: success without touching the destination when the source has no EXIF to carry.
// Errors: the reading texts above, "Failed to read destination JPEG: {}", "Destination file is
// not a valid JPEG", "Failed to write destination JPEG: {}".
Status copy_image_metadata(const std::filesystem::path& source, const std::filesystem::path& destination);

// The whole carry-over into `destination` (a JPEG or WebP just written): "RAW metadata
// extraction failed: {}", or "Metadata copy failed. ..." with both mechanisms' texts. A WebP
// destination of a RAW source gets the copier's block through the EXIF writer.
Status carry_metadata_over(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vyx::edit

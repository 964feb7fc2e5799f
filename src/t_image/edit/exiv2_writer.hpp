// The EXIF writer of edited images, over Exiv2: the source's EXIF read by path, the tags an edit
// makes wrong erased (orientation, pixel sizes, thumbnail pointers), and only the EXIF set on
// the destination, which Exiv2 rewrites in its own container (JPEG, WebP, ...). Exiv2's
// exceptions never leave these functions.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.hpp"

namespace vyx::edit {

// Copies the source's EXIF without the stale tags. Errors: Exiv2's text.
Status exiv2_copy_exif(const std::filesystem::path& source, const std::filesystem::path& destination);
// Sets a TIFF-structured EXIF block as the destination's EXIF. Errors: Exiv2's text.
Status exiv2_write_exif_block(std::span<const std::uint8_t> tiff, const std::filesystem::path& destination);

}  // namespace vyx::edit

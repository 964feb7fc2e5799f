// How EXIF values become the text columns of a file record: the one text rule every EXIF text
// passes through (quotes dropped, white space collapsed, empty means absent), the flash text,
// and the lens maker guessed from a lens model when the file names none.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "t_cmds/indexing/file_readers.hpp"

namespace vyx::indexing {

// Quotes removed, runs of white space made one space, trimmed; absent when nothing is left.
OptText clean_exif_text(std::string_view text);

// The text of one field by the rule above: ASCII fields from their bytes (NULs dropped, invalid
// UTF-8 replaced), others from their display text; Flash as "Fired" / "Not fired".
OptText format_exif_value(const ParsedExif& exif, std::uint16_t tag, ExifDir dir);

// The maker of a lens by its model text, from the table of known prefixes and marks.
OptText lens_maker_from_model(std::string_view lens_model);

// The second reader's values in the columns' forms ("1/200 s", "f/2.8", "50 mm", ISO text).
OptText exposure_time_text(std::optional<double> seconds);
OptText f_number_text(std::optional<double> f);
OptText focal_length_text(std::optional<double> mm);

inline constexpr std::uint16_t kTagMake = 271, kTagModel = 272, kTagOrientation = 274, kTagSoftware = 305,
                               kTagDateTime = 306, kTagArtist = 315, kTagDescription = 270, kTagCopyright = 33432,
                               kTagExposureTime = 33434, kTagFNumber = 33437, kTagIso = 34855,
                               kTagDateTimeOriginal = 36867, kTagExposureBias = 37380, kTagFlash = 37385,
                               kTagFocalLength = 37386, kTagLensMake = 42035, kTagLensModel = 42036;

}  // namespace vyx::indexing

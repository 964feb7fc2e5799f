// Saving an edited picture: encoded in memory as PNG, lossless WebP or baseline JPEG, written to
// a temporary file beside the destination, the source's EXIF carried into that file (WebP and
// JPEG), flushed, and renamed over the destination. The source is only read, so saving over it
// (under any spelling of its path) still carries its EXIF; a symbolic link as the destination
// keeps pointing at the new file. Any failure removes the temporary file and leaves source and
// destination exactly as they were. Only the source itself is ever replaced: any other
// destination that already exists fails the save with EEXIST and stays byte for byte.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/atomic_write.hpp"
#include "t_image/image.hpp"

namespace vyx::edit {

enum class OutputFormat { png, webp, jpeg };

// "png" and "webp" exactly; every other text (also "PNG") is JPEG.
OutputFormat output_format_of(std::string_view text);
// The quality asked for, 80 when absent, clamped to 1..100.
int jpeg_quality_of(std::optional<std::uint8_t> quality);

// The encoded file. Errors: "Image has no pixels", the encoder's text.
Result<std::vector<std::uint8_t>> encode_edited_image(const image::Image& picture, OutputFormat format, int quality);

// Tests: points where saving can be made to fail.
struct SaveFaults {
  std::function<Status()> encode;
  std::function<Status()> carry_over;
  std::function<Status(platform::WriteStep)> write;  // create, write, sync, rename
};

Status save_edited_image(const image::Image& picture, const std::filesystem::path& source,
                         const std::filesystem::path& destination, OutputFormat format, int quality,
                         const SaveFaults& faults = {});

}  // namespace vyx::edit

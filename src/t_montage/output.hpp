// Delivering a finished montage: a file written beside its destination under a temporary name
// that nothing else holds, then moved into place only if the destination is still free; or a
// PNG for printing as base64 text.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::montage {

// Test hooks around the file write: `before(step)` runs before the step; a non-zero errno
// makes that step fail with its text.
enum class OutputStep { write, rename };
struct OutputHooks {
  std::function<int(OutputStep)> before;
};

// "png": PNG; "webp": lossless WebP; anything else baseline JPEG at `quality` (none: 80, 0 as
// 1, above 100 as 100). Always from RGB. A destination that appeared meanwhile answers "File
// already exists: {}"; every failure leaves neither the temporary file nor a destination.
Status encode_montage_blocking(const image::Image& canvas, const std::string& dest_path, std::string_view format,
                               std::optional<std::uint8_t> quality, const OutputHooks& hooks = {});

// The RGBA canvas as PNG (fast compression, adaptive row filters) in standard base64.
Result<std::string> encode_montage_print_blocking(const image::Image& canvas);

}  // namespace vyx::montage

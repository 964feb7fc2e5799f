// The viewer's JPEG of a JPEG XL file.
#include "t_cache_storage/thumbnail_image.hpp"
#include "t_image/jxl/jxl.hpp"

namespace vyx::jxl {

Result<std::vector<std::uint8_t>> create_jxl_preview(const std::filesystem::path& path) {
  VYX_TRY(image::Image picture, decode_jxl_image(path));
  // Already upright: decoding applied the file's orientation.
  return cache::resize_and_encode_thumbnail(picture, 1, 4096);
}

}  // namespace vyx::jxl

// The thumbnail decoders this module and the two below it provide: RAW thumbnails and renderings
// (here), JPEG XL (t_image/jxl) and video frames (t_video). The program adds the HEIF decoders
// and the full size reader, which sit beside or above this module.
#include "t_image/raw_preview/raw_previews.hpp"
#include "t_image/jxl/jxl.hpp"
#include "t_video/frames.hpp"

namespace vyx::image {

cache::ThumbnailDecoders image_thumbnail_decoders() {
  cache::ThumbnailDecoders d;
  d.decode_jxl_image = [](const cache::Path& path) { return jxl::decode_jxl_image(path); };
  d.create_raw_thumbnail = [](const cache::Path& path, std::uint32_t orientation, std::uint32_t size,
                              const std::optional<RawDisplayOptions>& raw) {
    return create_raw_thumbnail(path, orientation, size, raw.value_or(RawDisplayOptions{}));
  };
  d.render_raw_image = [](const cache::Path& path, const RawDisplayOptions& raw,
                          std::uint32_t size) -> Result<std::vector<std::uint8_t>> {
    VYX_TRY(MaybeJpeg jpeg, render_raw_image(path, size, raw));
    if (!jpeg) return fail("LibRaw gave no picture");
    return std::move(*jpeg);
  };
  d.extract_video_thumbnail_blocking = [](const cache::Path& path, std::optional<std::int64_t> duration,
                                          std::optional<std::uint8_t> seek,
                                          std::uint32_t size) -> Result<cache::MaybeBytes> {
    std::optional<std::uint64_t> known;
    if (duration && *duration >= 0) known = static_cast<std::uint64_t>(*duration);
    return video::extract_video_thumbnail_blocking(video::FrameRequest{path, size, known, seek});
  };
  return std::move(d).completed();
}

}  // namespace vyx::image

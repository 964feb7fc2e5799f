#include "t_cache_storage/thumbnail_decoders.hpp"

#include <mutex>

#include "t_cache_storage/media_formats.hpp"

namespace vyx::cache {

namespace {

std::uint32_t be(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Until the image module's header-only reader is installed: the JPEG frame header and the PNG
// IHDR, enough for the small-file shortcut of the web formats that matter most.
Result<std::pair<std::uint32_t, std::uint32_t>> jpeg_png_dimensions(const Path& path) {
  auto bytes = read_file_head(path, 256 * 1024);
  if (!bytes) return fail(bytes.error().message);
  const auto& b = *bytes;
  if (b.size() >= 24 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
    return std::pair{be(&b[16], 4), be(&b[20], 4)};
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
      if (b[at] != 0xFF) return fail("Could not decode image");
      std::uint8_t marker = b[at + 1];
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      std::uint32_t len = be(&b[at + 2], 2);
      bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof) {
        if (at + 9 > b.size()) break;
        return std::pair{be(&b[at + 7], 2), be(&b[at + 5], 2)};
      }
      at += 2 + len;
    }
    return fail("Hit end of file before finding size");
  }
  return fail("Could not decode image");
}

ThumbnailDecoders defaults() {
  ThumbnailDecoders d;
  d.read_image_dimensions = jpeg_png_dimensions;
  d.create_raw_thumbnail = [](const Path&, std::uint32_t, std::uint32_t,
                              const std::optional<image::RawDisplayOptions>&) -> Result<MaybeBytes> {
    return fail("RAW decoding is not available");
  };
  d.render_raw_image = [](const Path&, const image::RawDisplayOptions&, std::uint32_t) -> Result<std::vector<std::uint8_t>> {
    return fail("RAW decoding is not available");
  };
  d.decode_heif_rgb = [](const Path&) -> Result<image::Image> { return fail("HEIF decoding is not available"); };
  d.decode_heif_fallback = [](const Path&, std::uint32_t) -> Result<MaybeBytes> {
    return fail("HEIF decoding is not available");
  };
  d.decode_jxl_image = [](const Path&) -> Result<image::Image> { return fail("JPEG XL decoding is not available"); };
  d.extract_video_thumbnail_blocking = [](const Path&, std::optional<std::int64_t>, std::optional<std::uint8_t>,
                                          std::uint32_t) -> Result<MaybeBytes> {
    return fail("Video frames are not available");
  };
  return d;
}

std::mutex decoders_mutex;
std::shared_ptr<const ThumbnailDecoders>& slot() {
  static std::shared_ptr<const ThumbnailDecoders> s = std::make_shared<ThumbnailDecoders>(defaults());
  return s;
}

template <class F>
void keep_default(F& f, const F& d) {
  if (!f) f = d;
}

}  // namespace

void set_thumbnail_decoders(ThumbnailDecoders x) {
  const ThumbnailDecoders d = defaults();
  keep_default(x.read_image_dimensions, d.read_image_dimensions);
  keep_default(x.create_raw_thumbnail, d.create_raw_thumbnail);
  keep_default(x.render_raw_image, d.render_raw_image);
  keep_default(x.decode_heif_rgb, d.decode_heif_rgb);
  keep_default(x.decode_heif_fallback, d.decode_heif_fallback);
  keep_default(x.decode_jxl_image, d.decode_jxl_image);
  keep_default(x.extract_video_thumbnail_blocking, d.extract_video_thumbnail_blocking);
  std::lock_guard lock(decoders_mutex);
  slot() = std::make_shared<ThumbnailDecoders>(std::move(x));
}

std::shared_ptr<const ThumbnailDecoders> thumbnail_decoders() {
  std::lock_guard lock(decoders_mutex);
  return slot();
}

}  // namespace vyx::cache

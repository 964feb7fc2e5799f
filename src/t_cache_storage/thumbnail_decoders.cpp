/*
 * Fills the gaps in a partly set group of decoders so that thumbnail code can call each member
 * without testing it first. The caller's set is moved out, a full default set is built beside it,
 * and a default is copied only into slots that are empty. The default size reader really reads the
 * file; the other defaults do no work and return an error Result.
 */
#include "t_cache_storage/thumbnail_decoders.hpp"

#include "t_image/image_size.hpp"

namespace vyx::cache {

namespace {

// The header-only size reader of the image module until the full `read_image_dimensions`
// (with its RAW, HEIF and side-program ways) is installed.
Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(const Path& path) {
  VYX_TRY(image::ImageSize size, image::read_image_size_file(path));
  return std::pair{size.width, size.height};
}

ThumbnailDecoders defaults() {
  ThumbnailDecoders d;
  d.read_image_dimensions = header_dimensions;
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

// An empty std::function tests false, and calling one throws std::bad_function_call; filling the
// slot turns that exception into an ordinary error Result.
template <class F>
void keep_default(F& f, const F& d) {
  if (!f) f = d;
}

}  // namespace

// The && qualifier makes this call consume the set, so a named object needs std::move and its
// decoders should not be used afterwards. A decoder added to the struct needs a default above and
// its own line here, or it stays empty.
ThumbnailDecoders ThumbnailDecoders::completed() && {
  ThumbnailDecoders x = std::move(*this);
  const ThumbnailDecoders d = defaults();
  keep_default(x.read_image_dimensions, d.read_image_dimensions);
  keep_default(x.create_raw_thumbnail, d.create_raw_thumbnail);
  keep_default(x.render_raw_image, d.render_raw_image);
  keep_default(x.decode_heif_rgb, d.decode_heif_rgb);
  keep_default(x.decode_heif_fallback, d.decode_heif_fallback);
  keep_default(x.decode_jxl_image, d.decode_jxl_image);
  keep_default(x.extract_video_thumbnail_blocking, d.extract_video_thumbnail_blocking);
  return x;
}

}  // namespace vyx::cache

/*
 * Picks, by extension and by what earlier readers return, the reader that gives a picture's width
 * and height. The callbacks sit in one mutex-guarded global table, filled with the defaults on
 * first use and replaceable as a whole. A query copies the table and then tests the file kinds in
 * a fixed order, so the first matching kind decides which readers are asked. The small-image
 * filter gets the same queries as optional sizes, where an error becomes an empty value.
 */
#include "t_image/dimensions/dimensions.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "t_cache_storage/media_formats.hpp"
#include "t_heif/heif.hpp"
#include "t_image/extensions.hpp"
#include "t_image/image_size.hpp"
#include "t_image/jxl/jxl.hpp"
#include "t_image/raw.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/small_images.hpp"
#include "t_utils/text.hpp"
#include "t_video/media_probe.hpp"

namespace vyx::image {
namespace {

std::mutex g_mutex;
std::unique_ptr<DimensionServices> g_services;

// Returns a copy so that the callbacks, which may be slow, run without the lock, and an
// installation during a query cannot change the readers under it.
DimensionServices services() {
  std::lock_guard lock(g_mutex);
  if (!g_services) g_services = std::make_unique<DimensionServices>(default_dimension_services());
  return *g_services;
}

// The header reader under a guard: whatever it throws is reported, never propagated.
Result<Sides> guarded_header_size(const DimensionServices& s, const std::filesystem::path& path) {
  // Catching everything turns an exception from a damaged file into an ordinary error, which the
  // callers can pass on.
  try {
    return s.header_size(path);
  } catch (...) {
    std::fprintf(stderr, "Panic caught while getting dimensions for: %s\n", path.c_str());
    return fail("Failed to parse image dimensions due to panic (corrupt or invalid file)");
  }
}

}  // namespace

DimensionServices default_dimension_services() {
  DimensionServices s;
  s.is_cloud_only = [](const std::filesystem::path& p) { return utils::is_cloud_only_path(p); };
  s.is_affinity = cache::is_affinity_extension;
  s.is_ffmpeg_backed = cache::is_ffmpeg_backed_extension;
  s.probe = [](const std::filesystem::path& p) -> Result<Sides> {
    VYX_TRY(video::MediaProbeSummary m, video::probe_media_blocking(p));
    return Sides{m.width, m.height};
  };
  s.raw_dimensions = [](const std::filesystem::path& p) -> Result<Sides> {
    VYX_TRY(RawDimensions d, get_raw_file_dimensions(p));
    return Sides{d.width, d.height};
  };
  s.header_size = [](const std::filesystem::path& p) -> Result<Sides> {
    VYX_TRY(ImageSize size, read_image_size_file(p));
    return Sides{size.width, size.height};
  };
  return s;
}

// Replaces the whole table, so every callback must be set: calling an empty std::function throws.
// Queries already under way finish with the old copy.
void install_dimension_services(DimensionServices s) {
  std::lock_guard lock(g_mutex);
  g_services = std::make_unique<DimensionServices>(std::move(s));
}

Result<Sides> read_image_dimensions(const std::filesystem::path& path) {
  const DimensionServices s = services();
  // Must come before the steps that open the file.
  if (s.is_cloud_only(path)) return fail(utils::online_only_error(path));
  if (s.is_affinity(path)) return Sides{0, 0};
  if (jxl::is_jxl_extension(path)) {
    VYX_TRY(jxl::JxlSource source, jxl::open_jxl_decoder(path));
    const jxl::JxlHeader& h = source.header();
    const std::uint32_t o = jxl::read_jxl_orientation(path);
    // Orientations 5 to 8 include a quarter turn: a 4000x3000 header with orientation 6 is
    // reported as 3000x4000.
    return o >= 5 && o <= 8 ? Sides{h.height, h.width} : Sides{h.width, h.height};
  }
  if (s.is_ffmpeg_backed(path)) {
    auto probed = s.probe(path);
    if (probed) return probed;
    // Debian's ffmpeg has no Radiance HDR decoder: our header reader measures those files.
    if (extension_is(path, {"hdr", "rgbe"})) return guarded_header_size(s, path);
    return probed;
  }
  // A HEIF file that neither reader can measure still falls through to the header reader below. A
  // probe that succeeds with a zero side counts as a failure here.
  if (heif::is_heif_extension(path)) {
    if (auto primary = heif::open_heif_primary(path)) return Sides{primary->width, primary->height};
    if (auto probed = s.probe(path); probed && probed->first > 0 && probed->second > 0) return probed;
  }
  VYX_TRY(Sides sides, guarded_header_size(s, path));
  // A TIFF header may describe a smaller picture than the RAW data. If the header says 160x120 and
  // the RAW reader 6000x4000, the latter wins; one larger side is enough. A failed RAW read leaves
  // the header's sides.
  if (extension_is(path, {"tif", "tiff"}))
    if (auto raw = s.raw_dimensions(path); raw && (raw->first > sides.first || raw->second > sides.second))
      return *raw;
  return sides;
}

void install_image_dimension_readers(RawSizeReader raw_sizes) {
  // Looks the table up at each call instead of capturing it now, so services installed later still
  // take effect.
  if (!raw_sizes) raw_sizes = [](const std::filesystem::path& p) { return services().raw_dimensions(p); };
  auto to_pixels = [](Result<Sides> r) -> std::optional<utils::PixelSize> {
    if (!r) return std::nullopt;
    return utils::PixelSize{r->first, r->second};
  };
  utils::install_dimension_readers({
      .read_image_dimensions = [to_pixels](const std::filesystem::path& p) { return to_pixels(read_image_dimensions(p)); },
      .read_raw_dimensions = [to_pixels, raw_sizes](const std::filesystem::path& p) { return to_pixels(raw_sizes(p)); },
  });
}

}  // namespace vyx::image

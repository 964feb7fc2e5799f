// Preview bytes, display bytes and editable pictures of any supported file, by format.
#include "t_image/preview/preview_sources.hpp"

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "t_cache_storage/affinity_preview.hpp"
#include "t_cache_storage/media_formats.hpp"
#include "t_cache_storage/thumbnail_image.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_heif/heif.hpp"
#include "t_image/affinity_preview.hpp"
#include "t_image/decode.hpp"
#include "t_image/exif/exif_readers.hpp"
#include "t_image/file_bytes.hpp"
#include "t_image/jxl/jxl.hpp"
#include "t_image/raw_preview/raw_previews.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"
#include "t_video/frames.hpp"

namespace vyx::preview {
namespace fs = std::filesystem;
namespace {

// The options every use but the preview scheme's passes: a bright rendering.
constexpr image::RawDisplayOptions kBrightRendering{image::RawPreviewMode::rendered, false, true};

// An empty type compares unequal, so a file of unknown kind is not RAW.
bool is_raw(const std::optional<std::int32_t>& type) { return type == utils::kKindRaw; }

// Folds three outcomes into two: an error passes through unchanged, a missing result becomes an
// error built from `text`, and bytes are moved out. `text` is only parsed at run time, so it must
// be a valid format string whose single placeholder takes the path.
Result<Bytes> or_missing(Result<MaybeBytes> made, std::string_view text, const std::string& path) {
  if (!made) return fail(std::move(made.error()));
  if (!*made) return fail(fmt::format(fmt::runtime(text), path));
  return std::move(**made);
}

// ffmpeg's first frame fitted into 4096; none when ffmpeg fails.
Result<MaybeBytes> ffmpeg_frame(const fs::path& path) {
  return video::extract_video_thumbnail_blocking(video::FrameRequest{path, 4096, std::nullopt, std::nullopt});
}

// LibRaw reads some TIFFs (those of scanners and a few cameras); ordinary ones go through the
// general decoder, since the webview cannot draw TIFF and the file's own bytes would show
// nothing.
MaybeBytes tiff_display_jpeg(const fs::path& path) {
  // An error and an empty answer count the same here: either way the general decoder gets its
  // turn.
  if (auto rendered = image::render_raw_preview_for_display(path, kBrightRendering); rendered && *rendered)
    return std::move(*rendered);
  if (auto decoded = image::decode_as_display_jpeg(path)) return std::move(*decoded);
  return std::nullopt;
}

Result<Bytes> stored_bytes(const fs::path& path) {
  auto bytes = image::read_file_bytes(path);
  if (!bytes) return failf("Failed to read the image: {}", bytes.error());
  return bytes;
}

// The first matching format decides, and `options` matter to the RAW branch alone. RAW, HEIF and
// ffmpeg formats fail when nothing can be made, while the Affinity branch falls back to the
// placeholder picture.
Result<Bytes> convert_for_preview(const fs::path& p, const std::string& path, std::optional<std::int32_t> type,
                                  const OptionBytes& options) {
  if (is_raw(type))
    return or_missing(image::render_raw_preview_for_display(p, unpack_raw_display_options(options)),
                      "Failed to resolve RAW preview image: {}", path);
  if (cache::is_affinity_extension(p)) return image::affinity_preview_or_placeholder(cache::find_affinity_preview(p));
  if (jxl::is_jxl_extension(p)) return jxl::create_jxl_preview(p);
  if (heif::is_heif_extension(p))
    return or_missing(heif::decode_heif_for_preview(p), "Failed to resolve HEIC preview image: {}", path);
  if (cache::is_ffmpeg_backed_extension(p))
    return or_missing(ffmpeg_frame(p), "Failed to resolve FFmpeg-backed preview image: {}", path);
  // A TIFF that neither decoder can read does not fail here but falls through to its stored bytes.
  if (cache::is_tiff_extension(p))
    if (auto jpeg = tiff_display_jpeg(p)) return std::move(*jpeg);
  return stored_bytes(p);
}

}  // namespace

// The cache is asked first, then the file is converted and the result kept. Formats without a
// special decoder leave `key` empty and bypass the cache in both directions.
Result<Bytes> resolve_preview_source_blocking(const std::string& path, const OptionBytes& options) {
  const fs::path p(path);
  const std::optional<std::int32_t> type = utils::file_type_from_extension(p);
  std::optional<PreviewSourceCache::Key> key;
  if (cache::requires_special_decoder(p, type.value_or(0))) {
    // The stamp is taken before the conversion. If the file changes meanwhile, the result is
    // stored under the old stamp and the next lookup with the new one drops it.
    VYX_TRY(auto stamp, cache::read_file_size_and_mtime(p));
    key = PreviewSourceCache::Key{stamp.first, stamp.second, options};
    // A hit returns before the online-only check, so a preview already in memory is served without
    // it.
    if (auto hit = preview_source_cache().lookup(path, *key)) return std::move(*hit);
  }
  VYX_TRY_STATUS(utils::ensure_not_online_only(p));
  VYX_TRY(Bytes bytes, convert_for_preview(p, path, type, options));
  // Reached only after a successful conversion, so errors are not remembered and the next request
  // tries again. The cache takes its own copy and the caller gets the original.
  if (key) preview_source_cache().store(path, *key, bytes);
  return bytes;
}

// Converts afresh on each call, without the preview-source cache. An empty answer is not an error:
// it is what a format without a branch here gets, and also a TIFF that could not be decoded.
Result<MaybeBytes> load_display_image_blocking(const std::string& path) {
  const fs::path p(path);
  VYX_TRY_STATUS(utils::ensure_not_online_only(p));
  if (is_raw(utils::file_type_from_extension(p))) return image::render_raw_preview_for_display(p, kBrightRendering);
  // Unlike `convert_for_preview`, this uses no placeholder, so a caller can tell that the document
  // has no usable preview.
  if (cache::is_affinity_extension(p)) return image::accepted_affinity_preview(cache::find_affinity_preview(p));
  if (jxl::is_jxl_extension(p)) {
    VYX_TRY(Bytes jpeg, jxl::create_jxl_preview(p));
    return MaybeBytes(std::move(jpeg));
  }
  if (cache::is_tiff_extension(p)) return tiff_display_jpeg(p);
  if (heif::is_heif_extension(p)) return heif::decode_heif_for_preview(p);
  if (cache::is_ffmpeg_backed_extension(p)) return ffmpeg_frame(p);
  // The Exif orientation is read from the file and handed to the thumbnail maker, as no caller
  // supplies one here.
  if (cache::is_avif_extension(p))
    return image::create_image_thumbnail_plain(p, exif::read_exif_orientation(p), 4096);
  return MaybeBytes();
}

// Takes one of three ways: Affinity documents give their embedded preview, ordinary images are
// decoded directly, and the special formats are first converted to display bytes and then decoded.
// `orientation` reaches only the ordinary images.
Result<image::Image> load_editable_image_blocking(const std::string& path, std::int32_t orientation) {
  const fs::path p(path);
  VYX_TRY_STATUS(utils::ensure_not_online_only(p));
  if (cache::is_affinity_extension(p)) {
    auto picture = extract_affinity_preview_blocking(path);
    if (!picture) return fail(std::string(kMissingAffinityPreview));
    return std::move(*picture);
  }
  if (!cache::requires_special_decoder(p, utils::file_type_from_extension(p).value_or(0)))
    return decode_image_file_blocking(path, orientation);
  VYX_TRY(MaybeBytes shown, load_display_image_blocking(path));
  // For editing, a missing conversion is an error, although `load_display_image_blocking` reports
  // it as a plain empty answer.
  if (!shown) return fail(std::string(kNoEditablePreview));
  // The special decoders deliver upright pictures: the caller's orientation is not applied.
  auto picture = decode_preview_blocking(*shown);
  if (!picture) return failf("Failed to decode editable preview image: {}", picture.error());
  return picture;
}

Result<MaybeBytes> load_editable_image_sync(const std::string& path) {
  // Decided by the extension alone, before the file is touched or checked for being online-only.
  if (cache::is_layered_document_extension(fs::path(path))) return MaybeBytes();
  return load_display_image_blocking(path);
}

Result<image::Image> decode_preview_blocking(std::span<const std::uint8_t> bytes) { return image::decode_image(bytes); }

Result<image::Image> decode_image_file_blocking(const std::string& path, std::int32_t orientation) {
  VYX_TRY(image::Image picture, image::decode_image_file(fs::path(path)));
  // A value such as 0 or 9 returns the decoded picture untouched. 1 to 8 go through the colour
  // conversion, so even 1, which needs no turn, takes that step. The check also keeps negative
  // numbers from the unsigned cast.
  if (orientation < 1 || orientation > 8) return picture;
  return cache::convert_image_color(std::move(picture), std::uint32_t(orientation));
}

std::optional<image::Image> extract_affinity_preview_blocking(const std::string& path) {
  return cache::extract_affinity_preview(fs::path(path));
}

// --- asynchronous forms ----------------------------------------------------------------------

void resolve_preview_source(rt::Runtime& rt, std::string path, OptionBytes options,
                            std::move_only_function<void(Result<Bytes>)> done) {
  // The job owns its path and options, so it does not depend on the caller's variables staying
  // alive.
  rt.spawn_blocking([path = std::move(path), options] { return resolve_preview_source_blocking(path, options); })
      .then(rt, [done = std::move(done)](Result<Result<Bytes>> r) mutable {
        // Two results are nested: the outer one tells whether the job itself ended properly, the
        // inner one is the body's answer. Both kinds of error reach `done` in the same form.
        done(r ? std::move(*r) : Result<Bytes>(fail(std::move(r.error()))));
      });
}

void load_display_image(rt::Runtime& rt, std::string path, std::move_only_function<void(Result<MaybeBytes>)> done) {
  rt.spawn_blocking([path = std::move(path)] { return load_display_image_blocking(path); })
      .then(rt, [done = std::move(done)](Result<Result<MaybeBytes>> r) mutable {
        done(r ? std::move(*r) : Result<MaybeBytes>(fail(std::move(r.error()))));
      });
}

void load_editable_image(rt::Runtime& rt, std::string path, std::int32_t orientation,
                         std::move_only_function<void(Result<image::Image>)> done) {
  // Worked out now because the path is moved into the job on the next line.
  const bool affinity = cache::is_affinity_extension(fs::path(path));
  rt.spawn_blocking([path = std::move(path), orientation] { return load_editable_image_blocking(path, orientation); })
      .then(rt, [done = std::move(done), affinity](Result<Result<image::Image>> r) mutable {
        // An error from the body arrives inside a successful outer result and is passed on
        // unchanged. Only a failure of the job itself goes on to the line below, so `done` is
        // called once either way.
        if (r) return done(std::move(*r));
        // The Affinity job's failure is passed on as it is; a decode job's is named.
        done(fail(affinity ? std::move(r.error()) : fmt::format("Failed to join decode task: {}", r.error())));
      });
}

}  // namespace vyx::preview

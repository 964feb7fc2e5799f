/*
 * Turns one request into a thumbnail row with its bytes, key, source time and error code.
 * generate_thumbnail_bytes goes by file type to the RAW decoder, the image path or the video
 * extractor; images try their own bytes first, then HEIF, then the guarded general path, where the
 * extension picks the decoder. A decoder's error ends as a row with error_code 1 and not as an
 * error result. create_image_thumbnail offers the general path alone, without a row.
 */
#include "t_cache_storage/thumbnail_bytes.hpp"

#include <chrono>
#include <cstdlib>

#include "core/diag.hpp"
#include "native/native_buffer.hpp"
#include "native/native_jpeg.hpp"
#include "t_cache_storage/affinity_preview.hpp"
#include "t_cache_storage/image_sniff.hpp"
#include "t_cache_storage/media_formats.hpp"
#include "t_cache_storage/thumbnail_decoders.hpp"
#include "t_image/decode.hpp"
#include "t_sqlite/raw_pair_partner.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::cache {

namespace fs = std::filesystem;

namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The decoded JPEG at the cheapest DCT scale that still covers the size on both sides.
using DecodeSeen = std::function<void(std::uint32_t, std::uint32_t)>;

Result<image::Image> scaled_jpeg_decode(const fs::path& path, std::uint32_t size, const DecodeSeen& seen) {
  std::uint32_t w = 0, h = 0;
  std::uint8_t* pixels = nullptr;
  // Zeroed so that the test of error[0] also works when the decoder leaves no text.
  char error[256] = {};
  if (!native_jpeg_decode_file(path.c_str(), size, size, &w, &h, &pixels, error, sizeof error)) {
    if (error[0]) return failf("libjpeg-turbo decode failed: {}", error);
    return fail("libjpeg-turbo decode failed");
  }
  // Takes ownership before the checks, so the native buffer is released on every return. The
  // pixels are copied below because the image keeps its own vector.
  std::unique_ptr<std::uint8_t, void (*)(void*)> owned(pixels, native_buffer_free);
  if (!pixels || w == 0 || h == 0) return fail("libjpeg-turbo returned empty pixels");
  if (seen) seen(w, h);
  // Widened before multiplying: 40000 x 40000 x 3 is 4.8 billion, more than 32 bits hold.
  std::size_t n = std::size_t(w) * h * 3;
  std::vector<std::uint8_t> data(pixels, pixels + n);
  if (data.size() != n) return fail("Failed to build RGB image from turbo pixels");
  return image::Image(image::Layout::rgb8, w, h, std::move(data));
}

// Step 8 of the image thumbnail: PNG with alpha for PNG, GIF and Affinity sources.
Result<std::optional<Bytes>> encode_picture(const fs::path& path, const image::Image& picture, std::uint32_t orientation,
                                            std::uint32_t size, bool jpeg_only) {
  if (!jpeg_only && is_png_or_gif(path)) {
    VYX_TRY(Bytes png, encode_png_thumbnail(convert_image_color(picture, orientation), size));
    return std::optional<Bytes>(std::move(png));
  }
  VYX_TRY(Bytes jpg, resize_and_encode_thumbnail(picture, orientation, size));
  return std::optional<Bytes>(std::move(jpg));
}

Result<std::optional<Bytes>> first_video_frame(const fs::path& path, std::uint32_t size,
                                               const ThumbnailDecoders& decoders) {
  // A still picture has no duration or seek position to pass on.
  return decoders.extract_video_thumbnail_blocking(path, std::nullopt, std::nullopt, size);
}

Result<std::optional<Bytes>> image_thumbnail_unguarded(const fs::path& path, std::uint32_t orientation,
                                                       std::uint32_t size, bool jpeg_only,
                                                       const ThumbnailDecoders& decoders, const DecodeSeen& seen) {
  // Comes before every branch, so no decoder opens a file whose content is not local.
  VYX_TRY_STATUS(utils::ensure_not_online_only(path));

  if (is_affinity_extension(path)) {
    auto picture = extract_affinity_preview(path);
    // No preview is an empty result and not an error; make_row turns it into error_code 1.
    if (!picture) return std::optional<Bytes>{};
    if (jpeg_only) {
      // Orientation 1 means no turn: the caller's orientation is not applied to the preview.
      VYX_TRY(Bytes jpg, resize_and_encode_thumbnail(*picture, 1, size));
      return std::optional<Bytes>(std::move(jpg));
    }
    VYX_TRY(Bytes png, encode_png_thumbnail(image::to_rgba8(std::move(*picture)), size));
    return std::optional<Bytes>(std::move(png));
  }
  // The result is JPEG whatever `jpeg_only` says, and the caller's orientation is not applied here
  // either.
  if (is_jxl_extension(path)) {
    VYX_TRY(image::Image picture, decoders.decode_jxl_image(path));
    VYX_TRY(Bytes jpg, resize_and_encode_thumbnail(picture, 1, size));
    return std::optional<Bytes>(std::move(jpg));
  }
  // Final for these extensions: an error or empty result does not fall through to the general
  // decoder.
  if (is_ffmpeg_backed_extension(path)) return first_video_frame(path, size, decoders);
  // The RAW renderer gets the first try. If it gives nothing, its error is dropped and the general
  // decoder below reads the file.
  if (is_tiff_extension(path)) {
    image::RawDisplayOptions rendered{image::RawPreviewMode::rendered, false, true};
    if (auto bytes = decoders.render_raw_image(path, rendered, size)) return std::optional<Bytes>(std::move(*bytes));
  }
  // A size of zero gives the scaled decoder no target, so it goes to the full decode. A failed
  // scaled decode is only logged, and the general decoder then tries the same file.
  if (is_jpeg_extension(path) && size > 0) {
    auto picture = scaled_jpeg_decode(path, size, seen);
    if (picture) return encode_picture(path, *picture, orientation, size, jpeg_only);
    diag::err("libjpeg-turbo scaled decode failed for {}: {}", path.string(), picture.error());
  }
  auto bytes = read_file_bytes(path);
  if (!bytes) return failf("Failed to open image: {}", bytes.error().message);
  auto picture = image::decode_image(*bytes, utils::lowercase_extension(path));
  if (!picture) {
    // Last resort for content the general decoder rejects. If this fails too, the general
    // decoder's error is the one reported.
    if (auto frame = first_video_frame(path, size, decoders); frame && *frame) return frame;
    return failf("Failed to decode image: {}", picture.error());
  }
  return encode_picture(path, *picture, orientation, size, jpeg_only);
}

// The byte-for-byte shortcut: a small JPEG or PNG that fits and needs no turn is its own
// thumbnail. Only these two, since only a complete JPEG or a PNG is ever shown from a row.
std::optional<Bytes> own_bytes_if_small(const ThumbnailRequest& r, const ThumbnailDecoders& decoders) {
  // Orientations 2 to 8 need a turn or a mirror, so the stored bytes would show wrongly; 1 and
  // values out of range count as upright.
  if (r.jpeg_only || (r.orientation >= 2 && r.orientation <= 8)) return std::nullopt;
  if (!is_jpeg_extension(r.path) && utils::lowercase_extension(r.path) != "png") return std::nullopt;
  auto dims = decoders.read_image_dimensions(r.path);
  if (!dims) return std::nullopt;
  auto [w, h] = *dims;
  // Both sides must fit: with a size of 400, 400 x 300 passes and 401 x 100 does not.
  if (w < 1 || h < 1 || w > r.size || h > r.size) return std::nullopt;
  auto bytes = read_file_bytes(r.path);
  // Judges the content after the name: a JPEG without its end marker or a .png holding WebP bytes
  // is refused and goes to a decoder instead.
  if (!bytes || !is_attachable_thumbnail(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Only a failed decode leads to the fallback. A picture whose buffer does not match its rows and
// height is an error at once, and a good one is encoded without a turn.
Result<std::optional<Bytes>> heif_thumbnail(const ThumbnailRequest& r, const ThumbnailDecoders& decoders) {
  auto picture = decoders.decode_heif_rgb(r.path);
  if (picture) {
    const auto& p = *picture;
    if (p.bytes().size() != p.row_bytes() * p.height() || p.empty())
      return fail("Failed to build RGB image from libheif buffer");
    VYX_TRY(Bytes jpg, resize_and_encode_thumbnail(p, 1, r.size));
    return std::optional<Bytes>(std::move(jpg));
  }
  return decoders.decode_heif_fallback(r.path, r.size);
}

// The key of the request's thumbnail: the one generation read with the source, else built here.
std::string key_of(const ThumbnailRequest& r, std::string_view library_key, std::optional<std::int64_t> mtime) {
  if (r.source) return r.source->key;
  // RAW options enter the key only for RAW files, so passing them along with an ordinary image
  // does not give it a second key.
  return build_thumbnail_key(library_key, r.file_id, r.size, mtime, static_cast<std::int32_t>(r.orientation),
                             r.file_type == utils::kKindRaw ? r.raw : std::nullopt);
}

AThumb make_row(const ThumbnailRequest& r, std::string_view library_key, std::optional<Bytes> bytes) {
  AThumb row;
  row.file_id = r.file_id;
  row.error_code = bytes ? 0 : 1;
  row.thumb_mtime = r.source ? r.source->mtime_secs : read_file_mtime_secs(r.path);
  row.thumb_size = r.size;
  row.updated_at = now_seconds();
  // A failed RAW row still gets a key, while other failed rows stay without one. The bytes are
  // moved only afterwards, since the tests above need them.
  if (r.file_type == utils::kKindRaw || bytes) row.thumb_key = key_of(r, library_key, row.thumb_mtime);
  row.thumb_data = std::move(bytes);
  return row;
}

}  // namespace

namespace {

Result<std::optional<Bytes>> guarded_image_thumbnail(const fs::path& path, std::uint32_t orientation,
                                                     std::uint32_t size, bool jpeg_only,
                                                     const ThumbnailDecoders& decoders, const DecodeSeen& seen) {
  // Decoders of outside files may fail in ways nobody foresaw: such a file gets no thumbnail,
  // the program goes on.
  try {
    return image_thumbnail_unguarded(path, orientation, size, jpeg_only, decoders, seen);
  } catch (...) {
    diag::err("Panic caught while creating image thumbnail for: {}", path.string());
    return std::optional<Bytes>{};
  }
}

}  // namespace

Result<std::optional<Bytes>> create_image_thumbnail(const fs::path& path, std::uint32_t orientation, std::uint32_t size,
                                                    bool jpeg_only, const ThumbnailDecoders& decoders) {
  // The empty callback is allowed because scaled_jpeg_decode tests it before calling.
  return guarded_image_thumbnail(path, orientation, size, jpeg_only, decoders, {});
}

Result<std::optional<AThumb>> generate_thumbnail_bytes(const ThumbnailRequest& r, std::string_view library_key,
                                                       const ThumbnailDecoders& decoders, const DecodeSeen& seen) {
  // With no local file to read, the answer is the stored thumbnail and not a failure row.
  if (!utils::is_local_regular_file(r.path)) return load_thumbnail_with_data(r.file_id, library_key);

  // Starts empty, so a file type that none of the branches handles ends as a failure row.
  Result<std::optional<Bytes>> bytes = std::optional<Bytes>{};
  if (r.file_type == utils::kKindRaw) {
    if (r.raw) {
      if (auto companion = db::find_raw_pair_companion(r.file_id, *r.raw);
          companion && companion->id && companion->file_path) {
        // The copy is marked as an image, so the call below cannot search for a companion again
        // and goes one level deep. `source` and `raw` are cleared because they describe the RAW
        // file; key and time are then worked out for the companion.
        ThumbnailRequest pair = r;
        pair.file_id = *companion->id;
        pair.path = *companion->file_path;
        pair.file_type = utils::kKindImage;
        pair.orientation = companion->e_orientation.value_or(1);
        pair.raw.reset();
        pair.source.reset();
        auto shown = generate_thumbnail_bytes(pair, library_key, decoders, seen);
        // A companion without a usable picture is passed over, and the RAW decoder below takes its
        // turn.
        if (shown && *shown && (*shown)->error_code == 0 && (*shown)->has_bytes()) {
          // The partner's picture under the RAW file's own name.
          AThumb row = std::move(**shown);
          row.file_id = r.file_id;
          row.thumb_mtime = r.source ? r.source->mtime_secs : read_file_mtime_secs(r.path);
          // The key includes the companion's id and path, which sets it apart from one built for
          // the RAW file alone.
          row.thumb_key = r.source ? r.source->key
                                   : build_thumbnail_key(library_key, r.file_id, r.size, row.thumb_mtime,
                                                         static_cast<std::int32_t>(r.orientation), r.raw,
                                                         RawPairPartner{*companion->id, companion->file_path});
          return std::optional<AThumb>(std::move(row));
        }
      }
    }
    bytes = decoders.create_raw_thumbnail(r.path, r.orientation, r.size, r.raw);
  } else if (r.file_type == utils::kKindImage) {
    // Own bytes come first because they need no pixel decoding; the check accepts only JPEG and
    // PNG names, so HEIF files pass on to their own branch.
    if (auto own = own_bytes_if_small(r, decoders)) {
      bytes = std::optional<Bytes>(std::move(*own));
    } else if (is_heif_extension(r.path)) {
      bytes = heif_thumbnail(r, decoders);
    } else {
      bytes = guarded_image_thumbnail(r.path, r.orientation, r.size, r.jpeg_only, decoders, seen);
    }
  } else if (r.file_type == utils::kKindVideo) {
    bytes = decoders.extract_video_thumbnail_blocking(r.path, r.duration, r.seek_percent, r.size);
  }
  // A failed way is a failure row; its text goes no further.
  std::optional<Bytes> made = bytes ? std::move(*bytes) : std::nullopt;
  // An empty buffer counts as a failure; otherwise make_row would give it error_code 0 with
  // nothing to show.
  if (made && made->empty()) made.reset();
  return std::optional<AThumb>(make_row(r, library_key, std::move(made)));
}

}  // namespace vyx::cache

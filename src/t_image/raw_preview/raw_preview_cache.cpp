// The RAW preview job and the cache files it leaves behind.
#include "t_image/raw_preview/raw_preview_cache.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "platform/atomic_write.hpp"
#include "t_image/decode.hpp"
#include "t_image/file_bytes.hpp"
#include "t_image/raw_preview/raw_steps.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::image {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kKinds[] = {"embedded", "rendered", "brightened", "image"};  // kinds 1..4

std::uint8_t kind_byte(std::string_view source) {
  if (source == "embedded") return 1;
  if (source == "brightened") return 3;
  if (source == "image") return 4;
  return 2;
}

RawPreview embedded_preview(JpegBytes bytes) { return RawPreview{std::move(bytes), "embedded", false}; }

// The last way when LibRaw neither renders nor finds an embedded preview: the file through the
// general image decoder, else whatever embedded picture the EXIF reader and the image
// thumbnail find.
Result<RawPreview> general_decoder_preview(const fs::path& source, const std::string& rendering_error) {
  auto picture = decode_image_file(source);
  if (picture) {
    VYX_TRY(JpegBytes jpeg, display_jpeg(*picture, source));
    return RawPreview{std::move(jpeg), "image", false};
  }
  VYX_TRY(MaybeJpeg embedded, encode_embedded_raw_preview(source));
  if (!embedded) return fail(rendering_error);
  return RawPreview{std::move(*embedded), "image", false};
}

Result<RawPreview> make_preview(const fs::path& source, const RawDisplayOptions& options, bool full_size) {
  VYX_TRY_STATUS(utils::ensure_not_online_only(source));
  const bool embedded_mode = options.mode == RawPreviewMode::embedded;
  if (embedded_mode)
    if (auto embedded = extract_raw_embedded_jpeg(source)) return embedded_preview(std::move(*embedded));
  RawDisplayOptions rendering = options;
  rendering.mode = RawPreviewMode::rendered;
  auto rendered = full_size ? render_raw_preview(source, rendering, 0, false)
                            : render_raw_preview(source, rendering, kRawDisplayPreviewSize, true);
  if (rendered) {
    rendered->embedded_unavailable = embedded_mode;
    return rendered;
  }
  if (!embedded_mode)
    if (auto embedded = extract_raw_embedded_jpeg(source)) return embedded_preview(std::move(*embedded));
  return general_decoder_preview(source, rendered.error());
}

// A failed store only costs the next request a new rendering, so nothing here fails the job.
void store(const fs::path& cache_file, const RawPreview& preview) {
  std::error_code ec;
  const fs::path folder = cache_file.parent_path();
  fs::create_directories(folder, ec);
  if (ec) return;
  const std::vector<std::uint8_t> bytes = encode_raw_preview_cache_file(preview);
  // A cache file is worth no flush: after a crash it is made again.
  platform::AtomicWriteOptions write;
  write.durable = false;
  (void)platform::atomic_write(cache_file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                               write);
  trim_raw_preview_cache(folder);
}

}  // namespace

std::vector<std::uint8_t> encode_raw_preview_cache_file(const RawPreview& preview) {
  std::vector<std::uint8_t> out;
  out.reserve(preview.bytes.size() + 2);
  out.push_back(kind_byte(preview.source));
  out.push_back(preview.embedded_unavailable ? 1 : 0);
  out.insert(out.end(), preview.bytes.begin(), preview.bytes.end());
  return out;
}

std::optional<RawPreview> parse_raw_preview_cache_file(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] < 1 || bytes[0] > 4) return std::nullopt;
  const std::span<const std::uint8_t> jpeg = bytes.subspan(2);
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[jpeg.size() - 2] != 0xFF ||
      jpeg[jpeg.size() - 1] != 0xD9)
    return std::nullopt;
  return RawPreview{JpegBytes(jpeg.begin(), jpeg.end()), std::string(kKinds[bytes[0] - 1]), bytes[1] != 0};
}

std::optional<RawPreview> read_raw_preview_cache(const fs::path& cache_file) {
  auto bytes = read_file_bytes(cache_file);
  if (!bytes) return std::nullopt;
  return parse_raw_preview_cache_file(*bytes);
}

Result<RawPreview> make_raw_preview_blocking(const fs::path& source, const std::optional<fs::path>& cache_file,
                                             rt::Permit permit, const RawDisplayOptions& options, bool full_size) {
  Result<RawPreview> made = make_preview(source, options, full_size);
  // A rendered-mode request that only found the embedded preview is not kept: the next one
  // tries the rendering again.
  const bool keep = made && !(options.mode == RawPreviewMode::rendered && made->source == "embedded");
  if (keep && cache_file) store(*cache_file, *made);
  permit.release();
  return made;
}

std::optional<CacheEntry> collect_cache_entry(fs::directory_iterator& listing) {
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::directory_entry& entry = *listing;
    // Temporary files (and anything else with an extension) are not cache entries.
    if (utils::split_name(entry.path()).extension) continue;
    if (!entry.is_regular_file(ec) || ec) continue;
    const std::uintmax_t size = entry.file_size(ec);
    if (ec) continue;
    const fs::file_time_type modified = entry.last_write_time(ec);
    if (ec) continue;
    CacheEntry out{entry.path(), std::uint64_t(size), modified};
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
    return out;
  }
  return std::nullopt;
}

void trim_raw_preview_cache(const fs::path& folder, std::uint64_t limit) {
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec) return;
  std::vector<CacheEntry> entries;
  std::uint64_t total = 0;
  while (auto entry = collect_cache_entry(listing)) {
    total += entry->size;
    entries.push_back(std::move(*entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return a.modified < b.modified; });
  for (const CacheEntry& entry : entries) {
    if (total <= limit) break;
    // Another job may have deleted it first: that is a failed deletion like any other.
    if (fs::remove(entry.path, ec) && !ec) total -= std::min(total, entry.size);
  }
}

}  // namespace vyx::image

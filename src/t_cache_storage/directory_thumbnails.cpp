/*
 * Makes thumbnails for the images and RAW files below a folder and writes them side by side into
 * one output folder. generate_directory_thumbnails lists the files first, then takes them one at a
 * time through thumbnail_of and output_name to an atomic write. A file that yields no thumbnail or
 * cannot be written only adds to the failed count; the call itself fails only when the output
 * folder cannot be created.
 */
#include "t_cache_storage/directory_thumbnails.hpp"

#include <string_view>
#include <system_error>
#include <vector>

#include "platform/atomic_write.hpp"
#include "t_cache_storage/thumbnail_bytes.hpp"
#include "t_cache_storage/thumbnail_decoders.hpp"
#include "t_image/exif/exif_readers.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::cache {

namespace fs = std::filesystem;

namespace {

// Regular files of the tree in walk order. Links are neither followed nor collected, and an
// entry that cannot be read is skipped rather than ending the walk.
std::vector<fs::path> collect_regular_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return files;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a file would be collected if it were not passed
    // over here.
    if (it->is_symlink(type_ec) || type_ec) continue;
    if (it->is_regular_file(type_ec) && !type_ec) files.push_back(it->path());
  }
  return files;
}

// RAW files are always rendered here, brightened, whatever the library's own RAW choice is.
constexpr image::RawDisplayOptions kRenderedBright{image::RawPreviewMode::rendered, false, true};

std::optional<Bytes> thumbnail_of(const fs::path& file, std::uint32_t size, const ThumbnailDecoders& decoders) {
  auto kind = utils::file_type_from_extension(file);
  // A kind without a value is unequal to both constants, so unknown extensions leave here too and
  // *kind below is always set.
  if (kind != utils::kKindImage && kind != utils::kKindRaw) return std::nullopt;
  std::uint32_t orientation = exif::read_exif_orientation(file);
  Result<std::optional<Bytes>> made =
      *kind == utils::kKindRaw ? decoders.create_raw_thumbnail(file, orientation, size, kRenderedBright)
                               : create_image_thumbnail(file, orientation, size, false, decoders);
  // A decoder error, no thumbnail and an empty one are treated alike.
  if (!made || !*made || (*made)->empty()) return std::nullopt;
  return std::move(**made);
}

fs::path output_name(const fs::path& file, const fs::path& output_dir) {
  std::string stem = utils::split_name(file).stem;
  // Without this, a name with an empty stem would be written as just ".jpg".
  if (stem.empty()) stem = file.filename().string();
  return output_dir / (stem + ".jpg");
}

}  // namespace

Result<BatchThumbnailStats> generate_directory_thumbnails(const fs::path& dir, const fs::path& output_dir,
                                                          std::uint32_t size, const ThumbnailDecoders& decoders) {
  // The list is complete before anything is written, so thumbnails made by this run are not picked
  // up as sources when output_dir lies inside dir.
  std::vector<fs::path> files = collect_regular_files(dir);
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return failf("Failed to create thumbnail output directory: {}", ec.message());

  BatchThumbnailStats stats;
  stats.processed = files.size();
  for (const fs::path& file : files) {
    auto bytes = thumbnail_of(file, size, decoders);
    if (!bytes) continue;
    fs::path target = output_name(file, output_dir);
    std::error_code parent_ec;
    fs::create_directories(target.parent_path(), parent_ec);
    if (parent_ec) continue;
    auto written = platform::atomic_write(
        target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (written) ++stats.succeeded;
  }
  // Files of other kinds count as failed too: of 5 files with one text file and one failed write,
  // 3 succeeded and 2 failed.
  stats.failed = stats.processed - stats.succeeded;
  return stats;
}

}  // namespace vyx::cache

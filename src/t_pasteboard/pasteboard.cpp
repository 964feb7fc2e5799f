#include "t_pasteboard/pasteboard.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "t_cache_storage/media_formats.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_image/preview/preview_sources.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::pasteboard {
namespace {

constexpr std::string_view kNoClipboard = "no clipboard";

// Not followed: a link is refused like a folder, so that what lands on the clipboard is the
// file the user chose, not whatever the link points at.
bool is_existing_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The decoded picture of one path, or none. The formats the general decoder cannot read are
// rendered to ordinary image bytes first (RAW, HEIF, TIFF, JPEG XL, ...).
std::optional<image::Image> decode_for_preview(const std::string& path, std::int32_t kind) {
  if (cache::requires_special_decoder(path, kind)) {
    auto shown = preview::load_display_image_blocking(path);
    if (!shown || !*shown) return std::nullopt;
    auto decoded = image::decode_image_within(**shown, {}, kPreviewMemoryLimit);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  auto bytes = cache::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  std::string extension = std::filesystem::path(path).extension().string();
  auto decoded = image::decode_image_within(*bytes, extension, kPreviewMemoryLimit);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

std::string unavailable_file_error(const std::string& path) { return fmt::format("File is unavailable: {}", path); }

std::optional<clipboard::PngBytes> first_preview_png(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (!utils::is_local_regular_file(path)) continue;
    auto kind = utils::file_type_from_extension(path);
    if (!kind || (*kind != utils::kKindImage && *kind != utils::kKindRaw)) continue;
    auto picture = decode_for_preview(path, *kind);
    if (!picture) continue;
    if (auto png = image::encode_png(*picture)) return std::move(*png);
  }
  return std::nullopt;
}

Result<std::size_t> copy_images_blocking(clipboard::Provider* board, const std::vector<std::string>& paths,
                                         bool files_only) {
  std::vector<std::string> kept(paths.begin(), paths.begin() + std::min(paths.size(), kMaxCopiedFiles));
  if (kept.empty()) return fail(std::string(kNoValidFiles));
  for (const auto& path : kept)
    if (!is_existing_regular_file(path)) return fail(unavailable_file_error(path));
  // Other programs get absolute paths: a relative one means nothing in their working folder.
  for (auto& path : kept) path = std::filesystem::absolute(path).lexically_normal().string();
  std::optional<clipboard::PngBytes> png;
  if (!files_only) png = first_preview_png(kept);
  if (!board) return fail(std::string(kNoClipboard));
  VYX_TRY_STATUS(board->write_files(kept, png));
  return kept.size();
}

Status copy_file_paths(clipboard::Provider* board, const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    if (!text.empty()) text += '\n';
    text += p;
  }
  if (text.empty()) return fail(std::string(kNoPathsSelected));
  if (!board) return fail(std::string(kNoClipboard));
  return board->write_text(text);
}

}  // namespace vyx::pasteboard

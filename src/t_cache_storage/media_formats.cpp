/*
 * Sorts paths into decoder groups by their extension and reads files into memory through a POSIX
 * descriptor. The group tests look only at the name, never at the disk, and the groups overlap: a
 * psd is both a layered document and FFmpeg-backed. Reading a whole file is the head read with no
 * practical limit.
 */
#include "t_cache_storage/media_formats.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/fd.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::cache {

namespace {

// The path's extension is lowercased but the list is not, so entries must be lowercase and without
// a dot.
bool ext_in(const std::filesystem::path& path, std::initializer_list<std::string_view> list) {
  std::string ext = utils::lowercase_extension(path);
  for (auto e : list)
    if (ext == e) return true;
  return false;
}

}  // namespace

bool is_affinity_extension(const std::filesystem::path& p) { return ext_in(p, {"af", "afphoto", "afdesign", "afpub"}); }
bool is_layered_document_extension(const std::filesystem::path& p) {
  return ext_in(p, {"psd"}) || is_affinity_extension(p);
}
bool is_png_or_gif(const std::filesystem::path& p) { return ext_in(p, {"png", "gif"}) || is_affinity_extension(p); }
bool is_ffmpeg_backed_extension(const std::filesystem::path& p) {
  return ext_in(p, {"psd", "exr", "hdr", "rgbe", "tga", "dds", "qoi", "jp2", "j2k", "j2c", "jpc", "jpf", "jpx", "dpx"});
}
bool is_avif_extension(const std::filesystem::path& p) { return ext_in(p, {"avif"}); }
bool is_heif_extension(const std::filesystem::path& p) { return ext_in(p, {"heic", "heif", "hif"}); }
bool is_jxl_extension(const std::filesystem::path& p) { return ext_in(p, {"jxl"}); }
bool is_tiff_extension(const std::filesystem::path& p) { return ext_in(p, {"tif", "tiff"}); }
bool is_jpeg_extension(const std::filesystem::path& p) { return ext_in(p, {"jpg", "jpeg", "jpe", "jfif"}); }

bool requires_special_decoder(const std::filesystem::path& p, std::int64_t file_type) {
  // The RAW kind decides by itself, whatever the extension is.
  return file_type == utils::kKindRaw || is_tiff_extension(p) || is_jxl_extension(p) || is_affinity_extension(p) ||
         is_heif_extension(p) || is_ffmpeg_backed_extension(p) || is_avif_extension(p);
}

platform::SysResult<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  return read_file_head(path, SIZE_MAX);
}

platform::SysResult<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path, std::size_t limit) {
  // The owner closes the descriptor on every return below.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(platform::last_sys_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::last_sys_error());
  // Opening a directory read-only succeeds, so it is turned away here with its own error.
  if (S_ISDIR(st.st_mode)) return std::unexpected(platform::sys_error(EISDIR));
  std::vector<std::uint8_t> out;
  // The reported size is only a hint for the allocation. The loop reads until end of file or the
  // limit, so a file that grows meanwhile, or reports zero, is still read.
  out.reserve(std::min(limit, static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0)));
  char buf[65536];
  while (out.size() < limit) {
    // Never asks for more than is left: with a limit of 100000 and full reads the requests are
    // 65536 and then 34464. A limit of zero returns an empty vector without reading.
    auto n = platform::read_some(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.insert(out.end(), buf, buf + *n);
  }
  return out;
}

}  // namespace vyx::cache

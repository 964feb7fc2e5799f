/*
 * Derives a RAW preview's cache file and lock number from text keys: the full key is hashed into a
 * file name, the shorter lock key into an index.
 */
#include "t_protocol/raw_preview_key.hpp"

#include <fmt/format.h>

#include "core/blake3.hpp"
#include "t_cache_storage/cache_location.hpp"

namespace vyx::protocol {

namespace {
std::string_view flag(bool b) { return b ? "true" : "false"; }
}  // namespace

// With size 1000 and time 5, "/a/x.nef" at display size gives
// "raw-preview-v6:<variant>:/a/x.nef:(1000, 5):<options>:false".
std::string raw_preview_key_text(const std::string& path, std::uint64_t size, std::uint64_t mtime_ms,
                                 const image::RawDisplayOptions& options, bool full_size) {
  return fmt::format("raw-preview-v6:{}:{}:({}, {}):{}:{}", image::raw_display_variant_name(options), path, size,
                     mtime_ms, image::raw_display_options_text(options), flag(full_size));
}

std::string raw_preview_cache_name(std::string_view key_text) { return blake3_hex(key_text); }

std::optional<std::filesystem::path> raw_preview_cache_file(std::string_view key_text) {
  auto dir = cache::get_local_cache_dir();
  if (!dir) return std::nullopt;
  return *dir / kRawPreviewFolder / raw_preview_cache_name(key_text);
}

std::string raw_preview_lock_key_text(const std::string& path, const image::RawDisplayOptions& options, bool full_size) {
  return fmt::format("{}:{}:{}", path, image::raw_display_options_text(options), flag(full_size));
}

std::size_t raw_preview_lock_index(std::string_view lock_key_text) {
  Blake3 h;
  h.update(lock_key_text);
  // A first byte of 200 gives lock 8 (200 - 3 * 64). As 256 is a multiple of 64, the bytes spread
  // evenly over the locks.
  return h.digest()[0] % kRawPreviewLockCount;
}

}  // namespace vyx::protocol

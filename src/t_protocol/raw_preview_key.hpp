// How one RAW preview is named: the cache key text (variant, path, size and modification time,
// options, size class), its cache file under "raw-previews" in the local cache folder, and the
// lock key text that picks one of the 64 per-key locks. The texts are part of the cache files
// already on disk: changing a character orphans every stored preview.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "t_image/raw_display.hpp"

namespace vyx::protocol {

inline constexpr std::string_view kRawPreviewFolder = "raw-previews";
inline constexpr std::size_t kRawPreviewLockCount = 64;

std::string raw_preview_key_text(const std::string& path, std::uint64_t size, std::uint64_t mtime_ms,
                                 const image::RawDisplayOptions& options, bool full_size);
// 64 lower-case hex digits of the key text's BLAKE3 hash.
std::string raw_preview_cache_name(std::string_view key_text);
// `<local cache folder>/raw-previews/<name>`, or none without a local cache folder.
std::optional<std::filesystem::path> raw_preview_cache_file(std::string_view key_text);

std::string raw_preview_lock_key_text(const std::string& path, const image::RawDisplayOptions& options, bool full_size);
// The first byte of the lock key text's BLAKE3 hash modulo 64.
std::size_t raw_preview_lock_index(std::string_view lock_key_text);

}  // namespace vyx::protocol

/*
 * Turns a file's state into the texts that identify its thumbnail. The key builder hashes library,
 * file, size, orientation and source time, adds the variant and pair partner for RAW display
 * options, and the result also decides the folder the thumbnail is cached in. Change stamps and
 * job keys are plain formatted text instead of digests. Times come from a fresh stat on each call,
 * so two calls around an edit to the file can give different answers. The state kept here is a
 * counter of built keys.
 */
#include "t_cache_storage/thumbnail_key.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "core/blake3.hpp"
#include "platform/file_info.hpp"
#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/metadata_seams.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/raw_pair_partner.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx::cache {

namespace {

// Negative for a time before the epoch; the callers clamp it, reject it or, in a change stamp,
// print it as it is.
std::int64_t nanos_since_epoch(platform::FileTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The letter that starts a RAW key. Every mode other than rendered shares the pair b and e, so
// such modes differ only through the variant name that is hashed.
constexpr char variant_letter(const RawDisplayOptions& o) {
  if (o.mode == image::RawPreviewMode::rendered) return o.auto_bright ? 'a' : 'r';
  return o.auto_bright ? 'b' : 'e';
}

}  // namespace

std::string get_current_library_key() {
  auto id = config::load_current_library_id();
  return id ? *id : std::string("default");
}

namespace {
std::atomic<std::uint64_t> keys_built{0};
}  // namespace

// Relaxed order is enough because the counter publishes no other data; it only has to count each
// call once.
std::uint64_t thumbnail_keys_built() { return keys_built.load(std::memory_order_relaxed); }

std::optional<RawPairPartner> raw_pair_partner_of(std::int64_t file_id, const std::optional<RawDisplayOptions>& raw) {
  if (!raw) return std::nullopt;
  auto companion = db::find_raw_pair_companion(file_id, *raw);
  if (!companion) return std::nullopt;
  return RawPairPartner{companion->id.value_or(0), companion->file_path};
}

// The order and byte width of the hashed fields are part of the key's format: changing either
// gives every file a new key, and thumbnails stored under the former ones are no longer found. A
// missing modification time hashes the same as second 0.
std::string build_thumbnail_key(std::string_view library_key, std::int64_t file_id, std::uint32_t size,
                                std::optional<std::int64_t> mtime_secs, std::int32_t orientation,
                                const std::optional<RawDisplayOptions>& raw,
                                const std::optional<RawPairPartner>& partner) {
  keys_built.fetch_add(1, std::memory_order_relaxed);
  Blake3 h;
  h.update("vyx-thumb-v1");
  h.update(library_key);
  h.update_le(static_cast<std::uint64_t>(file_id), 8);
  h.update_le(size, 4);
  // With RAW options, orientation 0 hashes as 1, so both values give one key. Without options 0
  // stays distinct from 1.
  std::int32_t hashed_orientation = (orientation == 0 && raw) ? 1 : orientation;
  h.update_le(static_cast<std::uint32_t>(hashed_orientation), 4);
  h.update_le(static_cast<std::uint64_t>(mtime_secs.value_or(0)), 8);
  if (!raw) return h.hex();

  h.update(image::raw_display_variant_name(*raw));
  // A RAW shown through its pair partner changes key when the partner is replaced or edited.
  if (partner && raw->prefer_pair) {
    h.update_le(static_cast<std::uint64_t>(partner->id), 8);
    if (partner->path) {
      h.update(*partner->path);
      // When the partner cannot be read, its id and path are still hashed, so the key changes
      // again once its size and time become available.
      if (auto st = platform::stat_path(*partner->path)) {
        h.update_le(st->size, 8);
        std::int64_t ns = nanos_since_epoch(st->modified);
        h.update_le(static_cast<std::uint64_t>(ns < 0 ? 0 : ns), 16);
      }
    }
  }
  // The letter goes in front of the digest and so takes part in the folder name: rendered with
  // automatic brightness and a digest starting "3f" gives a key starting "a3f", stored in folder
  // "a3".
  return variant_letter(*raw) + h.hex();
}

std::string build_thumbnail_key(std::string_view library_key, std::int64_t file_id, std::uint32_t size,
                                std::optional<std::int64_t> mtime_secs, std::int32_t orientation,
                                const std::optional<RawDisplayOptions>& raw) {
  return build_thumbnail_key(library_key, file_id, size, mtime_secs, orientation, raw, raw_pair_partner_of(file_id, raw));
}

std::string make_file_change_stamp(const std::filesystem::path& path) {
  auto st = platform::stat_path(path);
  if (!st) return fmt::format("{}:unreadable", path.string());
  return fmt::format("{}:{}:{}", path.string(), st->size, nanos_since_epoch(st->modified));
}

std::string source_change_stamps(const std::filesystem::path& path, const MetadataSeams& metadata) {
  std::string stamps = make_file_change_stamp(path);
  std::optional<std::string> sidecar;
  // With import switched off, the sidecar is not looked up and the text ends in "no-sidecar", just
  // as for a file that has none. Toggling the switch therefore changes the stamps of files that do
  // have one.
  if (utils::xmp_import_enabled()) sidecar = metadata.resolve_xmp_sidecar(path.string());
  stamps += ':';
  stamps += sidecar ? make_file_change_stamp(*sidecar) : std::string("no-sidecar");
  return stamps;
}

ThumbnailSource read_thumbnail_source(std::int64_t file_id, const std::filesystem::path& path, std::uint32_t size,
                                      std::int32_t orientation, const std::optional<RawDisplayOptions>& raw) {
  auto library = config::load_current_library_id();
  std::string library_key = library ? *library : std::string();
  // Options passed for a file that is not RAW are dropped before hashing, so its key does not
  // depend on the caller's RAW settings.
  bool is_raw = utils::file_type_from_extension(path) == utils::kKindRaw;
  ThumbnailSource s;
  s.mtime_secs = read_file_mtime_secs(path);
  s.key = build_thumbnail_key(library_key, file_id, size, s.mtime_secs, orientation, is_raw ? raw : std::nullopt);
  s.stamp = make_file_change_stamp(path);
  return s;
}

std::string compute_file_thumbnail_key(std::int64_t file_id, const std::filesystem::path& path, std::uint32_t size,
                                       std::int32_t orientation, const std::optional<RawDisplayOptions>& raw) {
  return read_thumbnail_source(file_id, path, size, orientation, raw).text();
}

std::string build_job_key(std::string_view kind, std::int64_t file_id) {
  auto library = config::load_current_library_id();
  return fmt::format("{}:{}:{}", kind, library ? *library : std::string(), file_id);
}

std::optional<std::int64_t> read_file_mtime_secs(const std::filesystem::path& path) {
  auto st = platform::stat_path(path);
  if (!st) return std::nullopt;
  std::int64_t ns = nanos_since_epoch(st->modified);
  if (ns < 0) return std::nullopt;
  // Whole seconds, fraction dropped: 1,999,999,999 ns gives 1, so two edits within one second look
  // the same to a key.
  return ns / 1'000'000'000;
}

Result<std::pair<std::uint64_t, std::uint64_t>> read_file_size_and_mtime(const std::filesystem::path& path) {
  auto st = platform::stat_path(path);
  if (!st) return failf("Failed to read file metadata for cache: {}", st.error().message);
  std::int64_t ns = nanos_since_epoch(st->modified);
  if (ns < 0) return failf("Invalid file modified time for cache: {}", path.string());
  return std::pair<std::uint64_t, std::uint64_t>{st->size, static_cast<std::uint64_t>(ns / 1'000'000)};
}

Result<std::filesystem::path> build_thumbnail_cache_path(std::string_view library_key, std::int64_t album_id,
                                                         std::string_view key, std::string_view ext) {
  // The first two characters name a folder, so a shorter key has no place in the cache.
  if (key.size() < 2) return fail(std::string(kInvalidCacheKey));
  VYX_TRY(std::filesystem::path root, resolve_thumbnail_root());
  return root / std::string(library_key) / std::to_string(album_id) / std::string(key.substr(0, 2)) /
         fmt::format("{}.{}", key, ext);
}

}  // namespace vyx::cache

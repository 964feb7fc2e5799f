// What any supported file looks like to the viewer, the editor and the montage. The webview
// draws JPEG, PNG, GIF, WebP and AVIF itself; RAW, TIFF, JPEG XL, HEIF, Affinity documents and
// the formats only ffmpeg reads are converted here:
//   - `resolve_preview_source`: the bytes the preview scheme sends (hard formats converted, the
//     last 8 conversions kept in memory, every other file sent as stored);
//   - `load_display_image`: converted bytes for the hard formats, none for ordinary images;
//   - `load_editable_image`: decoded pixels of any file;
//   - `load_editable_image_sync`: the converted bytes for editing (none for layered documents);
//   - `get_cached_preview_bytes`: finished preview bytes, without decoding anything.
// The `_blocking` bodies decode on the calling thread (a blocking-pool thread); the
// asynchronous forms run them as blocking jobs and call back when they end. A caller that goes
// away leaves its job to finish; the answer is then dropped by the caller's callback.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "t_image/image.hpp"
#include "t_image/raw_display.hpp"

namespace vyx::rt {
class Runtime;
}

namespace vyx::preview {

using Bytes = std::vector<std::uint8_t>;
using MaybeBytes = std::optional<Bytes>;
// RAW display options as the preview scheme passes them: mode (0 embedded, 1 rendered),
// prefer-pair, auto-bright.
using OptionBytes = std::array<std::uint8_t, 3>;

OptionBytes pack_raw_display_options(const image::RawDisplayOptions& options);
image::RawDisplayOptions unpack_raw_display_options(const OptionBytes& bytes);

inline constexpr std::string_view kMissingAffinityPreview = "Missing embedded Affinity preview";
inline constexpr std::string_view kNoEditablePreview = "Failed to resolve editable preview image";

// --- the blocking bodies ---------------------------------------------------------------------

Result<Bytes> resolve_preview_source_blocking(const std::string& path, const OptionBytes& options);
Result<MaybeBytes> load_display_image_blocking(const std::string& path);
// `orientation` 1..8 turns an ordinary image; other values mean none.
Result<image::Image> load_editable_image_blocking(const std::string& path, std::int32_t orientation);
// None at once for Photoshop and Affinity documents; otherwise `load_display_image`.
Result<MaybeBytes> load_editable_image_sync(const std::string& path);

// The general image decoder over encoded bytes (format from the content).
Result<image::Image> decode_preview_blocking(std::span<const std::uint8_t> bytes);
// A file through the general decoder (format from the content, else the extension), turned
// upright by `orientation`.
Result<image::Image> decode_image_file_blocking(const std::string& path, std::int32_t orientation);
// The Affinity document's embedded preview decoded, or none.
std::optional<image::Image> extract_affinity_preview_blocking(const std::string& path);

// --- the asynchronous forms ------------------------------------------------------------------

void resolve_preview_source(rt::Runtime& rt, std::string path, OptionBytes options,
                            std::move_only_function<void(Result<Bytes>)> done);
void load_display_image(rt::Runtime& rt, std::string path, std::move_only_function<void(Result<MaybeBytes>)> done);
// A failed decode job answers "Failed to join decode task: {}"; a failed Affinity job its text.
void load_editable_image(rt::Runtime& rt, std::string path, std::int32_t orientation,
                         std::move_only_function<void(Result<image::Image>)> done);

// --- finished previews -----------------------------------------------------------------------

// One RAW preview the preview scheme remembers (its ring of the last 8, newest last).
struct RecentRawPreviewView {
  std::span<const std::uint8_t> bytes;
  std::string_view path;
  image::RawDisplayOptions options;
  bool full_size = false;
};
// Visits the ring newest first, under its lock, until `visit` answers true.
using RecentRawPreviewVisitor = std::function<bool(const RecentRawPreviewView&)>;
// The ring's reader (the preview scheme's; empty: an empty ring).
using RecentRawPreviewReader = std::function<void(const RecentRawPreviewVisitor&)>;

// The ring's newest entry for the path with equal options (any size), else its newest for the
// path, else the preview-source cache's entry for the path.
MaybeBytes get_cached_preview_bytes(const std::string& path, const image::RawDisplayOptions& options,
                                    const RecentRawPreviewReader& recent);

// --- the preview-source cache ----------------------------------------------------------------

// Converted previews of hard formats, keyed by path and checked against the file's size,
// modification time (ms) and the option bytes; at most `capacity`, least recently used out.
class PreviewSourceCache {
 public:
  struct Key {
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;
    OptionBytes options{};
    bool operator==(const Key&) const = default;
  };

  explicit PreviewSourceCache(std::size_t capacity = 8);
  ~PreviewSourceCache();
  PreviewSourceCache(const PreviewSourceCache&) = delete;
  PreviewSourceCache& operator=(const PreviewSourceCache&) = delete;

  // A copy of the entry when its key is equal (the entry becomes the most recent); an entry
  // with another key is removed.
  MaybeBytes lookup(const std::string& path, const Key& key);
  // Inserts or replaces the path's entry as the most recent, then evicts down to capacity.
  void store(const std::string& path, const Key& key, std::span<const std::uint8_t> bytes);
  // A copy of the path's entry whatever its key.
  MaybeBytes find_path(const std::string& path) const;
  std::size_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide cache `resolve_preview_source` uses.
PreviewSourceCache& preview_source_cache();

}  // namespace vyx::preview

// What the thumbnail pipeline is handed by the program rather than reaching for itself: the
// decoders of the modules above it (RAW, HEIF, JPEG XL, video frames, sizes), the metadata
// code's sidecar lookup and XMP import, where `thumbnail_ready` events go (the windows, through
// the application's web host), and the test points inside generation. The program's
// services hold one; tests build their own. Background work keeps a shared pointer to it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.hpp"
#include "platform/atomic_write.hpp"
#include "t_cache_storage/metadata_seams.hpp"
#include "t_cache_storage/thumbnail_decoders.hpp"
#include "t_cache_storage/thumbnail_events.hpp"

namespace vyx::cache {

// Points inside generation, for tests.
struct GenerationHooks {
  std::function<void(std::int64_t file_id)> before_bytes{};  // a decode is about to start
  std::function<void(std::int64_t file_id)> after_bytes{};   // bytes made, source not yet re-read
  std::function<Status(platform::WriteStep)> write_fault{};  // the cache file write
  // The size a JPEG was decoded at by the scaled libjpeg-turbo decode.
  std::function<void(std::uint32_t width, std::uint32_t height)> scaled_jpeg_decode{};
};

struct ThumbnailEnv {
  // Completed (thumbnail_decoders.hpp): every member callable.
  std::shared_ptr<const ThumbnailDecoders> decoders = std::make_shared<const ThumbnailDecoders>(ThumbnailDecoders{}.completed());
  std::shared_ptr<const MetadataSeams> metadata = std::make_shared<const MetadataSeams>(MetadataSeams::no_sidecars());
  // Where `thumbnail_ready` goes; empty: nowhere.
  std::function<void(const ThumbnailReady&)> ready{};
  GenerationHooks hooks{};

  void emit(const ThumbnailReady& event) const {
    if (ready) ready(event);
  }
};

using SharedThumbnailEnv = std::shared_ptr<const ThumbnailEnv>;

}  // namespace vyx::cache

// "May this file show a thumbnail now?", answered in one place for a file record the caller has
// loaded: the stored thumbnail that may be shown as it is, or why there is none and whether
// making one would help. The thumbnail commands and the `thumb` scheme all ask here, so they
// agree on what an album that is away, a recent failure or a remake request mean.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "t_cache_storage/thumbnail_store.hpp"

namespace vyx::cache {

enum class ThumbnailMiss : std::uint8_t {
  none,             // a stored thumbnail is shown
  no_path,          // the record has no path: nothing is shown or made
  unreachable,      // the album or the file is away: what is stored is shown, nothing is made
  failed_recently,  // the last attempt failed under 30 s ago and the file is unchanged
  not_stored,       // no row yet
  outdated,         // a row that may not be shown as it is (no bytes, "no thumbnail", a remake)
};

struct ThumbnailLookup {
  std::optional<AThumb> thumbnail;  // what may be shown now (possibly a row without bytes)
  ThumbnailMiss miss = ThumbnailMiss::none;
  // Making the thumbnail would mend the miss.
  bool worth_making() const { return miss == ThumbnailMiss::not_stored || miss == ThumbnailMiss::outdated; }
};

struct ThumbnailLookupOptions {
  bool regenerate = false;
  // Leave files whose last attempt failed recently alone (size and options name the attempt).
  bool skip_recent_failures = false;
  std::uint32_t size = 512;
  std::optional<RawDisplayOptions> raw;
};

// Reads the file's row (bytes attached from the cache folder by the record's album and path).
Result<ThumbnailLookup> lookup_thumbnail(const db::AFile& file, const ThumbnailLookupOptions& options);
// The same with the row the caller read already (a batch reads all its rows at once; bytes are
// attached here, only when the row is shown).
Result<ThumbnailLookup> lookup_thumbnail(const db::AFile& file, std::optional<AThumb> stored,
                                         const ThumbnailLookupOptions& options);

}  // namespace vyx::cache

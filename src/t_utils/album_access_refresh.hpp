// Testing whether album folders are reachable and recording the answer in the album
// accessibility cache, so that records and the thumbnail code can tell without touching the
// disk. The folder tests run without the cache lock; the result is stored only when no library
// switch happened since the generation was read (the albums would be the previous library's).
//
// The refreshes work on any album record with `id` (optional 64-bit) `path` and `is_accessible`
// members, so the rows module's `Album` needs nothing from here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

#include "t_utils/accessibility_cache.hpp"

namespace vyx::utils {

// Whether the folder can serve as an album folder: with links followed it is a directory, the
// path itself is not a link, it can be opened for listing and its first entry (if any) can be
// read. Any failure answers false; an empty folder is accessible.
bool check_directory_access(const std::filesystem::path& dir);

// Tests every album in list order, sets its `is_accessible`, and stores the set of unreachable
// album ids for `generation` (discarded when the generation moved meanwhile). The albums keep
// their fresh flags either way. Returns whether the set was stored.
template <class AlbumRecord>
bool refresh_album_accessibility_for(std::vector<AlbumRecord>& albums, std::uint64_t generation) {
  std::set<std::int64_t> inaccessible;
  for (AlbumRecord& album : albums) {
    album.is_accessible = check_directory_access(album.path);
    if (!album.is_accessible && album.id) inaccessible.insert(*album.id);
  }
  return album_access_cache().store_refresh(std::move(inaccessible), generation);
}

// The same with the generation read first.
template <class AlbumRecord>
bool refresh_album_accessibility(std::vector<AlbumRecord>& albums) {
  return refresh_album_accessibility_for(albums, album_access_generation());
}

}  // namespace vyx::utils

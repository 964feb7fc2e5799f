// Which albums the last accessibility refresh found unreachable, so that records built from
// database rows can say whether their album is there without touching the disk. An album reads
// as accessible unless its id is in the set. The generation moves on every library switch, so
// a refresh that began before a switch cannot store its (old library's) result.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace vyx::utils {

class AlbumAccessCache {
 public:
  std::uint64_t album_access_generation() const;
  bool is_album_accessible_cached(std::int64_t album_id) const;
  // The albums found unreachable, copied under one lock: for marking a whole list of records.
  std::set<std::int64_t> inaccessible_albums() const;
  // Library switch: raise the generation, empty the set.
  void invalidate_for_library_switch();
  // A complete refresh that read `generation` before it began; discarded when it moved since.
  // Returns whether the set was stored.
  bool store_refresh(std::set<std::int64_t> inaccessible, std::uint64_t generation);
  // One album's test, under the same rule.
  bool update_album(std::int64_t album_id, bool accessible, std::uint64_t generation);

 private:
  mutable std::mutex mutex_;
  std::set<std::int64_t> inaccessible_;
  std::uint64_t generation_ = 0;
};

// The process-wide cache.
AlbumAccessCache& album_access_cache();
inline std::uint64_t album_access_generation() { return album_access_cache().album_access_generation(); }
inline bool is_album_accessible_cached(std::int64_t id) { return album_access_cache().is_album_accessible_cached(id); }
// Sets an album record's `is_accessible` from the cache: any record with `id` and
// `is_accessible`, so the rows module's `Album` needs nothing from here. Its id may be optional
// (a record not read from the table); an album without an id reads as accessible.
template <class AlbumRecord, class Accessible>
void set_album_accessibility(AlbumRecord& album, const Accessible& accessible) {
  if constexpr (requires { album.id.has_value(); }) {
    album.is_accessible = !album.id.has_value() || accessible(*album.id);
  } else {
    album.is_accessible = accessible(album.id);
  }
}
template <class AlbumRecord>
void apply_cached_album_accessibility(AlbumRecord& album) {
  set_album_accessibility(album, [](std::int64_t id) { return is_album_accessible_cached(id); });
}
// The same for a list, with one look at the cache.
template <class AlbumRecord>
void apply_cached_album_accessibility_to_all(std::vector<AlbumRecord>& albums) {
  const std::set<std::int64_t> unreachable = album_access_cache().inaccessible_albums();
  for (AlbumRecord& album : albums)
    set_album_accessibility(album, [&](std::int64_t id) { return !unreachable.contains(id); });
}

}  // namespace vyx::utils

/*
 * Checks a cache that records which albums can't be reached and takes an album without a record as
 * accessible. A writer reads the generation first and hands it back with its result. A library
 * switch clears the records and raises the generation, so a result that carries the older number
 * is refused. The first test has a cache of its own, the second uses the one shared by the
 * process.
 */
#include <gtest/gtest.h>

#include "t_utils/accessibility_cache.hpp"

namespace vyx::utils {
namespace {

TEST(AlbumAccessCache, GenerationGuardsEveryStore) {
  AlbumAccessCache cache;
  EXPECT_TRUE(cache.is_album_accessible_cached(1));  // never tested: accessible
  EXPECT_TRUE(cache.is_album_accessible_cached(0));
  EXPECT_EQ(cache.album_access_generation(), 0u);

  // The set names the albums that can't be reached: 1 and 2 turn inaccessible, 3 is not in it and
  // stays accessible.
  EXPECT_TRUE(cache.store_refresh({1, 2}, 0));
  EXPECT_FALSE(cache.is_album_accessible_cached(1));
  EXPECT_TRUE(cache.is_album_accessible_cached(3));

  EXPECT_TRUE(cache.update_album(1, true, 0));
  EXPECT_TRUE(cache.is_album_accessible_cached(1));
  EXPECT_TRUE(cache.update_album(3, false, 0));
  EXPECT_FALSE(cache.is_album_accessible_cached(3));

  // A refresh that read the generation before a switch stores nothing afterwards.
  std::uint64_t before = cache.album_access_generation();
  cache.invalidate_for_library_switch();
  EXPECT_EQ(cache.album_access_generation(), before + 1);
  EXPECT_TRUE(cache.is_album_accessible_cached(2));
  EXPECT_TRUE(cache.is_album_accessible_cached(3));
  EXPECT_FALSE(cache.store_refresh({7}, before));
  EXPECT_FALSE(cache.update_album(8, false, before));
  EXPECT_TRUE(cache.is_album_accessible_cached(7));
  EXPECT_TRUE(cache.is_album_accessible_cached(8));
  EXPECT_TRUE(cache.store_refresh({7}, before + 1));
  EXPECT_FALSE(cache.is_album_accessible_cached(7));
}

}  // namespace
}  // namespace vyx::utils

namespace vyx::utils {
namespace {

TEST(AlbumAccessCache, ProcessWideCacheSetsAlbumRecords) {
  struct FakeAlbum {
    std::int64_t id;
    bool is_accessible;
  } album{424242, false};
  apply_cached_album_accessibility(album);
  EXPECT_TRUE(album.is_accessible);
  auto gen = album_access_generation();
  ASSERT_TRUE(album_access_cache().update_album(424242, false, gen));
  apply_cached_album_accessibility(album);
  EXPECT_FALSE(album.is_accessible);
  // The shared cache outlives this test, so the album is set back to accessible.
  album_access_cache().update_album(424242, true, gen);
}

}  // namespace
}  // namespace vyx::utils

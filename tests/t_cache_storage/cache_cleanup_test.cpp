/*
 * Runs the thumbnail cache cleanup on real files and checks which ones it deletes. Files get fixed
 * modification times and the cleanup gets a fake clock, so the age limit is tested to the second
 * without waiting. A file stays if its key is in the athumbs table of the library being cleaned,
 * if it is too young, or if it is not a plain file with a thumbnail extension. Refused calls and
 * folders reached through links must leave everything in place.
 */
#include <gtest/gtest.h>

#include "t_cache_storage/cache_cleanup.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "thumb_fixture.hpp"

namespace vyx::cache {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kWritten = 1'700'000'000;  // the young file's modification time, in seconds
// Under after(299) such a file is 100299 seconds old, far beyond the 300 second limit, so age
// never protects it.
constexpr std::int64_t kLongAgo = kWritten - 100000;

class CacheCleanup : public test::ThumbLibrary {
 protected:
  void SetUp() override {
    ThumbLibrary::SetUp();
    album_ = add_album(photos_);
    // Cache files live under the root by library and then by album id.
    folder_ = root() / "default" / std::to_string(album_);
  }
  // A cache file of the current library, written long ago unless told otherwise.
  test::fs::path cache_file(const std::string& name, std::int64_t written = kLongAgo, test::fs::path folder = {}) {
    auto p = (folder.empty() ? folder_ : folder) / name;
    test::fs::create_directories(p.parent_path());
    testkit::write_file(p, "thumb-bytes");
    testkit::set_mtime(p, written);
    return p;
  }
  // The key is stored without an extension: the key "kept" protects the cache file kept.jpg.
  void reference(const std::string& key) {
    auto file = add_file(album_, photos_ / (key + ".jpg"));
    exec("INSERT INTO athumbs (file_id, error_code, thumb_key) VALUES (?1, 0, ?2)", file, key);
  }
  // The clock `seconds` after the young file was written.
  FakeClock after(std::int64_t seconds) { return FakeClock(UnixMillis{(kWritten + seconds) * 1000}); }

  std::int64_t album_ = 0;
  test::fs::path folder_;
};

TEST_F(CacheCleanup, DeletesOnlyOldUnreferencedThumbnailFiles) {
  reference("kept");
  auto kept = cache_file("kept.jpg", kWritten + 10);  // referenced: stays even when brand new
  auto young = cache_file("young.png", kWritten);
  auto old = cache_file("old.webp");
  // An upper-case extension and .tmp are not treated as thumbnails, so both files stay although
  // they are old and unreferenced.
  auto upper = cache_file("shout.JPG");
  auto temp = cache_file("partial.tmp");
  // Its time lies ahead of both clocks used below, so its age is negative and it has to stay.
  auto future = cache_file("future.gif", kWritten + 100000);
  // Album 999 is never added to the database, yet its folder is cleaned like the others.
  auto removed_album = cache_file("gone.avif", kLongAgo, root() / "default" / "999");
  // A link in the cache must not take the user's file with it.
  auto user_file = home_.path() / "precious.jpg";
  testkit::write_file(user_file, "mine");
  testkit::set_mtime(user_file, kLongAgo);
  // The link has a thumbnail extension, no reference and an old target, so being a link is all
  // that keeps it.
  test::fs::create_symlink(user_file, folder_ / "link.jpg");

  auto at299 = clean_thumb_cache_blocking(std::nullopt, after(300 - 1));
  ASSERT_TRUE(at299) << at299.error();
  EXPECT_EQ(at299->files_removed, 2u) << "old.webp and the removed album's file";
  EXPECT_EQ(at299->bytes_freed, 2 * std::string("thumb-bytes").size());
  EXPECT_TRUE(test::fs::exists(young)) << "299 seconds old";
  EXPECT_FALSE(test::fs::exists(old));
  EXPECT_FALSE(test::fs::exists(removed_album));

  // The limit is inclusive: young.png survives at 299 seconds and goes at 300.
  auto at300 = clean_thumb_cache_blocking("", after(300));
  ASSERT_TRUE(at300);
  EXPECT_EQ(at300->files_removed, 1u);
  EXPECT_FALSE(test::fs::exists(young)) << "300 seconds old";
  for (const auto& stays : {kept, upper, temp, future}) EXPECT_TRUE(test::fs::exists(stays)) << stays;
  EXPECT_EQ(testkit::read_file(user_file), "mine");
  EXPECT_TRUE(test::fs::is_symlink(folder_ / "link.jpg"));
}

TEST_F(CacheCleanup, RefusalsDeleteNothing) {
  // The file is old and unreferenced, so a cleanup that ran in spite of a refusal would delete it.
  auto old = cache_file("old.jpg");
  auto bad = clean_thumb_cache_blocking("../default", after(1000));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid library ID");
  // A database that cannot be opened has to stop the cleanup. Treated as an empty list of
  // references, it would make every cached file look unused.
  auto unknown = clean_thumb_cache_blocking("no-such-library", after(1000));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("Failed to open library DB: ")) << unknown.error();

  // An unreachable custom root.
  set_thumbnail_root((home_.path() / "unplugged-drive").string());
  auto unreachable = clean_thumb_cache_blocking(std::nullopt, after(1000));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), kCustomRootUnavailable);
  set_thumbnail_root(std::nullopt);
  EXPECT_TRUE(test::fs::exists(old));
}

TEST_F(CacheCleanup, AnotherLibraryIsCleanedFromItsOwnDatabase) {
  auto db = db::db_path_for_library("second");
  ASSERT_TRUE(db) << db.error();
  {
    // The inner scope closes this connection before the cleanup opens the database.
    auto c = sqlite::Connection::open(*db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("CREATE TABLE athumbs (thumb_key TEXT); INSERT INTO athumbs VALUES ('theirs')"));
  }
  // The keys are crossed on purpose: reading the current library's database by mistake would keep
  // ours.jpg and delete theirs.jpg, the reverse of what is expected.
  reference("ours");  // referenced by the current library only
  auto theirs = cache_file("theirs.jpg", kLongAgo, root() / "second" / "1");
  auto ours = cache_file("ours.jpg", kLongAgo, root() / "second" / "1");
  auto r = clean_thumb_cache_blocking("second", after(1000));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files_removed, 1u);
  EXPECT_TRUE(test::fs::exists(theirs));
  EXPECT_FALSE(test::fs::exists(ours));
  EXPECT_EQ(get_current_library_key(), "default") << "no switch";

  // A library folder that is a link leads out of the cache: nothing behind it is touched.
  auto pictures = home_.path() / "Pictures";
  auto photo = cache_file("holiday.jpg", kLongAgo, pictures / "2024");
  test::fs::remove_all(root() / "second");
  test::fs::create_directory_symlink(pictures, root() / "second");
  auto linked = clean_thumb_cache_blocking("second", after(1000));
  // A linked library folder is not an error. The call succeeds and removes nothing.
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->files_removed, 0u);
  EXPECT_TRUE(test::fs::exists(photo));
}

}  // namespace
}  // namespace vyx::cache

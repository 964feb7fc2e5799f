/*
 * Checks the thumbnail cache from image bytes to stored row: recognising a format by its
 * signature, writing a thumbnail record as JSON, then judging, reading, showing, deleting and
 * moving what is stored. The fixture makes one album with one JPEG source; tests then place a
 * database row and cache files by hand and ask the store what it makes of them. A row reaches its
 * cache file through a key built from values such as file id, size and modification time, so row,
 * key and file must be set up to agree. The cache root and the album access cache are shared
 * state, and tests that alter them put them back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/json.hpp"
#include "platform/cloud.hpp"
#include "t_cache_storage/athumb_json.hpp"
#include "t_cache_storage/image_sniff.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "thumb_fixture.hpp"

namespace vyx::cache {
namespace {

using test::jpeg_bytes;
using test::png_bytes;
namespace fs = std::filesystem;

// The view's length decides what is copied. A signature with zero bytes therefore needs an
// explicit length, such as 4 for "II*\0", because a view made from a bare literal ends at its
// first zero.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ImageSniff, Table) {
  using B = std::vector<std::uint8_t>;
  // Builds an ftyp box whose declared size is written big-endian and independently of the real
  // length, so the two can disagree. With no compatible brands and no padding the result is 16
  // bytes, so declaring 64 claims more than is there; two brands make 16 + 8 = 24, which matches a
  // declared 24.
  auto ftyp = [](std::uint32_t box, std::string major, std::vector<std::string> compat, std::size_t pad = 0) {
    std::string s;
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((box >> (8 * i)) & 0xFF));
    s += "ftyp" + major + std::string("\0\0\0\0", 4);
    for (auto& c : compat) s += c;
    s += std::string(pad, '\0');
    return B(s.begin(), s.end());
  };
  // For ftyp data the declared size has to be plausible before a brand counts. A major brand such
  // as avif decides even beside a compatible mif1, while mp42 is settled by its compatible brands:
  // mif1 and heic give image/heif, isom alone gives the unknown type.
  const std::pair<B, std::string_view> cases[] = {
      {{}, "application/octet-stream"},
      {bytes_of("RIFF\x10\0\0\0WEB"), "application/octet-stream"},  // 11 bytes
      {bytes_of(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp"},
      {ftyp(64, "heic", {}), "application/octet-stream"},           // box larger than the data
      {ftyp(12, "heic", {}, 8), "application/octet-stream"},        // box below 16
      {ftyp(24, "mp42", {"mif1", "heic"}), "image/heif"},
      {ftyp(20, "avif", {"mif1"}), "image/avif"},
      {ftyp(16, "hevc", {}), "image/heic"},
      {ftyp(20, "mp42", {"isom"}), "application/octet-stream"},
      {bytes_of(std::string_view("II*\0", 4)), "image/tiff"},
      {bytes_of(std::string_view("MM\0*", 4)), "image/tiff"},
      {bytes_of(std::string_view("MM\0+", 4)), "image/tiff"},
      {bytes_of(std::string_view("II+\0", 4)), "image/tiff"},
      {bytes_of("GIF89a"), "image/gif"},
      {bytes_of("BM...."), "image/bmp"},
      {png_bytes(), "image/png"},
      {jpeg_bytes(), "image/jpeg"},
  };
  for (const auto& [bytes, mime] : cases) EXPECT_EQ(sniff_image_mime(bytes), mime) << std::string(bytes.begin(), bytes.end());
  // Losing the last byte does not change the sniffed type, but it does cost the extension:
  // extension_for_mime asks for more than a matching start, so a cut-off JPEG is not given a file
  // name to be stored under.
  auto truncated = jpeg_bytes();
  truncated.pop_back();
  EXPECT_EQ(sniff_image_mime(truncated), "image/jpeg");
  EXPECT_EQ(extension_for_mime(truncated), std::nullopt);
  EXPECT_EQ(extension_for_mime(jpeg_bytes()), "jpg");
  EXPECT_EQ(extension_for_mime(bytes_of("GIF89a")), "gif");
  // Being recognised is not enough for an extension: these bytes sniff as image/tiff in the table
  // above, yet yield none.
  EXPECT_EQ(extension_for_mime(bytes_of(std::string_view("II*\0", 4))), std::nullopt);
}

// The texts are compared whole, so member order counts. An absent thumb_key is left out, while an
// absent id or absent image bytes are written as null.
TEST(AThumbJson, GoldenTexts) {
  AThumb failed;
  failed.file_id = 7;
  failed.error_code = 1;
  failed.thumb_mtime = 1700000000;
  failed.thumb_size = 512;
  failed.updated_at = 1700000100;
  EXPECT_EQ(json::dump(failed),
            R"({"id":null,"file_id":7,"error_code":1,"thumb_mtime":1700000000,"thumb_size":512,"updated_at":1700000100,"thumb_data_base64":null})");
  AThumb stored;
  stored.id = 3;
  stored.file_id = 7;
  stored.thumb_key = "abc";
  stored.thumb_mtime = 1;
  stored.thumb_size = 256;
  stored.updated_at = 2;
  // Start and end markers with nothing between are enough to be attached as a JPEG. Four bytes
  // encode to eight Base64 characters, the last two being padding.
  stored.thumb_data = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(json::dump(stored),
            R"({"id":3,"file_id":7,"error_code":0,"thumb_key":"abc","thumb_mtime":1,"thumb_size":256,"updated_at":2,"thumb_data_base64":"/9j/2Q=="})");
  stored.thumb_data = bytes_of("GIF89a");  // not attachable: no text
  EXPECT_NE(json::dump(stored).find(R"("thumb_data_base64":null)"), std::string::npos);
}

class ThumbnailStore : public test::ThumbLibrary {
 protected:
  // The base set-up has to run first, and the album must exist before a file can be added to it.
  // The source's time is pinned to the same second that key() and store_row use, so a default row
  // agrees with the source.
  void SetUp() override {
    ThumbLibrary::SetUp();
    album_ = add_album(photos_);
    source_ = photos_ / "a.jpg";
    write(source_, jpeg_bytes(400));
    testkit::set_mtime(source_, 1700000000);
    file_ = add_file(album_, source_, 1);
  }
  std::string key() { return build_thumbnail_key("default", file_, 512, 1700000000, 1, std::nullopt); }
  // Only builds a path, by default for key(); nothing is created on disk. The result is
  // dereferenced unchecked, so the cache root must be resolvable when this is called.
  fs::path cache_file(std::string_view ext, std::string k = {}) {
    if (k.empty()) k = key();
    return *build_thumbnail_cache_path("default", album_, k, ext);
  }
  // Goes through the store's own statement, so the bound values must stay in its placeholder
  // order. The defaults describe a row that matches the source, which lets a caller spoil one
  // field at a time. Storing again for the same file is expected to replace the earlier row.
  void store_row(std::int64_t error_code, std::optional<std::string> k, std::optional<std::int64_t> mtime = 1700000000,
                 std::optional<std::int64_t> size = 512, std::optional<std::vector<std::uint8_t>> inline_bytes = {}) {
    std::optional<sqlite::Blob> blob;
    if (inline_bytes) blob = *inline_bytes;
    exec(std::string(kStoreThumbnailSql), file_, error_code, blob, k, mtime, size, std::int64_t{1});
  }
  // Loads the file anew on each call. The two dereferences unwrap the outcome of the query and
  // then the row, so the file must exist.
  db::AFile record() { return **db::load_file(file_); }

  std::int64_t album_ = 0, file_ = 0;
  fs::path source_;
};

// The steps build on each other: each stores a row or changes the cache folder, and cache files
// are removed again so that the next answer has a single cause.
TEST_F(ThumbnailStore, UpToDateTable) {
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), false) << "no row";
  store_row(1, std::nullopt);
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), false) << "failed row";
  store_row(0, key(), 1699999999);
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), false) << "other second";
  store_row(0, key(), 1700000000, 256);
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), false) << "other size";
  // No key and no cache file exist at this point, so the bytes in the row are what makes it
  // current.
  store_row(0, std::nullopt, 1700000000, 512, jpeg_bytes());
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), true) << "inline bytes";
  store_row(0, std::nullopt);
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), false) << "no key";
  store_row(0, key());
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), false) << "missing cache file";
  write(cache_file("png"), {});
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), false) << "empty cache file";
  fs::remove(cache_file("png"));
  // The target is a non-empty JPEG, so the refusal comes from the cache entry being a link and not
  // from what it points at.
  write(home_.path() / "elsewhere.jpg", jpeg_bytes());
  fs::create_directories(cache_file("jpg").parent_path());
  fs::create_symlink(home_.path() / "elsewhere.jpg", cache_file("jpg"));
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), false) << "link";
  fs::remove(cache_file("jpg"));
  auto truncated = jpeg_bytes();
  truncated.pop_back();
  write(cache_file("jpg"), truncated);
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), true) << "truncated but non-empty";
  fs::remove(cache_file("jpg"));

  // Nothing can be done for a file whose album is away: up to date.
  utils::album_access_cache().store_refresh({album_}, utils::album_access_generation());
  // The cache file was just removed and the row still carries a key, which above counted as stale;
  // the answer turns to true because of the album alone.
  EXPECT_EQ(is_thumbnail_up_to_date(record(), 512, std::nullopt), true) << "album not accessible";
  // Makes the album accessible again, so the next check is not settled by the album's state.
  utils::album_access_cache().store_refresh({}, utils::album_access_generation());

  auto no_id = record();
  no_id.id.reset();
  EXPECT_EQ(is_thumbnail_up_to_date(no_id, 512, std::nullopt).error(), "File id missing");
}

// Row, time, size and cache file agree in both checks; the display options are the one difference.
// They are part of the key, so a thumbnail made from the rendered image is stale once the embedded
// preview is wanted.
TEST_F(ThumbnailStore, RawKeyMismatchMakesARowStale) {
  auto raw_path = photos_ / "b.NEF";
  write(raw_path, {1, 2, 3, 4});
  testkit::set_mtime(raw_path, 1700000000);
  auto raw = add_file(album_, raw_path, 3);
  RawDisplayOptions rendered{image::RawPreviewMode::rendered, false, false};
  RawDisplayOptions embedded{};
  auto raw_key = build_thumbnail_key("default", raw, 512, 1700000000, 1, rendered);
  exec(std::string(kStoreThumbnailSql), raw, 0, nullptr, raw_key, std::int64_t{1700000000}, std::int64_t{512},
       std::int64_t{1});
  write(*build_thumbnail_cache_path("default", album_, raw_key, "jpg"), jpeg_bytes());
  auto file = **db::load_file(raw);
  EXPECT_EQ(is_thumbnail_up_to_date(file, 512, rendered), true);
  EXPECT_EQ(is_thumbnail_up_to_date(file, 512, embedded), false);
}

TEST_F(ThumbnailStore, ReadingBytesFollowsTheProbeOrderAndAttachesOnlyJpegOrPng) {
  // Inline bytes are served without the cache folder (the root is made unreachable).
  store_row(0, key(), 1700000000, 512, jpeg_bytes());
  set_thumbnail_root((home_.path() / "unplugged").string());
  auto inline_row = get_thumbnail_row(file_);
  ASSERT_TRUE(inline_row) << inline_row.error();
  ASSERT_TRUE(*inline_row && (*inline_row)->has_bytes());
  // Drops the unreachable root so that the paths built below resolve to the configured cache
  // folder again.
  forget_thumbnail_root();

  // A PNG-named source whose thumbnail was stored as .jpg is still found.
  auto png_src = photos_ / "p.png";
  write(png_src, png_bytes());
  auto png_file = add_file(album_, png_src, 1);
  auto k = build_thumbnail_key("default", png_file, 512, 1, 1, std::nullopt);
  exec(std::string(kStoreThumbnailSql), png_file, 0, nullptr, k, std::int64_t{1}, std::int64_t{512}, std::int64_t{1});
  write(*build_thumbnail_cache_path("default", album_, k, "jpg"), jpeg_bytes(3));
  auto found = get_thumbnail_row(png_file);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->thumb_data, jpeg_bytes(3));

  // A .png cache file holding JPEG bytes is skipped; the .jpg one after it is taken.
  fs::remove(*build_thumbnail_cache_path("default", album_, k, "jpg"));
  write(*build_thumbnail_cache_path("default", album_, k, "png"), jpeg_bytes(5));
  auto skipped = get_thumbnail_row(png_file);
  ASSERT_TRUE(skipped && *skipped);
  // The .jpg is gone and the .png fails the content check, so the row still comes back, without
  // bytes and without an error.
  EXPECT_FALSE((*skipped)->has_bytes());
}

// The third argument asks for regeneration and the fourth says whether the source can be reached.
// A row without bytes is refused when a reachable local source could supply them, unless error
// code 1 records a failed attempt; error code 2 is refused even with bytes.
TEST_F(ThumbnailStore, ShowingAStoredRow) {
  AThumb good;
  good.file_id = file_;
  good.thumb_data = jpeg_bytes();
  AThumb empty = good;
  empty.thumb_data.reset();
  AThumb failed = empty;
  failed.error_code = 1;
  AThumb two = good;
  two.error_code = 2;
  EXPECT_FALSE(check_thumbnail_source(two, source_, false, true));
  EXPECT_TRUE(check_thumbnail_source(empty, source_, false, false)) << "source away: shown as it is";
  EXPECT_TRUE(check_thumbnail_source(failed, source_, false, true));
  EXPECT_FALSE(check_thumbnail_source(empty, source_, false, true));
  EXPECT_TRUE(check_thumbnail_source(good, source_, false, true));
  EXPECT_FALSE(check_thumbnail_source(good, source_, true, true)) << "regenerate a local file";
  EXPECT_TRUE(check_thumbnail_source(good, photos_ / "gone.jpg", true, true)) << "cannot be remade";
  // Marked last because the checks above count on this source being local. Once it is a
  // placeholder, even an empty row with regeneration requested is accepted.
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(source_);
  platform::ScopedCloudPlaceholders scoped(fake);
  EXPECT_TRUE(check_thumbnail_source(empty, source_, true, true)) << "online-only: shown as it is";
}

TEST_F(ThumbnailStore, DeleteRemovesEveryExtensionAndTheRow) {
  store_row(0, key());
  for (auto ext : THUMBNAIL_CACHE_EXTENSIONS) write(cache_file(ext), jpeg_bytes());
  // The result counts rows, not cache files: 1 although several files go, and 0 without an error
  // when nothing is left.
  EXPECT_EQ(delete_thumbnail(file_).value(), 1);
  for (auto ext : THUMBNAIL_CACHE_EXTENSIONS) EXPECT_FALSE(fs::exists(cache_file(ext))) << ext;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM athumbs"), 0);
  EXPECT_EQ(delete_thumbnail(file_).value(), 0);
}

TEST_F(ThumbnailStore, MoveToAnotherAlbumRenamesOrCopies) {
  auto other = add_album(home_.path() / "other");
  store_row(0, key());
  write(cache_file("jpg"), jpeg_bytes());
  // The inode is noted before the move, since the old path is gone afterwards. An equal inode
  // shows a rename; a copy would have a new one.
  struct stat before {};
  ::stat(cache_file("jpg").c_str(), &before);
  ASSERT_TRUE(move_thumbnail_to_album(file_, album_, other));
  auto moved = *build_thumbnail_cache_path("default", other, key(), "jpg");
  struct stat after {};
  ASSERT_EQ(::stat(moved.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "one file system: renamed";
  EXPECT_FALSE(fs::exists(cache_file("jpg")));

  // Returning an error number makes that step fail and 0 lets it proceed, so here no rename can
  // succeed, not even the one that would publish a copy.
  const platform::FileSteps across_devices(platform::FaultPlan{
      .before = [](platform::FsStep s, const fs::path&) { return s == platform::FsStep::rename ? EXDEV : 0; },
      .after = {}, .before_publish = {}});
  // Only the first rename is refused: the staged copy's own rename must go through.
  int renames = 0;
  // The counter advances on rename steps alone, because the step is tested first. The first rename
  // sees 0 and gets EXDEV, which forces the copy; the second sees 1 and goes through.
  const platform::FileSteps first_rename_crosses(platform::FaultPlan{
      .before = [&](platform::FsStep s, const fs::path&) { return s == platform::FsStep::rename && renames++ == 0 ? EXDEV : 0; },
      .after = {}, .before_publish = {}});
  EXPECT_FALSE(move_thumbnail_to_album(file_, other, album_, across_devices)) << "no rename at all: nothing moves";
  EXPECT_TRUE(fs::exists(moved));
  ASSERT_TRUE(move_thumbnail_to_album(file_, other, album_, first_rename_crosses));
  EXPECT_EQ(testkit::read_file(cache_file("jpg")), test::as_text(jpeg_bytes()));
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_EQ(testkit::entry_count(cache_file("jpg").parent_path()), 1u) << "no temporary left";

  // Moving to the same album succeeds and must not delete the file as a leftover source.
  ASSERT_TRUE(move_thumbnail_to_album(file_, album_, album_));
  EXPECT_TRUE(fs::exists(cache_file("jpg")));
}

TEST_F(ThumbnailStore, AFirstConfigurationReadFailureLeavesTheRootUnloaded) {
  forget_thumbnail_root();
  auto config = *config::app_config_path();
  auto saved = testkit::read_file(config);
  // A folder where the file should be: the configuration cannot be read at all.
  fs::remove(config);
  fs::create_directories(config);
  EXPECT_FALSE(resolve_thumbnail_root());
  // A failed read must not be remembered as a loaded root; otherwise the resolve after the file is
  // restored would not read the configuration again.
  EXPECT_FALSE(thumbnail_root_cell().loaded);
  fs::remove(config);
  testkit::write_file(config, saved);
  EXPECT_TRUE(resolve_thumbnail_root());
  EXPECT_TRUE(thumbnail_root_cell().loaded);
}

}  // namespace
}  // namespace vyx::cache

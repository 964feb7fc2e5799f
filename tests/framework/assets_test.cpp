// The app scheme (embedded front end with the index fallback) and the asset scheme's scope.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <sys/stat.h>

#include "framework/builtin_schemes.hpp"
#include "testkit.hpp"

namespace vyx::framework {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  // The buffer starts at the worst-case size plus 16 spare bytes. size goes in as that capacity
  // and comes back as the bytes written, so the resize below cuts off the unused tail.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string body(const SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// Builds a small front end in memory. files[i], blobs[i] and entries[i] describe the same asset,
// so index 0 is /index.html in all three, which the corrupt-entry test relies on.
class AppScheme : public ::testing::Test {
 protected:
  AppScheme() {
    for (const auto& [key, text] : files) blobs.push_back(compress(text));
    for (std::size_t i = 0; i < files.size(); ++i) entries.push_back({files[i].first, blobs[i]});
    table.entries = entries;
  }
  std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "<html>index</html>"},
      {"/assets/index-abc123.js", "console.log('app')"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/a b.css", "spaced"},
  };
  std::vector<std::vector<std::uint8_t>> blobs;
  std::vector<FrontendAsset> entries;
  FrontendAssets table;
};

// An exact key wins; /about finds /about.html and /docs/ finds /docs/index.html. %20 is decoded
// before the lookup, and what matches nothing gets the index page with status 200.
TEST_F(AppScheme, LookupOrderAndFallback) {
  struct Case {
    const char *path, *body, *mime;
  } cases[] = {
      {"/", "<html>index</html>", "text/html"},
      {"", "<html>index</html>", "text/html"},
      {"/assets/index-abc123.js", "console.log('app')", "text/javascript"},
      {"/about", "about", "text/html"},
      {"/docs/", "docs", "text/html"},
      {"/a%20b.css", "spaced", "text/css"},
      {"/settings", "<html>index</html>", "text/html"},
      {"/image-viewer?fileId=3", "<html>index</html>", "text/html"},
      {"/assets/missing.js", "<html>index</html>", "text/html"},
  };
  for (const auto& c : cases) {
    SchemeResponse r = serve_app_path(&table, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(body(r), c.body) << c.path;
    // The type follows the entry served, not the path asked for: /assets/missing.js comes back as
    // text/html.
    EXPECT_EQ(r.header("Content-Type"), c.mime) << c.path;
  }
}

TEST_F(AppScheme, CorruptEntryIsAnErrorNotGarbage) {
  blobs[0] = {1, 2, 3, 4};
  // The entry is set again after its blob changes, so that it describes the new four bytes and not
  // the old storage or length.
  entries[0].data = blobs[0];
  EXPECT_EQ(serve_app_path(&table, "/").status, 404);
}

TEST(AssetScheme, ServesOnlyInsideTheScope) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "album/sub");
  std::filesystem::create_directories(dir / "private");
  testkit::write_file(dir / "album/sub/photo.jpg", "JPEGDATA");
  testkit::write_file(dir / "private/secret.txt", "secret");
  std::filesystem::create_symlink(dir / "private/secret.txt", dir / "album/link.txt");

  AssetScope scope({"/media/**"}, ScopeFolders{});
  ASSERT_TRUE(scope.allow_directory(dir / "album"));
  // A URL path here is one slash followed by the encoded absolute file path, so an encoded
  // relative path or a bare slash names no absolute file.
  auto url_path = [](const std::filesystem::path& p) { return "/" + percent_encode_path(p.string()); };

  SchemeResponse inside = serve_asset_path(scope, url_path(dir / "album/sub/photo.jpg"));
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(body(inside), "JPEGDATA");
  EXPECT_EQ(inside.header("Content-Type"), "image/jpeg");

  for (const std::string& refused :
       {url_path(dir / "private/secret.txt"),                 // outside every scope
        url_path(dir / "album/../private/secret.txt"),         // climbs out with ".."
        url_path(dir / "album/link.txt"),                      // a link that leads out
        std::string("/relative%2Fpath"), std::string("/"),
        url_path(dir / "album") + "%00.jpg"}) {
    SchemeResponse r = serve_asset_path(scope, refused);
    // The secret file exists, so 403 shows that the scope refused it, not that the read failed.
    EXPECT_EQ(r.status, 403) << refused;
    EXPECT_EQ(body(r), "asset path is not allowed by the scope");
  }
  // Inside the scope a missing file is an ordinary 404, unlike the 403 for refused paths.
  EXPECT_EQ(serve_asset_path(scope, url_path(dir / "album/none.jpg")).status, 404);
  EXPECT_TRUE(scope.is_allowed("/media/usb/DCIM/a.jpg"));
  // /mediafiles begins with the same letters as /media but is another folder, so matching has to
  // stop at path separators.
  EXPECT_FALSE(scope.is_allowed("/mediafiles/a.jpg"));
  EXPECT_FALSE(scope.allow_directory("relative"));
}

TEST(AssetScope, ManifestPatternsResolveTheUsersFolders) {
  ScopeFolders f;
  f.home = "/home/u";
  f.app_cache = "/home/u/.local/share/com.vorenta.vyx";
  AssetScope scope({"$HOME/**", "$PICTURES/**", "$APPCACHE/**", "/mnt/*"}, f);
  EXPECT_TRUE(scope.is_allowed("/home/u/Pictures/x.png"));
  EXPECT_TRUE(scope.is_allowed("/home/u"));
  EXPECT_FALSE(scope.is_allowed("/home/user2/x.png"));
  EXPECT_TRUE(scope.is_allowed("/mnt/a.png"));
  EXPECT_FALSE(scope.is_allowed("/mnt/disk/a.png"));  // "/*": direct children only
  EXPECT_FALSE(scope.is_allowed("/Pictures/x.png"));  // an unresolved folder allows nothing
}

}  // namespace
}  // namespace vyx::framework

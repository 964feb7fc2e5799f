// Sidecar discovery over temporary folders: which sidecar wins, case rules, the caches under a
// scan token and their invalidation, sidecar reading limits, listings and path filters.
#include <gtest/gtest.h>

#include "metadata/files/path_filters.hpp"
#include "metadata/files/sidecars.hpp"
#include "testkit.hpp"

namespace vyx::sidecars {
namespace {

using testkit::write_file;

// Two name forms can serve IMG_1.JPG: the full file name plus .xmp, and the stem plus .xmp. The
// full-name form wins while both exist, and the stem form is the fallback once it is gone.
TEST(Sidecars, WhichSidecarWins) {
  testkit::TempDir d;
  write_file(d / "IMG_1.JPG", "j");
  write_file(d / "IMG_1.JPG.xmp", "s");
  write_file(d / "IMG_1.xmp", "s");
  EXPECT_EQ(resolve_xmp_sidecar(d / "IMG_1.JPG"), d / "IMG_1.JPG.xmp");
  fs::remove(d / "IMG_1.JPG.xmp");
  invalidate_sidecar_dir_cache({d / "IMG_1.JPG.xmp"});
  EXPECT_EQ(resolve_xmp_sidecar(d / "IMG_1.JPG"), d / "IMG_1.xmp");

  testkit::TempDir e;
  // Needs a case-sensitive file system: img_1.xmp, IMG_1.XMP and IMG_1.xmp have to exist side by
  // side for the checks below to mean anything.
  write_file(e / "img_1.xmp", "s");
  EXPECT_FALSE(resolve_xmp_sidecar(e / "IMG_1.JPG"));  // the name part is exact
  write_file(e / "IMG_1.XMP", "s");
  // The extension, unlike the stem, matches in either case.
  EXPECT_EQ(resolve_xmp_sidecar(e / "IMG_1.JPG"), e / "IMG_1.XMP");
  write_file(e / "IMG_1.xmp", "s");
  // In byte order 'X' (0x58) comes before 'x' (0x78), so IMG_1.XMP stays the answer although
  // IMG_1.xmp was added later.
  EXPECT_EQ(resolve_xmp_sidecar(e / "IMG_1.JPG"), e / "IMG_1.XMP");  // sorts first
  // Only a regular file counts as a sidecar. A folder with a fitting name is refused, and so is
  // the symlink below, even though its target is a usable sidecar.
  fs::create_directory(e / "IMG_2.xmp");
  EXPECT_FALSE(resolve_xmp_sidecar(e / "IMG_2.JPG"));
  fs::create_symlink(e / "IMG_1.xmp", e / "IMG_3.xmp");
  EXPECT_FALSE(resolve_xmp_sidecar(e / "IMG_3.JPG"));
}

TEST(Sidecars, CacheUnderScanToken) {
  testkit::TempDir d;
  for (int i = 0; i < 70; ++i) write_file(d / ("f" + std::to_string(i) + ".xmp"), "s");
  // Without a token every lookup reads the directory.
  auto reads = sidecar_directory_reads();
  // Reads are compared with a baseline taken just before, so lookups made by earlier tests in the
  // same process do not disturb the counts.
  resolve_xmp_sidecar(d / "f1.jpg");
  resolve_xmp_sidecar(d / "f2.jpg");
  EXPECT_EQ(sidecar_directory_reads(), reads + 2);
  ScopedScanToken token(7);
  resolve_xmp_sidecar(d / "f1.jpg");
  // The baseline is taken again after the first lookup under the token, because that lookup may
  // have to fill the cache. The next one asks for a different name in the same folder and must
  // cost no read.
  reads = sidecar_directory_reads();
  EXPECT_EQ(resolve_xmp_sidecar(d / "f2.jpg"), d / "f2.xmp");
  EXPECT_EQ(sidecar_directory_reads(), reads);
  // Three moves patch the cache: no directory read, and the moved names are seen.
  fs::rename(d / "f1.xmp", d / "g1.xmp");
  fs::rename(d / "f2.xmp", d / "g2.xmp");
  write_file(d / "n.xmp", "s");
  // Each rename passes its old and its new path, so the patch can both forget f1.xmp and learn
  // g1.xmp. With n.xmp that makes five paths, few enough to patch entry by entry.
  invalidate_sidecar_dir_cache({d / "f1.xmp", d / "g1.xmp", d / "f2.xmp", d / "g2.xmp", d / "n.xmp"});
  EXPECT_EQ(resolve_xmp_sidecar(d / "g1.jpg"), d / "g1.xmp");
  EXPECT_FALSE(resolve_xmp_sidecar(d / "f1.jpg"));
  EXPECT_EQ(resolve_xmp_sidecar(d / "n.jpg"), d / "n.xmp");
  EXPECT_EQ(sidecar_directory_reads(), reads);
  // 65 touched paths drop it.
  std::vector<fs::path> many;
  // None of x0.xmp to x64.xmp exists. The number of paths alone makes the cache give up, and the
  // next lookup pays one read.
  for (int i = 0; i < 65; ++i) many.push_back(d / ("x" + std::to_string(i) + ".xmp"));
  invalidate_sidecar_dir_cache(many);
  resolve_xmp_sidecar(d / "f3.jpg");
  EXPECT_EQ(sidecar_directory_reads(), reads + 1);
  // Another token rebuilds.
  ScopedScanToken other(8);
  resolve_xmp_sidecar(d / "f3.jpg");
  EXPECT_EQ(sidecar_directory_reads(), reads + 2);
}

TEST(Sidecars, SharedBatchIndex) {
  testkit::TempDir d;
  write_file(d / "IMG_1.HEIC", "h");
  write_file(d / "IMG_1.AAE", "a");
  write_file(d / "IMG_1.xmp", "s");
  write_file(d / "IMG_2.CR2", "r");
  write_file(d / "IMG_2.JPG", "j");
  auto shared = std::make_shared<SharedBatchIndex>();
  // Remembers the thread's slot so that the last check can prove the scoped state put it back.
  auto before = xmp_tls_slot();
  {
    ScopedXmpThreadState scoped(shared);
    EXPECT_EQ(resolve_xmp_sidecar(d / "IMG_1.HEIC"), d / "IMG_1.xmp");
    // The IMG_1 lookup has already indexed this folder into the shared index, so the failed IMG_2
    // lookup must be answered from memory too.
    auto reads = sidecar_directory_reads();
    EXPECT_FALSE(resolve_xmp_sidecar(d / "IMG_2.JPG"));
    EXPECT_EQ(sidecar_directory_reads(), reads);
    // The test now looks into the shared index itself, so it holds the mutex. Being declared after
    // the scoped state, the lock is released first when the block ends.
    std::lock_guard lock(shared->mutex);
    auto dir = cached_sidecar_dir_index(*shared, d.path());
    ASSERT_TRUE(dir);
    EXPECT_EQ((*dir)->others_by_stem.at("IMG_1"), 1u);  // the Apple sidecar does not count
    EXPECT_EQ((*dir)->others_by_stem.at("IMG_2"), 2u);
  }
  EXPECT_EQ(xmp_tls_slot(), before);
}

TEST(Sidecars, ReadingLimitsAndEncodings) {
  testkit::TempDir d;
  const std::string head = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>";
  // The closing tag is 12 bytes and the newline one, which gives the 13. The spaces fill the rest,
  // so the file is exactly 16 MiB, the largest size accepted; one more space in b.xmp tips it
  // over.
  std::string exact = head + std::string(16 * 1024 * 1024 - head.size() - 13, ' ') + "</x:xmpmeta>\n";
  ASSERT_EQ(exact.size(), 16u * 1024 * 1024);
  write_file(d / "a.xmp", exact);
  EXPECT_TRUE(read_xmp_sidecar_text(d / "a.xmp"));
  write_file(d / "b.xmp", exact + " ");
  EXPECT_EQ(read_xmp_sidecar_text(d / "b.xmp").error(), "XMP exceeds 16 MiB size limit");
  // A little-endian UTF-16 byte order mark followed by four two-byte units. The length of 10 is
  // explicit because the text holds NUL bytes. The reader returns UTF-8 without the mark.
  write_file(d / "c.xmp", std::string("\xFF\xFE<\0a\0/\0>\0", 10));
  EXPECT_EQ(read_xmp_sidecar_text(d / "c.xmp"), "<a/>");
  // 0xC3 opens a two-byte UTF-8 sequence, but '(' is no continuation byte, so the text is refused
  // rather than repaired.
  write_file(d / "d.xmp", "\xC3(");
  EXPECT_EQ(read_xmp_sidecar_text(d / "d.xmp").error(), "Invalid or oversized XMP text encoding");
  EXPECT_EQ(read_xmp_sidecar_text(d / "none.xmp").error(), "No such file or directory (os error 2)");
}

TEST(Sidecars, ListingAndCompanions) {
  testkit::TempDir d;
  for (const char* n : {"IMG_1.JPG", "IMG_1.NEF", "IMG_1.xmp", "IMG_1.JPG.xmp", "IMG_1.aae", "img_1.JPG.AAE", "clip.MOV"})
    write_file(d / n, "x");
  auto listing = index_sidecar_directory(d.path());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->identity);
  // Both name forms are returned, the full-name one first, the same preference the lookup applies.
  EXPECT_EQ(sidecars_for_stem(*listing, d / "IMG_1.JPG"), (std::vector<fs::path>{d / "IMG_1.JPG.xmp", d / "IMG_1.xmp"}));
  EXPECT_EQ(listing->files_by_key.count("IMG_1"), 2u);
  EXPECT_EQ(listing->files_by_key.count("IMG_1.aae"), 0u);
  // A folder that does not exist gives an empty listing, not an error; the unchecked -> relies on
  // that.
  EXPECT_TRUE(index_sidecar_directory(d / "missing")->xmp_by_stem.empty());
  DirIndexCache cache;
  // Companion matching ignores case in the stem, so img_1.JPG.AAE belongs to IMG_1.JPG, where an
  // XMP sidecar spelled that way would not.
  EXPECT_EQ(find_sidecar_companions(cache, d / "IMG_1.JPG"), (std::vector<fs::path>{d / "IMG_1.aae", d / "img_1.JPG.AAE"}));
  // New.AAE is not on disk. Its name is added, in lower case, to the folder that the call above
  // already cached; a folder not yet cached gets no entry.
  find_import_sidecars(cache, {d / "New.AAE", d / "elsewhere/x.aae"});
  EXPECT_EQ(cache.at(d.path()).count("new.aae"), 1u);
  EXPECT_EQ(cache.count(d / "elsewhere"), 0u);
  // The folder must exist, since resolving sub/.. to a canonical path goes through it.
  fs::create_directories(d / "sub");
  EXPECT_EQ(path_key(d / "sub/../IMG_1.JPG"), (fs::canonical(d.path()) / "IMG_1.JPG").string());
  EXPECT_EQ(path_key(d / "nowhere/IMG_1.JPG"), (d / "nowhere/IMG_1.JPG").string());  // no canonical form: as given
}

TEST(Sidecars, PathFilters) {
  PathPairs pairs = {{"IMG_1.JPG", "A.JPG"}, {"IMG_1.JPG.xmp", "A.JPG.xmp"}, {"clip.MOV", "B.MOV"}, {"noext", "x"}};
  // The sidecar's own pair and the pair without an extension are dropped; the others keep their
  // order.
  EXPECT_EQ(iter_sidecar_moves(pairs), (PathPairs{{"IMG_1.JPG", "A.JPG"}, {"clip.MOV", "B.MOV"}}));
  // A rename that only changes case still counts as a change.
  EXPECT_EQ(find_changed_name({{"a/x.jpg", "a/x.jpg"}, {"a/x.jpg", "a/X.jpg"}}), (PathPairs{{"a/x.jpg", "a/X.jpg"}}));
  testkit::TempDir d;
  write_file(d / "a.jpg", "x");
  fs::create_directories(d / "sub");
  write_file(d / "sub/b.jpg", "x");
  fs::create_directories(d / ".hidden");
  write_file(d / ".hidden/c.jpg", "x");
  auto files = iter_collect_results(d.path());
  // Directory iteration has no fixed order, so the result is sorted before comparing. Subfolders
  // are entered, but .hidden is skipped with its content.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{d / "a.jpg", d / "sub/b.jpg"}));
}

}  // namespace
}  // namespace vyx::sidecars

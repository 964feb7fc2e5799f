/*
 * Builds small folder trees on disk and compares the counter's totals with exact expected arrays.
 * One test covers the type mask, excluded folder names, hidden entries and links; the other covers
 * the pixel-size filter and an entry that cannot be read. The second test swaps in process-wide
 * hooks and must clear them before it ends.
 */
#include "metadata/files/count_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "t_utils/small_images.hpp"
#include "testkit.hpp"

namespace vyx::metadata {
namespace {
namespace fs = std::filesystem;

// Only the name and the size matter to the counts, so the content is filler.
void file(const fs::path& p, std::size_t size) { testkit::write_file(p, std::string(size, 'x')); }

TEST(CountFolder, FiltersAndCounts) {
  testkit::TempDir d;
  file(d / "a.jpg", 100);
  file(d / "a.xmp", 7);
  file(d / "notes.txt", 10);
  file(d / "b.CR2", 1000);
  file(d / "clip.mp4", 5000);
  file(d / "skip/x.jpg", 1);          // excluded first-level folder
  file(d / "sub/skip/y.jpg", 3);      // the same name deeper down counts
  file(d / ".hidden/z.jpg", 1);
  file(d / "sub/.dot.jpg", 1);
  fs::create_symlink(d / "a.jpg", d / "link.jpg");
  fs::create_directory_symlink(d / "sub", d / "linkdir");
  struct Case { CountFilters filters; FolderCounts want; };
  // Reading the first row: folders are the root, sub and sub/skip; images are 100 + 1000 + 3 =
  // 1103 bytes; the video is 5000. The total adds notes.txt: 1103 + 5000 + 10 = 6113. The sidecar,
  // hidden entries and links add nothing.
  std::vector<Case> cases = {
      {{7, {"skip"}, 0}, {3, 3, 1103, 1, 5000, 5, 6113}},
      {{2, {"skip"}, 0}, {3, 0, 0, 1, 5000, 2, 5010}},  // videos only: images and RAW not even files
      {{7, {}, 0}, {4, 4, 1104, 1, 5000, 6, 6114}},
  };
  for (const auto& c : cases) EXPECT_EQ(count_folder_files(d.path(), c.filters), c.want);
  // Must run before the folder is created on the next line.
  EXPECT_EQ(count_folder_blocking((d / "empty").string(), {}).error(), "Folder is unavailable");
  fs::create_directory(d / "empty");
  EXPECT_EQ(*count_folder_blocking((d / "empty").string(), {}), (FolderCounts{1, 0, 0, 0, 0, 0, 0}));
}

TEST(CountFolder, SmallImageFilterAndUnreadableEntries) {
  testkit::TempDir d;
  file(d / "small.jpg", 10);
  file(d / "tall.jpg", 20);
  file(d / "locked/inside.jpg", 5);
  // Replaces real image decoding, as the files hold only filler: small.jpg is 300x200, the others
  // 300x400.
  utils::install_dimension_readers({[](const fs::path& p) -> std::optional<utils::PixelSize> {
                                      if (p.filename() == "small.jpg") return utils::PixelSize{300, 200};
                                      return utils::PixelSize{300, 400};
                                    }, {}});
  EXPECT_EQ(count_folder_files(d.path(), {7, {}, 320})[1], 2u);  // small.jpg hidden
  EXPECT_EQ(count_folder_files(d.path(), {7, {}, 300})[1], 3u);  // not a filter threshold
  set_count_walk_fault_for_tests([&](const fs::path& p) { return p == d / "locked"; });
  // The faulted folder drops out with its contents, leaving the root and 10 + 20 = 30 bytes.
  EXPECT_EQ(count_folder_files(d.path(), {7, {}, 0}), (FolderCounts{1, 2, 30, 0, 0, 2, 30}));
  // The hook refers to this test's local folder, so it must not outlive the test.
  set_count_walk_fault_for_tests({});
  utils::install_dimension_readers({});
}

}  // namespace
}  // namespace vyx::metadata

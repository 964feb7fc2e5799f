/*
 * Checks how a file is sorted by the extension of its name alone: no file is opened, and the paths
 * need not exist. Letter case is ignored in these decisions, and a name without a usable extension
 * has no kind. The extension tables behind them are held to fixed sizes, so adding or removing an
 * entry means changing the count here as well.
 */
#include <gtest/gtest.h>

#include "t_utils/file_kinds.hpp"

namespace vyx::utils {
namespace {

TEST(FileKinds, TablesHaveTheirSizes) {
  EXPECT_EQ(common_image_extensions().size(), 14u);
  EXPECT_EQ(further_image_extensions().size(), 14u);
  EXPECT_EQ(affinity_extensions().size(), 4u);
  EXPECT_EQ(video_extensions().size(), 19u);
  EXPECT_EQ(raw_extensions().size(), 25u);
}

TEST(FileKinds, KindByExtension) {
  struct Case {
    const char* path;
    // The rows show 1 for images, 2 for videos and 3 for raw photos; an empty value means that the
    // extension is missing, unknown or not valid UTF-8.
    std::optional<std::int32_t> kind;
  } cases[] = {
      {"IMG_0001.JPG", 1}, {"a.Jpeg", 1}, {"x.HEIC", 1}, {"/photos/2024/pano.tif", 1},
      {"scan.jp2", 1}, {"poster.afphoto", 1}, {"clip.M2TS", 2}, {"movie.mov", 2},
      {"shot.CR3", 3}, {"raw.dng", 3}, {"a.b.nef", 3},
      {"notes.txt", std::nullopt}, {"README", std::nullopt}, {".jpg", std::nullopt},
      {"dir/clip.mp4/", 2}, {"..", std::nullopt}, {"trailing.", std::nullopt}, {"", std::nullopt},
      {"bad.\xff\xfe", std::nullopt}, {"jpg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_type_from_extension(c.path), c.kind) << c.path;
}

TEST(FileKinds, ExtensionHelpers) {
  // Only the part after the last dot counts, and its letter case is kept; lowercase_extension is
  // the one that folds it, also beyond ASCII as with É.
  EXPECT_EQ(extension_string("a/b.tar.GZ"), "GZ");
  EXPECT_EQ(extension_string(".bashrc"), std::nullopt);
  EXPECT_EQ(extension_string("a/b"), std::nullopt);
  EXPECT_EQ(extension_string("x.\xc3"), std::nullopt);  // not valid UTF-8
  EXPECT_EQ(lowercase_extension("Photo.ÉCLAIR"), "éclair");
  EXPECT_EQ(lowercase_extension("none"), "");
  EXPECT_TRUE(is_sidecar_extension("a.XMP"));
  EXPECT_TRUE(is_sidecar_extension("IMG_1.aae"));
  // A bare "xmp" is a file name without a dot, not an extension.
  EXPECT_FALSE(is_sidecar_extension("xmp"));
  for (const char* p : {"a.heic", "a.HEIF", "a.hif", "a.JPG", "a.jpeg", "a.MOV"})
    EXPECT_TRUE(is_live_photo_component_ext(p)) << p;
  EXPECT_FALSE(is_live_photo_component_ext("a.mp4"));
  EXPECT_TRUE(same_extension_ignore_case("a.JPG", "b.jpg"));
  EXPECT_FALSE(same_extension_ignore_case("a.jpg", "b.jpeg"));
  EXPECT_FALSE(same_extension_ignore_case("README", "LICENSE"));  // no extension on either
  EXPECT_TRUE(is_in_list("JfIf", common_image_extensions()));
  EXPECT_FALSE(is_in_list("jpgx", common_image_extensions()));
}

TEST(FileKinds, PathInList) {
  // Spaces around the value and around each entry between the bars are ignored, as is letter case.
  EXPECT_TRUE(path_in_list("Canon|Nikon", "  nikon "));
  EXPECT_TRUE(path_in_list(" Canon | Nikon ", "CANON"));
  EXPECT_TRUE(path_in_list("Sony", " sony"));
  EXPECT_TRUE(path_in_list("a|b", "A|B"));  // the whole list text
  EXPECT_FALSE(path_in_list("Canon|Nikon", "Sony"));
  // An entry must match as a whole, so the beginning of "Canon" is not enough.
  EXPECT_FALSE(path_in_list("Canon|Nikon", "Can"));
}

}  // namespace
}  // namespace vyx::utils

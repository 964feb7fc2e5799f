/*
 * Tests the path helpers: picking free destination and staging names, turning paths into display
 * text and compare keys, filtering folder walks, and comparing files by identity or content. Tests
 * that need real entries build them in their own temporary folder; the others pass plain strings
 * and touch no files. Names are case-exact here, and links count as entries even when their target
 * is gone.
 */
#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

#include "platform/cloud.hpp"
#include "t_utils/paths.hpp"
#include "testkit.hpp"

namespace vyx::utils {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::write_file;

// A number in parentheses goes before the last extension and counts up until the name is free.
// With photo.jpg and photo(1).jpg taken the answer is photo(2).jpg; a name without an extension
// gets the number at its end.
TEST(Paths, UniqueDestinationSkipsEveryTakenName) {
  TempDir dir;
  EXPECT_EQ(unique_destination_path(dir / "free.jpg"), dir / "free.jpg");
  write_file(dir / "photo.jpg", "");
  write_file(dir / "photo(1).jpg", "");
  EXPECT_EQ(unique_destination_path(dir / "photo.jpg"), dir / "photo(2).jpg");
  write_file(dir / "archive", "");
  EXPECT_EQ(unique_destination_path(dir / "archive"), dir / "archive(1)");
  write_file(dir / "a.tar.gz", "");
  // Only the last extension is split off, so the number lands between .tar and .gz.
  EXPECT_EQ(unique_destination_path(dir / "a.tar.gz"), dir / "a.tar(1).gz");
  // Case-exact: PHOTO.jpg is another name on Linux.
  EXPECT_EQ(unique_destination_path(dir / "PHOTO.jpg"), dir / "PHOTO.jpg");
  // A dangling link is taken: writing through it would land somewhere else.
  ASSERT_EQ(::symlink("/nonexistent/target", (dir / "link.jpg").c_str()), 0);
  EXPECT_EQ(unique_destination_path(dir / "link.jpg"), dir / "link(1).jpg");
}

TEST(Paths, ResolveTransferDestination) {
  TempDir dir;
  write_file(dir / "x.jpg", "");
  // The flag decides what happens when the name is taken: false looks for a free name, true keeps
  // x.jpg so that the existing file can be replaced.
  EXPECT_EQ(resolve_transfer_destination("/src/x.jpg", dir.path(), false).value(), dir / "x(1).jpg");
  EXPECT_EQ(resolve_transfer_destination("/src/x.jpg", dir.path(), true).value(), dir / "x.jpg");
  EXPECT_EQ(resolve_transfer_destination("/src/y.jpg", dir.path(), false).value(), dir / "y.jpg");
  // A trailing slash still yields the folder's own name, not an empty one.
  EXPECT_EQ(resolve_transfer_destination("/src/album/", dir.path(), false).value(), dir / "album");
  // A source ending in .. and the root have no name to carry over, so both are errors instead of
  // resolving to the target folder itself.
  EXPECT_EQ(resolve_transfer_destination("/src/..", dir.path(), false).error(), "Invalid source path: /src/..");
  EXPECT_EQ(resolve_transfer_destination("/", dir.path(), false).error(), "Invalid source path: /");
}

TEST(Paths, StagingNamesAreHiddenSiblingsWithAFreshUuid) {
  // The shape of a random UUID: the third group starts with the version digit 4, the fourth with
  // 8, 9, a or b.
  const std::regex form(R"(\.vyx-move-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  fs::path a = staging_path_for("/photos/album/a.jpg", "move");
  fs::path b = staging_path_for("/photos/album/a.jpg", "move");
  // Staging in the same folder keeps a later rename on one file system.
  EXPECT_EQ(a.parent_path(), "/photos/album");
  EXPECT_TRUE(std::regex_match(a.filename().string(), form)) << a;
  EXPECT_NE(a, b);
  // A bare file name has no parent, so the staging name stays relative as well.
  EXPECT_TRUE(staging_path_for("a.jpg", "copy").parent_path().empty());
}

TEST(Paths, NamesAndDisplayNames) {
  EXPECT_EQ(file_name_string("/a/b/c.jpg"), "c.jpg");
  EXPECT_EQ(file_name_string("/"), "");
  EXPECT_EQ(file_name_string("/a/b/"), "b");
  EXPECT_EQ(file_name_string("/a/.."), "");
  // A byte that is not valid UTF-8 becomes U+FFFD, which is EF BF BD in UTF-8, so the result is
  // valid text but no longer names the file on disk.
  EXPECT_EQ(file_name_string("/a/bad\xff.jpg"), "bad\xEF\xBF\xBD.jpg");
  EXPECT_EQ(join_path_to_string("/a", "b.jpg"), "/a/b.jpg");
  // Lowercasing goes beyond ASCII: Ä becomes ä.
  EXPECT_EQ(to_lowercase_string("/Fotos/ÄPFEL.JPG"), "/fotos/äpfel.jpg");
  // Outer spaces are trimmed and the suffix is matched without regard to case.
  EXPECT_EQ(app_display_name_from_path("  Photoshop.EXE "), "Photoshop");
  // One known suffix comes off, not several: tool.app.exe keeps its .app.
  EXPECT_EQ(app_display_name_from_path("tool.app.exe"), "tool.app");
  EXPECT_EQ(app_display_name_from_path("GIMP.AppImage"), "GIMP");
  EXPECT_EQ(app_display_name_from_path("org.gnome.Loupe.desktop"), "org.gnome.Loupe");
  EXPECT_EQ(app_display_name_from_path("darktable"), "darktable");
}

TEST(Paths, CompareKeyIsCaseExactWithSlashesNormalised) {
  // Doubled and trailing slashes are dropped, while the root keeps its single slash.
  EXPECT_EQ(path_compare_key("/Photos//2024/"), "/Photos/2024");
  EXPECT_EQ(path_compare_key("/"), "/");
  EXPECT_NE(path_compare_key("/Photos"), path_compare_key("/photos"));
  EXPECT_EQ(path_compare_key("/a\\b"), "/a\\b");  // a backslash is a name character here
}

TEST(Paths, CanonicalEqualityFollowsLinksAndFallsBack) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  EXPECT_TRUE(paths_equal_canonical(dir / "alias", dir / "real"));
  // The two spellings differ as text and match once .. is resolved.
  EXPECT_TRUE(paths_equal_canonical(dir / "real/../real", dir / "real"));
  EXPECT_FALSE(paths_equal_canonical(dir / "missing", dir / "real"));
  // Paths that do not exist cannot be resolved, so the comparison falls back to the paths as
  // given, still case-exact.
  EXPECT_TRUE(paths_equal_canonical("/no/such/x", "/no/such/x"));
  EXPECT_FALSE(paths_equal_canonical("/no/such/x", "/no/such/X"));
}

TEST(Paths, FolderWalkSkipsDotEntriesButKeepsItsRoot) {
  TempDir dir;
  fs::path root = dir / ".album";  // a root whose own name starts with a dot
  fs::create_directories(root / ".git/objects");
  fs::create_directories(root / "day1");
  write_file(root / "day1/a.jpg", "");
  write_file(root / "day1/._a.jpg", "");
  write_file(root / ".hidden.jpg", "");
  // The root passes in spite of its dot; otherwise a walk of .album would show nothing.
  EXPECT_TRUE(is_visible_walk_entry(root, root));
  std::vector<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!is_visible_walk_entry(it->path(), root)) {
      // Skipping the entry alone would still let the iterator descend into .git and visit objects,
      // so the recursion has to be switched off too.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    seen.push_back(fs::relative(it->path(), root).string());
  }
  // Directory iteration has no fixed order, so the list is sorted before it is compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"day1", "day1/a.jpg"}));
  EXPECT_TRUE(is_hidden_entry("/x/.git"));
  EXPECT_FALSE(is_hidden_entry("/x/git"));
  EXPECT_FALSE(is_dot_name(".\xff"));  // not valid text
}

TEST(Paths, IdentityAndExistence) {
  TempDir dir;
  write_file(dir / "a.jpg", "x");
  auto id = file_identity(dir / "a.jpg");
  ASSERT_TRUE(id.has_value());
  fs::rename(dir / "a.jpg", dir / "b.jpg");
  // Identity belongs to the file and not to its name, so it survives the rename while the old path
  // has none.
  EXPECT_EQ(file_identity(dir / "b.jpg"), id);
  EXPECT_FALSE(file_identity(dir / "a.jpg").has_value());
  EXPECT_TRUE(query_file_identity(dir.path()).has_value());  // folders have one too
  ASSERT_EQ(::symlink("gone", (dir / "dangling").c_str()), 0);
  // The entry itself is tested, not its target, so a link to nowhere exists.
  EXPECT_TRUE(path_entry_exists(dir / "dangling"));
  EXPECT_FALSE(path_entry_exists(dir / "none"));
}

TEST(Paths, SameContentComparesBytesAndHonoursCancel) {
  TempDir dir;
  std::string big(200'000, 'q');
  write_file(dir / "a", big);
  write_file(dir / "b", big);
  std::string other = big;
  // Same size, with one different byte at offset 150,000 of 200,000, so neither the sizes nor the
  // first part of the files can settle it.
  other[150'000] = 'r';
  write_file(dir / "c", other);
  write_file(dir / "short", "q");
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(files_have_same_content(cancel, dir / "a", dir / "b").value());
  EXPECT_FALSE(files_have_same_content(cancel, dir / "a", dir / "c").value());
  EXPECT_FALSE(files_have_same_content(cancel, dir / "a", dir / "short").value());
  EXPECT_EQ(files_have_same_content(cancel, dir / "a", dir / "none").error(),
            "No such file or directory (os error 2)");
  cancel = true;
  // Cancelling gives false and not an error, even for equal files. A caller must check the flag
  // before reading false as a difference.
  EXPECT_FALSE(files_have_same_content(cancel, dir / "a", dir / "b").value());
  cancel = false;
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(dir / "b");
  platform::ScopedCloudPlaceholders scope(fake);
  // The online-only file ends the comparison with an error, although both files hold equal bytes
  // on disk.
  EXPECT_EQ(files_have_same_content(cancel, dir / "a", dir / "b").error(),
            "File is online-only. Download it in your cloud storage app first: " + (dir / "b").string());
}

TEST(Paths, Miscellaneous) {
  // Keys are tried in the order given. "missing" is absent and "title" is blank, so both are
  // passed over; "TITLE" wins and its value comes back with its spaces, before "comment" is
  // reached.
  std::map<std::string, std::string> tags{{"title", "  "}, {"TITLE", " Beach "}, {"comment", "x"}};
  std::string_view keys[] = {"missing", "title", "TITLE", "comment"};
  EXPECT_EQ(first_probe_tag_value(tags, keys), " Beach ");
  std::string_view none[] = {"title", "nope"};
  EXPECT_EQ(first_probe_tag_value(tags, none), std::nullopt);
}

}  // namespace
}  // namespace vyx::utils

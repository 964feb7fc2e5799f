// Sidecar moves that never replace, and the finish of the XMP move journal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "metadata/files/sidecar_moves.hpp"
#include "testkit.hpp"

namespace vyx::sidecars {
namespace {

using testkit::read_file;
using testkit::write_file;

TEST(SidecarMoves, NeverReplace) {
  testkit::TempDir d;
  write_file(d / "a.xmp", "A");
  write_file(d / "b.xmp", "B");
  // Both calls must fail with source and target as they were; the contents are compared afterwards
  // because a failed result alone would not show that.
  EXPECT_FALSE(rename_no_replace(d / "a.xmp", d / "b.xmp"));
  EXPECT_FALSE(move_no_replace(d / "a.xmp", d / "b.xmp"));
  EXPECT_EQ(read_file(d / "a.xmp"), "A");
  EXPECT_EQ(read_file(d / "b.xmp"), "B");
  auto r = copy_to_new_file(d / "a.xmp", d / "b.xmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot create XMP '" + (d / "b.xmp").string() + "': File exists (os error 17)");
}

TEST(SidecarMoves, AcrossFileSystems) {
  testkit::TempDir d;
  fs::path other = fs::path("/dev/shm") / ("vyx-move-" + std::to_string(::getpid()));
  struct stat a {}, b {};
  // A rename is refused as cross-device only between different devices, so equal st_dev values, or
  // no /dev/shm, skip the test.
  if (::stat("/dev/shm", &b) != 0 || ::stat(d.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  fs::create_directories(other);
  write_file(d / "s.xmp", "bytes");
  ::chmod((d / "s.xmp").c_str(), 0640);
  testkit::set_mtime(d / "s.xmp", 1'400'000'000);
  auto plain = rename_no_replace(d / "s.xmp", other / "s.xmp");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Invalid cross-device link (os error 18)");
  // Where the plain rename gives errno 18, the move copies and then removes the source; mode and
  // modification time have to come along.
  ASSERT_TRUE(move_no_replace(d / "s.xmp", other / "s.xmp"));
  EXPECT_FALSE(fs::exists(d / "s.xmp"));
  EXPECT_EQ(read_file(other / "s.xmp"), "bytes");
  struct stat st {};
  ::stat((other / "s.xmp").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'400'000'000);
  // The source cannot be removed (its folder is read-only to us only when not root: use a
  // folder made read-only and skip when the process ignores it).
  fs::create_directories(d / "ro");
  write_file(d / "ro/t.xmp", "t");
  ::chmod((d / "ro").c_str(), 0555);
  if (::access((d / "ro").c_str(), W_OK) != 0) {
    // The copy can be made, but the source cannot be unlinked from a read-only folder. The move
    // must then take its copy back, so that one sidecar remains and not two.
    auto r = move_no_replace(d / "ro/t.xmp", other / "t.xmp");
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::exists(d / "ro/t.xmp"));
    EXPECT_FALSE(fs::exists(other / "t.xmp"));
  }
  ::chmod((d / "ro").c_str(), 0755);
  fs::remove_all(other);
}

// Records size and modification time as they are now, so the file must exist and the call must
// come before later changes to it.
XmpMoveEntry copied_entry(const fs::path& source) {
  XmpMoveEntry e;
  e.source = source;
  e.copied = true;
  e.remove_source = true;
  auto st = platform::stat_path(source, platform::Follow::no_links);
  e.size = st->size;
  e.modified = st->modified;
  return e;
}

TEST(SidecarMoves, FinishingTheJournal) {
  testkit::TempDir d;
  write_file(d / "IMG_1.NEF", "raw");
  write_file(d / "IMG_1.xmp", "kept: IMG_1.NEF uses it");
  write_file(d / "IMG_2.xmp", "edited later");
  write_file(d / "IMG_3.xmp", "removed");
  XmpMoveJournal j;
  j.entries = {copied_entry(d / "IMG_1.xmp"), copied_entry(d / "IMG_2.xmp"), copied_entry(d / "IMG_3.xmp")};
  // The new text is longer, so the recorded size no longer matches even if the timestamp does.
  write_file(d / "IMG_2.xmp", "edited later, longer");
  // A copy without committed set: finishing it marks it done and deletes nothing.
  XmpMoveJournal uncommitted = j;
  clean_moved_xmp(uncommitted);
  EXPECT_TRUE(uncommitted.finished);
  EXPECT_TRUE(fs::exists(d / "IMG_3.xmp"));
  j.committed = true;
  DirListingCache shared;
  // Only IMG_3 goes: IMG_1 still has a NEF using it and IMG_2 has changed since it was recorded.
  clean_moved_xmp_with(j, shared);
  EXPECT_TRUE(fs::exists(d / "IMG_1.xmp"));
  EXPECT_TRUE(fs::exists(d / "IMG_2.xmp"));
  EXPECT_FALSE(fs::exists(d / "IMG_3.xmp"));
  EXPECT_EQ(shared.at(d.path()).xmp_by_stem.count("IMG_3"), 0u);  // the listing was updated
}

}  // namespace
}  // namespace vyx::sidecars

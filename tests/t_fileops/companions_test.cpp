// Apple sidecars, companion targets, path keys and the Apple content identifiers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fmt/format.h>

#include "t_cmds/fileops/companions.hpp"
#include "t_cmds/fileops/content_identifier.hpp"
#include "testkit.hpp"

namespace vyx::fileops {
namespace {

using testkit::write_file;

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AppleSidecars, StemOrNameWithAsciiCaseIgnoredRegularFilesOnly) {
  testkit::TempDir d;
  for (const char* n : {"IMG_1.HEIC", "IMG_1.aae", "IMG_1.HEIC.AAE", "img_1.AAE", "IMG_10.aae", "IMG_1.xmp", "IMG_1aae"})
    write_file(d / n, n);
  fs::create_directories(d / "IMG_1.Aae");                       // a folder is no sidecar
  write_file(d / "elsewhere.txt", "edits");
  fs::create_symlink(d / "elsewhere.txt", d / "iMg_1.heic.aae");  // a link to a file is followed
  fs::create_symlink(d / "missing", d / "IMG_1.AAe");             // a dangling one is not
  EXPECT_EQ(names(apple_sidecar_paths(d / "IMG_1.HEIC")),
            (std::vector<std::string>{"IMG_1.HEIC.AAE", "IMG_1.aae", "iMg_1.heic.aae", "img_1.AAE"}));
  EXPECT_TRUE(apple_sidecar_paths(d / "nowhere/IMG_1.HEIC").empty());
  EXPECT_TRUE(apple_sidecar_paths("IMG_1.HEIC").empty()) << "no folder";
  EXPECT_EQ(ascii_path_key("/Photos/IMG_1.HEIC"), "/Photos/IMG_1.HEIC") << "case-exact names";
  EXPECT_NE(ascii_path_key("/Photos/IMG_1.HEIC"), ascii_path_key("/Photos/img_1.heic"));
  EXPECT_EQ(ascii_path_key(fs::path(std::string("/a\xff.JPG"))), "/a\xEF\xBF\xBD.JPG");
}

TEST(CompanionTargets, FollowTheNewNameOrStem) {
  const fs::path old_main = "/lib/a/IMG_1.HEIC";
  const std::vector<CompanionEntry> entries = {
      {12, "/lib/a/IMG_1.MOV", false},        {std::nullopt, "/lib/a/IMG_1.aae", true},
      {std::nullopt, "/lib/a/IMG_1.HEIC.AAE", true}, {std::nullopt, "/lib/a/OTHER.aae", true},
      {13, "/lib/a/NOEXT", false},
  };
  auto r = resolve_sidecar_target(old_main, "/lib/b/Trip.HEIC", entries);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<CompanionTarget>{{12, "/lib/a/IMG_1.MOV", "/lib/b/Trip.MOV"},
                                              {std::nullopt, "/lib/a/IMG_1.aae", "/lib/b/Trip.aae"},
                                              {std::nullopt, "/lib/a/IMG_1.HEIC.AAE", "/lib/b/Trip.HEIC.AAE"}}));
  // Staying in place leaves nothing to do.
  EXPECT_TRUE(resolve_sidecar_target(old_main, old_main, {entries[0], entries[1]})->empty());
  EXPECT_EQ(resolve_sidecar_target(old_main, "Trip.HEIC", entries).error(), "Invalid target path: Trip.HEIC");
  EXPECT_EQ(resolve_sidecar_target(old_main, fs::path(std::string("/lib/b/\xff.HEIC")), entries).error(),
            "Invalid target path: /lib/b/\xEF\xBF\xBD.HEIC");
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ContentIdentifiers, LongRunsGiveOnlyUuidWindowsAndAtMost64) {
  // Two MiB of letters: once every 36-letter window counted, now none does.
  EXPECT_TRUE(parse_content_identifier(bytes_of(std::string(2 << 20, 'q'))).empty());
  // A thousand UUIDs in one run, the marker's own among them: 64, the marker's first.
  std::string run;
  auto uuid = [](int i) { return fmt::format("{:08X}-0000-4000-8000-{:012X}", i, i); };
  for (int i = 0; i < 1000; ++i) run += uuid(i);
  const std::string text = run + " ContentIdentifier " + uuid(777);
  auto ids = parse_content_identifier(bytes_of(text));
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids.front(), uuid(777));
  EXPECT_EQ(ids[1], uuid(0));
  // Each once, letter case ignored; dots are no identifier characters.
  auto twice = parse_content_identifier(
      bytes_of("0123456789ABCDEF0123456789ABCDEF 0123456789abcdef0123456789abcdef short "
               "12345678-1234-1234-1234-1234567890AB"));
  EXPECT_EQ(twice, (std::vector<std::string>{"0123456789ABCDEF0123456789ABCDEF", "12345678-1234-1234-1234-1234567890AB"}));
  EXPECT_FALSE(is_content_identifier(std::string(32, '.')));
}

}  // namespace
}  // namespace vyx::fileops

// read_embedded_metadata on files made by ImageMagick and exiftool, compared with what exiftool
// reads from them; the per-thread cache; and a file cut short while it is read.
#include <gtest/gtest.h>

#include "core/json.hpp"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "metadata/embedded/embedded_metadata.hpp"
#include "metadata/embedded/read_hooks.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "platform/cloud.hpp"
#include "platform/guarded_map.hpp"
#include "fixture_cache.hpp"
#include "testkit.hpp"

namespace vyx::metadata {
namespace {

namespace fs = std::filesystem;

// Writes v big-endian over four bytes that must already exist, since indexing does not grow the
// string. Callers therefore append zero bytes first and patch them afterwards.
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// A minimal ICC v2 display profile whose only tag is 'desc'.
std::string icc_profile(const std::string& description) {
  // Four type bytes and four reserved ones come first, so the text length sits at offset 8 and the
  // text at 12. The length counts the closing NUL: "Test Display Profile" has 20 characters and
  // stores 21.
  std::string desc = "desc";
  desc.append(4, '\0');
  desc.append(4, '\0');
  put32(desc, 8, static_cast<std::uint32_t>(description.size() + 1));
  desc += description;
  desc.push_back('\0');
  // These 78 zero bytes have a fixed size, so the tag takes 12 + 21 + 78 = 111 bytes for the test
  // description, and the padding loop brings it to 112.
  desc.append(4 + 4 + 2 + 1 + 67, '\0');  // empty Unicode and ScriptCode parts
  while (desc.size() % 4) desc.push_back('\0');
  std::string p(128, '\0');
  p += std::string(4, '\0');  // tag count
  put32(p, 128, 1);
  std::string entry(12, '\0');
  entry.replace(0, 4, "desc");
  // The tag data starts after the 128-byte header, the 4-byte count and this single 12-byte entry:
  // 128 + 4 + 12 = 144. A second tag entry would move this offset.
  put32(entry, 4, 144);
  put32(entry, 8, static_cast<std::uint32_t>(desc.size()));
  p += entry;
  p += desc;
  // The total size can be patched only once the entry and the tag are appended; for the test
  // description it is 144 + 112 = 256.
  put32(p, 0, static_cast<std::uint32_t>(p.size()));
  put32(p, 8, 0x02100000);
  p.replace(12, 4, "mntr");
  p.replace(16, 4, "RGB ");
  p.replace(20, 4, "XYZ ");
  p.replace(36, 4, "acsp");
  return p;
}

// Collects standard output only. The exit status is dropped, so a command that fails or cannot
// start shows up as empty or partial text for the caller to parse.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  while (f && !feof(f)) {
    std::size_t n = fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
  }
  if (f) pclose(f);
  return out;
}

class EmbeddedFixtures : public ::testing::Test {
 protected:
  // Made once per build folder; the files are read only here (a test that changes one copies it).
  static void SetUpTestSuite() {
    const std::string script = testkit::source_path("tests/fixtures/metadata/make_embedded.sh").string();
    const std::string icc = icc_profile("Test Display Profile");
    // The script text and the profile bytes are passed together, so a change to either changes
    // this argument. The callback writes the profile before it runs the script, which takes the
    // profile's path, and reports success only on exit status 0.
    dir_ = testkit::cached_fixture("embedded", testkit::read_file(script) + icc, [&](const fs::path& d) {
      testkit::write_file(d / "p.icc", icc);
      return std::system((script + " '" + d.string() + "' '" + (d / "p.icc").string() + "'").c_str()) == 0;
    });
    ASSERT_FALSE(dir_.empty()) << script << " failed";
  }

  // With -j exiftool prints an array holding one object per file, hence at(0). -G0:1 gives keys
  // such as "EXIF:IFD0:Make", and -n keeps values numeric so they can be compared without parsing
  // units.
  static nlohmann::json exiftool(const fs::path& p) {
    auto j = json::parse_value(run("exiftool -j -n -G0:1 -a '" + p.string() + "'"));
    return j.at(0);
  }
  static fs::path dir_;
};
fs::path EmbeddedFixtures::dir_;

// The order of the keys is the order of preference: the first one present wins. Numbers are turned
// into their JSON text, so 8 becomes "8", and no match gives nullopt, which equals an absent field
// in the view.
std::optional<std::string> text(const nlohmann::json& j, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (j.contains(k)) return j[k].is_string() ? j[k].get<std::string>() : j[k].dump();
  return std::nullopt;
}

// Drops order and repeats before comparing. An absent list and an empty one both become the empty
// set, so this helper cannot tell them apart.
std::set<std::string> as_set(const std::optional<std::vector<std::string>>& v) {
  return v ? std::set<std::string>(v->begin(), v->end()) : std::set<std::string>{};
}

TEST_F(EmbeddedFixtures, ViewAgreesWithExiftool) {
  for (const char* name : {"a.jpg", "a.png", "a.tif", "a.webp"}) {
    SCOPED_TRACE(name);
    fs::path p = dir_ / name;
    auto view = read_embedded_metadata(p);
    ASSERT_TRUE(view) << view.error();
    auto j = exiftool(p);
    EXPECT_EQ(view->make, text(j, {"EXIF:IFD0:Make"}));
    EXPECT_EQ(view->model, text(j, {"EXIF:IFD0:Model"}));
    EXPECT_EQ(view->lens_model, text(j, {"EXIF:ExifIFD:LensModel"}));
    EXPECT_EQ(view->date_time_original, text(j, {"EXIF:ExifIFD:DateTimeOriginal"}));
    // Both values are dereferenced below, so absence has to stop here. A failed ASSERT leaves the
    // whole test, and the remaining file types are then not compared.
    ASSERT_TRUE(view->latitude && view->longitude);
    EXPECT_NEAR(*view->latitude, j["EXIF:GPS:GPSLatitude"].get<double>(), 1e-9);
    // The EXIF longitude is unsigned and its direction is a separate tag, while the view holds a
    // signed number; west is negative.
    EXPECT_NEAR(*view->longitude, -j["EXIF:GPS:GPSLongitude"].get<double>(), 1e-9);  // reference W
    EXPECT_EQ(view->rating, j["XMP:XMP-xmp:Rating"].get<int>());
    EXPECT_EQ(view->title, text(j, {"XMP:XMP-dc:Title"}));
    // IPTC where the file has it, else EXIF.
    EXPECT_EQ(view->headline, text(j, {"XMP:XMP-photoshop:Headline", "IPTC:Headline"}));
    // The key order states the expected precedence: XMP first, then IPTC, then EXIF.
    EXPECT_EQ(view->creator, text(j, {"XMP:XMP-dc:Creator", "IPTC:By-line", "EXIF:IFD0:Artist"}));
    EXPECT_EQ(view->copyright, text(j, {"XMP:XMP-dc:Rights"}));
    EXPECT_EQ(view->software, text(j, {"XMP:XMP-xmp:CreatorTool", "EXIF:IFD0:Software"}));
    EXPECT_EQ(view->icc_profile, text(j, {"ICC_Profile:ProfileDescription"}));
    // Pins the literal as well, because the comparison above would also pass if both readers found
    // no profile.
    EXPECT_EQ(view->icc_profile, "Test Display Profile");
    auto bits = text(j, {"File:BitsPerSample", "PNG:BitDepth", "EXIF:IFD0:BitsPerSample"});
    if (bits) {
      // Formats with several channels may list one depth per channel, as in "8 8 8"; the part
      // before the first space is taken. Without a space, find returns npos and substr keeps the
      // whole text.
      std::string first = bits->substr(0, bits->find(' '));
      EXPECT_EQ(view->bit_depth, std::stoi(first));
    } else {
      EXPECT_FALSE(view->bit_depth);  // WebP: no format field carries it
    }
    // Keywords as sets: XMP subjects and paths, IPTC keywords, XP keywords.
    std::set<std::string> want = {"Travel", "Places|Europe", "xa", "xb"};
    if (j.contains("IPTC:Keywords")) want.insert({"k1", "k2"});
    EXPECT_EQ(as_set(view->keywords), want);
    EXPECT_EQ(as_set(view->hierarchical_keywords), (std::set<std::string>{"Places|Europe"}));
    auto desc = text(j, {"XMP:XMP-dc:Description", "EXIF:IFD0:ImageDescription"});
    ASSERT_TRUE(desc && view->description);
    // The view keeps at most the first 32,768 bytes of a description; substr leaves shorter texts
    // whole, so one check serves both cases.
    EXPECT_EQ(*view->description, desc->substr(0, 32'768));
  }
}

TEST_F(EmbeddedFixtures, JpegExtendedXmpIsRead) {
  auto view = read_embedded_metadata(dir_ / "a.jpg");
  ASSERT_TRUE(view);
  // The 70,000-character description lives in the extended packet.
  ASSERT_TRUE(view->comments);
  // 70,000 bytes do not fit in one JPEG segment, whose length field is 16 bits. This field is
  // expected whole, without the 32,768-byte cut applied to the description.
  EXPECT_EQ(view->comments->size(), 70'000u);
}

TEST_F(EmbeddedFixtures, OneReadPerFileVersion) {
  // The modification time is changed below, so the test works on its own copy and leaves the
  // shared fixture as it was.
  testkit::TempDir own;
  const fs::path p = own / "a.png";
  fs::copy_file(dir_ / "a.png", p);
  auto first = read_embedded_metadata(dir_ / "a.webp");  // another file in the cache
  // Taken after the WebP read, so that read is not counted. The two PNG reads that follow may add
  // only one.
  std::uint64_t before = metadata_reads();
  ASSERT_TRUE(read_embedded_metadata(p));
  ASSERT_TRUE(read_embedded_metadata(p));
  EXPECT_EQ(metadata_reads(), before + 1);
  // The bytes stay the same and only the time changes, yet a new read is expected: a cached result
  // must not outlive the file's modification time.
  testkit::set_mtime(p, 1'600'000'000);
  ASSERT_TRUE(read_embedded_metadata(p));
  EXPECT_EQ(metadata_reads(), before + 2);
}

TEST(EmbeddedRead, SpecialFiles) {
  testkit::TempDir dir;
  auto r = read_embedded_metadata(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Metadata source is not a regular file");
  testkit::write_file(dir / "empty.jpg", "");
  r = read_embedded_metadata(dir / "empty.jpg");
  ASSERT_TRUE(r);
  // An empty file is a success with a default view, unlike the directory above and the missing
  // file below, which are errors.
  EXPECT_EQ(*r, EmbeddedMetadataView{});
  r = read_embedded_metadata(dir / "missing.jpg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  // Unknown content: no records, no failure.
  testkit::write_file(dir / "x.bin", "not a picture at all");
  r = read_embedded_metadata(dir / "x.bin");
  ASSERT_TRUE(r) << r.error();
  // Videos are not read (the reader's video support is experimental): no records.
  std::string mp4 = (dir / "v.mp4").string();
  ASSERT_EQ(std::system(("ffmpeg -v quiet -f lavfi -i testsrc=size=64x48:rate=1 -t 1 -metadata title=T -y '" + mp4 +
                         "'").c_str()), 0);
  std::uint64_t reads = metadata_reads();
  r = read_embedded_metadata(mp4);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, EmbeddedMetadataView{});
  // The video still counts as one read although its title is not reported; the placeholder below
  // must leave the counter unchanged.
  EXPECT_EQ(metadata_reads(), reads + 1);
  // A placeholder is not opened.
  testkit::write_file(dir / "cloud.jpg", "\xFF\xD8 broken");
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  // Only this path is marked, and the scoped object puts the fake in place for the rest of the
  // test.
  fake->mark(dir / "cloud.jpg");
  platform::ScopedCloudPlaceholders scoped(fake);
  std::uint64_t before = metadata_reads();
  r = read_embedded_metadata(dir / "cloud.jpg");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, EmbeddedMetadataView{});
  EXPECT_EQ(metadata_reads(), before);
}

TEST(EmbeddedRead, FileCutShortWhileRead) {
  testkit::TempDir dir;
  fs::path p = dir / "big.tif";
  // A TIFF whose tags lie at the far end of an 8 MiB file.
  std::string tiff = std::string("II*\0", 4);
  std::size_t ifd = 8 * 1024 * 1024;
  tiff += std::string("\0\0\0\0", 4);
  // "II" means little-endian, so the directory offset is stored low byte first: 8 MiB is
  // 0x00800000, written as 00 00 80 00.
  for (int i = 0; i < 4; ++i) tiff[4 + i] = static_cast<char>((ifd >> (8 * i)) & 0xFF);
  // Filling up to exactly ifd bytes makes the directory, appended next, start at the offset stored
  // in the header.
  tiff.resize(ifd, 'x');
  // One entry: tag 0x010F (Make), type 2 (ASCII), count 4, with "Cam" and its NUL stored inline.
  // The zeros after it include the empty next-directory offset.
  tiff += std::string("\x01\x00\x0F\x01\x02\x00\x04\x00\x00\x00", 10) + "Cam" + std::string("\0\0\0\0\0\0", 6);
  testkit::write_file(p, tiff);
  // Cutting to 4096 bytes keeps the header, which still points to a directory 8 MiB in that no
  // longer exists.
  set_metadata_read_hook([](const fs::path& path) { ASSERT_EQ(::truncate(path.c_str(), 4096), 0); });
  auto r = read_embedded_metadata(p);
  // Cleared before the assertions, because a failed ASSERT returns at once and would leave the
  // hook set for later tests.
  set_metadata_read_hook(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File changed while its metadata was read: " + p.string());
}

TEST(GuardedMapping, TouchingATruncatedPageReadsZeros) {
  testkit::TempDir dir;
  fs::path p = dir / "f";
  testkit::write_file(p, std::string(1 << 20, 'a'));
  int fd = ::open(p.c_str(), O_RDONLY);
  auto m = platform::GuardedMapping::map(fd, 1 << 20);
  ASSERT_TRUE(m);
  ASSERT_EQ(::truncate(p.c_str(), 100), 0);
  // This page lies wholly past the new end of 100 bytes. Touching such a page in a plain mapping
  // raises SIGBUS; here the read must yield 0 instead.
  volatile char c = m->bytes()[(1 << 20) - 1];
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(m->truncated());
  // Byte 10 is still inside the remaining 100 bytes, so the file's own content must stay readable
  // after the cut.
  EXPECT_EQ(m->bytes()[10], 'a');
  ::close(fd);
}

}  // namespace
}  // namespace vyx::metadata

/*
 * Lays out JPEG-like buffers byte by byte with `still`, `put` and `ftyp`, writes them to a
 * temporary folder and compares the offset that `detect_motion_photo` reports with the place where
 * the video box was put. A case that expects no offset holds a box that must be turned down, so a
 * bare "nothing found" has a reason. Later tests count the bytes read for a plain JPEG, call the
 * attribute and box helpers on small buffers, and finish with a real clip behind a real still.
 */
#include "t_motion_photo/motion_photo.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "motion_fixture.hpp"
#include "testkit.hpp"

namespace vyx::motion {
namespace {

using Buf = std::vector<std::uint8_t>;

// The buffer has at least 12 bytes so that size, type and brand fit even when `size` is smaller.
// Exactly four bytes of `brand` are copied, which is why a short brand is padded with spaces, as
// in "qt  ".
Buf ftyp(const char* brand, std::uint32_t size = 24) {
  Buf b(std::max<std::uint32_t>(size, 12), 0);
  // The size is big-endian: 24 becomes 00 00 00 18.
  b[0] = std::uint8_t(size >> 24), b[1] = std::uint8_t(size >> 16), b[2] = std::uint8_t(size >> 8), b[3] = std::uint8_t(size);
  std::memcpy(b.data() + 4, "ftyp", 4);
  std::memcpy(b.data() + 8, brand, 4);
  return b;
}

// Overwrites bytes in place and grows the buffer with zeros when `what` reaches past its end, so a
// box can be laid over filler without moving later offsets.
void put(Buf& b, std::size_t at, const Buf& what) {
  if (what.empty()) return;  // memcpy from an empty vector's null data is undefined
  if (b.size() < at + what.size()) b.resize(at + what.size(), 0);
  std::memcpy(b.data() + at, what.data(), what.size());
}
void put(Buf& b, std::size_t at, std::string_view s) { put(b, at, Buf(s.begin(), s.end())); }

// A JPEG-like still: SOI, an XMP text, EOI at `eoi`, then filler to `size`.
Buf still(std::size_t size, std::string_view xmp, std::size_t eoi) {
  // The filler is spaces, so it can form neither an end-of-image marker nor a box by accident. The
  // marker is written after the text; `eoi` must lie beyond the text or it would cut into it.
  Buf b(size, 0x20);
  put(b, 0, Buf{0xFF, 0xD8});
  put(b, 2, xmp);
  put(b, eoi, Buf{0xFF, 0xD9});
  return b;
}

std::filesystem::path write(testkit::TempDir& d, const std::string& name, const Buf& b) {
  testkit::write_file(d / name, std::string(b.begin(), b.end()));
  return d / name;
}

TEST(MotionPhoto, DetectionTable) {
  testkit::TempDir d;
  const std::string item = R"(<Container:Item Item:Mime="video/mp4" Item:Semantic="MotionPhoto" Item:Length="500000"/>)";
  struct Case { const char* name; Buf bytes; std::optional<std::uint64_t> want; };
  std::vector<Case> cases;
  {
    // The length counts back from the end of the file: 2,000,000 - 500,000 = 1,500,000, where the
    // box is put.
    Buf b = still(2000000, item, 1000);
    put(b, 1500000, ftyp("isom"));
    cases.push_back({"Item:Length", b, 1500000});
    Buf qt = still(2000000, item, 1000);
    put(qt, 1500000, ftyp("qt  "));
    cases.push_back({"qt brand", qt, std::nullopt});
    // The box the XMP points to is still refused for its brand, and the scan goes on to the one at
    // 1,700,000.
    Buf qt2 = qt;
    put(qt2, 1700000, ftyp("mp42"));
    cases.push_back({"qt brand, full scan finds another box", qt2, 1700000});
  }
  {
    // This offset also counts from the end: 100,000 - 30,000 = 70,000.
    Buf b = still(100000, R"(<x GCamera:MicroVideoOffset = '30000'/>)", 500);
    put(b, 70000, ftyp("mp42"));
    cases.push_back({"MicroVideoOffset single quotes and spaces", b, 70000});
    Buf bad = still(100000, R"(<x GCamera:MicroVideoOffset="30a00"/>)", 500);
    // The refused brand matters here: with an accepted one the full scan could find the box and
    // hide whether "30a00" was rejected.
    put(bad, 70000, ftyp("qt  "));
    cases.push_back({"digits only", bad, std::nullopt});
  }
  {
    // The length is larger than the file: the XMP scan stops at once (no MicroVideoOffset), and
    // the box is found by the full scan instead.
    Buf b = still(100000, R"(<x Item:Semantic="MotionPhoto" Item:Length="900000"/> <y MicroVideoOffset="1"/>)", 500);
    put(b, 80000, ftyp("isom"));
    cases.push_back({"length beyond the file", b, 80000});
  }
  {
    // The marker is 16 bytes long, so the box starts at 60,016 plus a gap of 10. The answer is the
    // box itself, not the end of the marker.
    Buf b = still(100000, "", 500);
    put(b, 60000, "MotionPhoto_Data");
    put(b, 60016 + 10, ftyp("isom"));
    cases.push_back({"trailer marker", b, 60026});
  }
  {
    // Two whole markers compete and the later one wins: 60,000 + 16 + 20 = 60,036. The text at
    // 80,000 has 15 of the 16 characters and must not count.
    Buf b = still(100000, "", 500);
    put(b, 40000, "MotionPhoto_Data");
    put(b, 40016 + 10, ftyp("isom"));
    put(b, 60000, "MotionPhoto_Data");
    put(b, 60016 + 20, ftyp("isom"));
    put(b, 80000, "MotionPhoto_Dat");
    cases.push_back({"the last whole trailer marker", b, 60036});
  }
  {
    Buf b = still(100000, "", 500);
    put(b, 50000, ftyp("isom"));
    put(b, 70000, ftyp("mp41"));
    cases.push_back({"full scan: the later box", b, 70000});
    Buf no_eoi(100000, 0x20);
    put(no_eoi, 50000, ftyp("isom"));
    cases.push_back({"no end of image before the box", no_eoi, std::nullopt});
  }
  {
    Buf b = still(100000, "", 500);
    put(b, 99000, ftyp("isom"));  // 1,000 bytes of video
    cases.push_back({"video under 1,024 bytes", b, std::nullopt});
  }
  {
    // The XMP length of 500,000 exceeds this file, and the box leaves 30,000 bytes of video, so
    // the file's size, 60,000 against 65,536, is what rules it out.
    Buf b = still(60000, item, 100);
    put(b, 30000, ftyp("isom"));
    cases.push_back({"file under 64 KiB", b, std::nullopt});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto p = write(d, "f" + std::to_string(i) + ".jpg", cases[i].bytes);
    EXPECT_EQ(detect_motion_photo(p), cases[i].want) << cases[i].name;
  }
  EXPECT_FALSE(detect_motion_photo(d / "missing.jpg"));
}

TEST(MotionPhoto, AJpegEndingInEndOfImageReadsTwoBytes) {
  testkit::TempDir d;
  // The marker fills bytes 69,998 and 69,999, the last two. The XMP and the box are bait: they
  // would cost further reads if detection went past the ending.
  Buf b = still(70000, R"(<x Item:Semantic="MotionPhoto" Item:Length="1000"/>)", 69998);
  put(b, 20000, ftyp("isom"));
  auto p = write(d, "plain.jpg", b);
  // The counter is kept per thread and is reset after the file is written, so it covers the
  // detection alone.
  reset_bytes_read_on_this_thread();
  EXPECT_FALSE(detect_motion_photo(p));
  EXPECT_EQ(bytes_read_on_this_thread(), 2u);
}

TEST(MotionPhoto, AttributeAndBoxHelpers) {
  struct Attr { std::string text; std::optional<std::uint64_t> want; };
  // Twenty nines do not fit in 64 bits and give no value instead of a wrapped one. A missing
  // closing quote is accepted, a missing opening quote is not, and the first of two equal
  // attributes wins.
  for (const auto& [text, want] : std::vector<Attr>{{"Item:Length = '1234'", 1234},
                                                     {"Item:Length=\"12a4\"", std::nullopt},
                                                     {"Item:Length=\"\"", std::nullopt},
                                                     {"Item:Length=1234", std::nullopt},
                                                     {"Item:Length=\"99999999999999999999\"", std::nullopt},
                                                     {"Item:Length=\"77", 77},
                                                     {"x Item:Length=\"1\" Item:Length=\"2\"", 1}})
    EXPECT_EQ(find_xml_attr(text, "Item:Length"), want) << text;
  Buf box = ftyp("isom");
  // The position is that of the letters "ftyp", four bytes after the start of the box.
  EXPECT_TRUE(has_ftyp_at(box, 4));
  EXPECT_FALSE(has_ftyp_at(Buf(box.begin(), box.end() - 1), 4));  // the box does not fit
  EXPECT_FALSE(has_ftyp_at(ftyp("heic"), 4));
  // A box of 12 bytes carries the same brand but is refused, unlike the one of 24.
  EXPECT_FALSE(has_ftyp_at(ftyp("isom", 12), 4));
  // The second argument bounds the search: the marker takes bytes 1 and 2, so it is whole within 3
  // bytes but cut in half within 2.
  EXPECT_TRUE(find_jpeg_eoi(Buf{0, 0xFF, 0xD9}, 3));
  EXPECT_FALSE(find_jpeg_eoi(Buf{0, 0xFF, 0xD9}, 2));
}

TEST(MotionPhoto, RealClipAppendedToAJpeg) {
  testkit::TempDir d;
  auto m = testkit::make_motion_photo(d);
  // The video follows the still directly, so its offset equals the still's length. Unlike
  // `has_ftyp_at`, `read_ftyp_at` takes the start of the box.
  EXPECT_EQ(detect_motion_photo(m.path), m.still.size());
  EXPECT_TRUE(read_ftyp_at(m.path, m.still.size()));
  EXPECT_FALSE(read_ftyp_at(m.path, 0));
}

}  // namespace
}  // namespace vyx::motion

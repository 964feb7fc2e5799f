/*
 * Checks two ways of getting metadata out of EXIF: GPS fields turned into signed decimal degrees,
 * and a text tag found by scanning raw bytes. Position cases hand fields to read_exif_gps directly
 * or after parse_tiff. Scan cases first locate a header with find_tiff_header and pass its
 * position on, because text offsets inside an entry count from that header.
 */
#include "t_image/exif/exif_gps.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "t_image/exif/exif_data.hpp"
#include "t_image/exif/tiff_reader.hpp"
#include "tiff_bytes.hpp"

namespace vyx::exif {
namespace {
using R = std::pair<std::uint32_t, std::uint32_t>;

// The image number separates the primary image, 0, from the thumbnail's directory, 1; the last
// table case relies on it.
Field gps(std::uint16_t tag, Value v, std::uint32_t image = 0) { return Field{tag, Ifd::gps, image, std::move(v)}; }
Value rats(std::vector<R> v) { return Value::rationals(v); }

TEST(ExifGps, PositionTable) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
    ExifGps want;
  };
  // Without reference fields both values stay positive: 12 + 30/60 + 0/3600 = 12.5, and 45.
  std::vector<Field> base{gps(2, rats({{12, 1}, {30, 1}, {0, 1}})), gps(4, rats({{45, 1}, {0, 1}, {0, 1}}))};
  auto with = [&](std::vector<Field> extra) {
    auto v = base;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  // S or W negates whichever coordinate it belongs to, but the match is exact, so a whole word or
  // a small letter leaves the sign alone. Latitude and longitude stand or fall together: one
  // missing, not rational, short of three parts or with a zero denominator empties both. Altitude
  // is independent, so 1234/10 still gives 123.4. Fields of image 1 serve when image 0 has none.
  std::vector<Case> cases = {
      {"south", with({gps(1, Value::ascii("S"))}), {-12.5, 45.0, {}}},
      {"latitude ref W negates", with({gps(1, Value::ascii("W")), gps(3, Value::ascii("E"))}), {-12.5, 45.0, {}}},
      {"South as a word", with({gps(1, Value::ascii("South"))}), {12.5, 45.0, {}}},
      {"lowercase s", with({gps(1, Value::ascii("s"))}), {12.5, 45.0, {}}},
      {"west longitude", with({gps(3, Value::ascii("W"))}), {12.5, -45.0, {}}},
      {"zero denominator", {gps(2, rats({{12, 1}, {30, 0}, {0, 1}})), gps(4, rats({{1, 1}, {0, 1}, {0, 1}}))}, {}},
      {"longitude missing", {gps(2, rats({{12, 1}, {30, 1}, {0, 1}})), gps(6, rats({{1234, 10}}))}, {{}, {}, 123.4}},
      {"two rationals", {gps(2, rats({{12, 1}, {30, 1}})), gps(4, rats({{1, 1}, {0, 1}, {0, 1}}))}, {}},
      {"not rationals", {gps(2, Value::ascii("12")), gps(4, rats({{1, 1}, {0, 1}, {0, 1}}))}, {}},
      {"thumbnail image only", {gps(2, rats({{1, 1}, {0, 1}, {0, 1}}), 1), gps(4, rats({{2, 1}, {0, 1}, {0, 1}}), 1),
                                gps(1, Value::ascii("S"), 1)}, {-1.0, 2.0, {}}},
  };
  for (const auto& c : cases) {
    exif::ExifData d;
    d.fields = c.fields;
    EXPECT_EQ(read_exif_gps(&d), c.want) << c.name;
  }
  // Null data gives an empty position, and an infinite part gives no value. Leading spaces in the
  // reference are ignored, so 1 + 30/60 with "  W" becomes -1.5.
  EXPECT_EQ(read_exif_gps(nullptr), ExifGps{});
  EXPECT_FALSE(dms_to_decimal(std::vector<double>{1, 2, INFINITY}, std::nullopt));
  EXPECT_EQ(dms_to_decimal(std::vector<double>{1, 30, 0}, "  W"), -1.5);
}

TEST(ExifGps, ReadsThePrimaryImageFirstFromAParsedBlock) {
  testkit::TiffWriter w(false);
  auto ifd0 = w.dir({testkit::TiffEntry::longs(34853, {0})});
  auto g = w.dir({testkit::TiffEntry::ascii(1, "N"), testkit::TiffEntry::rationals(2, {{40, 1}, {42, 1}, {4608, 100}}),
                  testkit::TiffEntry::ascii(3, "W"), testkit::TiffEntry::rationals(4, {{74, 1}, {0, 1}, {2160, 100}})});
  w.patch32(ifd0.value_fields[0], static_cast<std::uint32_t>(g.offset));
  auto parsed = exif::parse_tiff(w.bytes());
  ASSERT_TRUE(parsed);
  auto p = read_exif_gps(&parsed->data);
  // The seconds are stored in hundredths: 40 + 42/60 + 46.08/3600 = 40.7128, and 74 + 21.6/3600 =
  // 74.006, negated for W. The tolerance absorbs floating-point rounding.
  EXPECT_NEAR(*p.latitude, 40.7128, 1e-9);
  EXPECT_NEAR(*p.longitude, -74.006, 1e-9);
}

std::vector<std::uint8_t> entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value, bool little) {
  testkit::TiffWriter w(little);
  w.dir({testkit::TiffEntry::raw_entry(tag, type, count, value)});
  return w.bytes();
}

TEST(ExifAsciiScan, Table) {
  auto bytes = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // Header at 0, the Make entry's text at offset 26 (after the directory).
  auto make = [&](bool little, std::uint32_t count, std::string text) {
    // The header takes 8 bytes and a directory with one entry 2 + 12 + 4, which makes 26. Cutting
    // the block there keeps the text exactly where the entry's value points.
    auto b = entry(271, 2, count, 26, little);
    b.resize(26);
    auto t = bytes(text);
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    return b;
  };
  auto concat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case { const char* name; std::vector<std::uint8_t> b; std::optional<std::string> want; };
  // A count of 7 covers six characters and the closing NUL. Spaces at either end are trimmed, and
  // so are NULs: the inline bytes 00 58 59 00 give "XY". Counts of 1 and 300 are refused, as is
  // text with a control character inside. A refused little-endian entry does not end the scan,
  // since the big-endian pattern is tried next.
  std::vector<Case> cases = {
      {"little-endian", make(true, 7, "Canon "), "Canon"},
      {"big-endian", make(false, 7, "  Sony"), "Sony"},
      {"inline text", entry(271, 2, 4, 0x41424300, false), "ABC"},
      {"count 1", make(true, 1, "Canon "), std::nullopt},
      {"count 300", make(true, 300, "Canon "), std::nullopt},
      {"control character", make(true, 7, "Ca\x01on "), std::nullopt},
      {"only NULs", make(true, 4, std::string("\0\0\0", 3)), std::nullopt},
      {"little count 300, big still tried", concat(make(true, 300, "x"), entry(271, 2, 4, 0x00585900, false)), "XY"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_exif_ascii_tag(c.b, find_tiff_header(c.b), 271), c.want) << c.name;
  EXPECT_FALSE(scan_exif_ascii_tag(make(true, 7, "Canon"), std::nullopt, 271));

  // A stray "II*\0" before the real header: values are read relative to the first one.
  auto real = make(true, 7, "Canon ");
  std::vector<std::uint8_t> shifted{'I', 'I', 0x2A, 0x00};
  shifted.insert(shifted.end(), real.begin(), real.end());
  EXPECT_EQ(find_tiff_header(shifted), 0u);
  // Position 26 now falls four bytes before the text. Of the seven counted bytes the last is left
  // for the terminator, so the scan sees four zero bytes and "Ca". Starting from the real header
  // at 4 restores the full name.
  EXPECT_EQ(scan_exif_ascii_tag(shifted, 0, 271), "Ca");  // offset 26 counted from the stray header
  EXPECT_EQ(scan_exif_ascii_tag(shifted, 4, 271), "Canon");
}

}  // namespace
}  // namespace vyx::exif

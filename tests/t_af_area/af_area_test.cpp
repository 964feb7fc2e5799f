// Autofocus areas: the orientation mapping and its bounds, maker-note records turned into
// areas (Canon-style single and multi-point values, the Compact sign, Nikon's checks), the
// Nikon AFInfo2 block, two photos built here checked against exiftool, the per-version cache
// and the command's answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/json.hpp"

#include "af_fixture.hpp"
#include "platform/cloud.hpp"
#include "t_af_area/af_area.hpp"
#include "t_cmds/test_transport.hpp"
#include "testkit.hpp"

namespace vyx::af {
namespace {

namespace fs = std::filesystem;
using metadata::TagRecord;
using metadata::TagRecords;
using metadata::TagValue;

// Positions are compared within 1e-9 because they come from floating-point divisions. The focus
// flag is compared as an optional, so an unknown state does not pass for false.
void expect_area(const AfArea& got, const AfArea& want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.width, want.width, 1e-9);
  EXPECT_NEAR(got.height, want.height, 1e-9);
  EXPECT_EQ(got.focused, want.focused);
}

TEST(AfOrientation, EveryOrientationAndTheBounds) {
  // The rectangle spans 0.1 to 0.4 across and 0.2 to 0.3 down. Orientation 6 gives x = 1 - 0.2 -
  // 0.1 = 0.7 and y = 0.1 with the sides swapped to 0.1 by 0.3; orientation 8 gives x = 0.2 and y
  // = 1 - 0.1 - 0.3 = 0.6. The values 0 and 9 lie outside 1 to 8 and leave the rectangle as it
  // was.
  const std::pair<std::int64_t, AfArea> cases[] = {
      {1, {0.1, 0.2, 0.3, 0.1, true}}, {2, {0.6, 0.2, 0.3, 0.1, true}}, {3, {0.6, 0.7, 0.3, 0.1, true}},
      {4, {0.1, 0.7, 0.3, 0.1, true}}, {5, {0.2, 0.1, 0.1, 0.3, true}}, {6, {0.7, 0.1, 0.1, 0.3, true}},
      {7, {0.7, 0.6, 0.1, 0.3, true}}, {8, {0.2, 0.6, 0.1, 0.3, true}}, {9, {0.1, 0.2, 0.3, 0.1, true}},
      {0, {0.1, 0.2, 0.3, 0.1, true}},
  };
  for (const auto& [orientation, want] : cases) {
    SCOPED_TRACE(orientation);
    auto a = orient_normalized_rect(0.1, 0.2, 0.3, 0.1, true, orientation);
    ASSERT_TRUE(a);
    expect_area(*a, want);
  }
  // The far edges may overshoot the image slightly, which absorbs rounding in the camera's
  // numbers: 0.5 + 0.5005 = 1.0005 passes here, while 1.002 is refused below.
  EXPECT_TRUE(orient_normalized_rect(0.5, 0.0, 0.5005, 0.2, std::nullopt, 1));
  EXPECT_TRUE(orient_normalized_rect(0.0, 0.5, 0.2, 0.5005, std::nullopt, 1));
  EXPECT_FALSE(orient_normalized_rect(0.5, 0.0, 0.502, 0.2, std::nullopt, 1));
  // The near edge gets no such slack at -0.01, and a rectangle without width is refused too.
  EXPECT_FALSE(orient_normalized_rect(-0.01, 0.0, 0.2, 0.2, std::nullopt, 1));
  EXPECT_FALSE(orient_normalized_rect(0.1, 0.1, 0.0, 0.2, std::nullopt, 1));
  // NaN makes every ordered comparison false, so plain range checks could let it through; it has
  // to be refused like infinity.
  EXPECT_FALSE(orient_normalized_rect(NAN, 0.1, 0.2, 0.2, std::nullopt, 1));
  EXPECT_FALSE(orient_normalized_rect(0.1, 0.1, INFINITY, 0.2, std::nullopt, 1));
}

TagRecord ifd0(std::string name, std::string value) {
  // The same text goes into the typed value and the trailing string, so a record reads alike
  // through either.
  return TagRecord{std::move(name), "EXIF", "IFD0", "Main", TagValue::make_text(value), value};
}
TagRecord maker(std::string name, std::string value, std::string group = "Canon") {
  // The first group is what marks a record as a maker-note value; the second one varies with the
  // vendor's block, which is why only that one is a parameter.
  return TagRecord{std::move(name), "MakerNotes", std::move(group), "Main", TagValue::make_text(value), value};
}

// Nine points on a 3x3 grid, 100x80 each, on a 6000x4000 AF image.
TagRecords nine_canon_points(std::string in_focus, std::string selected) {
  // Tests replace records by index, [2] for the AF image width and [4] for the width list, so new
  // records belong at the end. Point i sits in column i % 3 and row i / 3: point 5 is at (500, 0).
  return {ifd0("Make", "Canon"),
          ifd0("Model", "Canon EOS 80D"),
          maker("AFImageWidth", "6000"),
          maker("AFImageHeight", "4000"),
          maker("AFAreaWidths", "100 100 100 100 100 100 100 100 100"),
          maker("AFAreaHeights", "80 80 80 80 80 80 80 80 80"),
          maker("AFAreaXPositions", "-500 0 500 -500 0 500 -500 0 500"),
          maker("AFAreaYPositions", "400 400 400 0 0 0 -400 -400 -400"),
          maker("AFPointsInFocus", std::move(in_focus)),
          maker("AFPointsSelected", std::move(selected))};
}

MakerNoteSource no_maker_note(int* asked) {
  // The counter is captured as a pointer, so it must outlive the returned source. Each request is
  // counted and answered with no note, which lets a test tell "never asked" from "asked in vain".
  return [asked]() -> std::optional<NikonMakerNote> {
    ++*asked;
    return std::nullopt;
  };
}

TEST(AfRecords, CanonStylePoints) {
  int asked = 0;
  auto areas = af_areas_from_records(nine_canon_points("3,5", "0,1,2,3,4,5,6,7,8"), no_maker_note(&asked));
  ASSERT_EQ(areas.size(), 9u);
  int focused = 0;
  // Comparing an optional with true is false for an empty one, so only points known to be in focus
  // are counted.
  for (const auto& a : areas) focused += a.focused == true;
  EXPECT_EQ(focused, 2);
  EXPECT_EQ(areas[3].focused, true);
  // A point that is selected but not in focus has an unknown state, not a false one.
  EXPECT_EQ(areas[0].focused, std::nullopt);
  // Point 0: centre (-500, +400) from the image centre, upwards positive: the upper left.
  expect_area(areas[0], {(-500 - 50) / 6000.0 + 0.5, (-400 - 40) / 4000.0 + 0.5, 100 / 6000.0, 80 / 4000.0, {}});
  // Canon areas come from the records alone. The calls below rely on that when they pass nullptr
  // as the source.
  EXPECT_EQ(asked, 0);

  // Only points in focus or selected are drawn; "(none)" selects nothing.
  EXPECT_EQ(af_areas_from_records(nine_canon_points("4", "(none)"), nullptr).size(), 1u);
  EXPECT_TRUE(af_areas_from_records(nine_canon_points("None", "None"), nullptr).empty());
  // A piece that is not a number spoils the whole index list.
  EXPECT_TRUE(af_areas_from_records(nine_canon_points("4, x", ""), nullptr).empty());

  // On Canon compacts a positive offset lies below the centre.
  TagRecords compact = nine_canon_points("0", "");
  // The camera type is a record of its own, appended last so that the indexes of the others stay
  // as they are.
  compact.push_back(maker("CameraType", "Compact"));
  auto below = af_areas_from_records(compact, nullptr);
  ASSERT_EQ(below.size(), 1u);
  // The sign of the offset is all that differs: (400 - 40) / 4000 + 0.5 = 0.59, where the EOS
  // formula gives (-400 - 40) / 4000 + 0.5 = 0.39.
  EXPECT_NEAR(below[0].y, (400 - 40) / 4000.0 + 0.5, 1e-12);

  // A shorter width list falls back to the single width; without either the point is skipped.
  TagRecords single_width = nine_canon_points("8", "");
  // Point 8 needs the ninth width, and a list of one does not reach it. Its lone entry is not
  // spread over the other points.
  single_width[4] = maker("AFAreaWidths", "100");
  EXPECT_TRUE(af_areas_from_records(single_width, nullptr).empty());
  single_width.push_back(maker("AFAreaWidth", "300"));
  auto wide = af_areas_from_records(single_width, nullptr);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_NEAR(wide[0].width, 300 / 6000.0, 1e-12);

  // Values of other groups are not maker-note values.
  TagRecords elsewhere = nine_canon_points("3", "");
  // The AF image width keeps its name and value but loses its maker-note group, and without that
  // width no point can be normalized.
  elsewhere[2].group0 = "XMP";
  EXPECT_TRUE(af_areas_from_records(elsewhere, nullptr).empty());
}

TEST(AfRecords, SingleAreaAndImageSize) {
  // The name is shown by SCOPED_TRACE when a case fails, since all cases share the same
  // assertions.
  struct Case {
    const char* name;
    TagRecords records;
    std::vector<AfArea> want;
  };
  // The area is centred at (500, 250) on a 1000x500 AF image: x = (500 - 50) / 1000 = 0.45, y =
  // (250 - 25) / 500 = 0.45, and both sides are 0.1. The Canon image size is twice as large so
  // that a result shows which of the two sizes was used. The variants below replace records by
  // index, so the order here matters.
  auto single = [](std::string model, std::string result) {
    return TagRecords{ifd0("Make", "Canon"), ifd0("Model", std::move(model)), ifd0("Orientation", "1"),
                      maker("AFImageWidth", "1000"), maker("AFImageHeight", "500"),
                      maker("CanonImageWidth", "2000"), maker("CanonImageHeight", "1000"),
                      maker("AFCoordinatesAvailable", "Yes"), maker("FocusResult", std::move(result)),
                      maker("AFAreaXPosition", "500"), maker("AFAreaYPosition", "250"), maker("AFAreaWidth", "100"),
                      maker("AFAreaHeight", "50")};
  };
  TagRecords turned = single("Canon EOS 80D", "Focus");
  // The area is centred with equal normalized sides, so orientation 8 maps it onto itself: y = 1 -
  // 0.45 - 0.1 = 0.45.
  turned[2] = ifd0("Orientation", "8");
  TagRecords odd_orientation = single("Canon EOS 80D", "Focus");
  odd_orientation[2] = ifd0("Orientation", "12");
  TagRecords no_size = single("Canon EOS 80D", "Focus");
  // A zero width would be a divisor, so it has to count as no size at all.
  no_size[3] = maker("AFImageWidth", "0");
  TagRecords maybe = single("Canon EOS 80D", "In Focus");
  // The focus result is a good one here, so only the lower-case "yes" can be what empties the
  // answer.
  maybe[7] = maker("AFCoordinatesAvailable", "yes");
  // "Not in Focus" contains the words of the positive answer yet must give false, and a text that
  // says neither gives an unknown state. For the EOS 5D the divisor is the Canon image size, 450 /
  // 2000 = 0.225, and its model name matches despite the spaces and the lower case.
  const std::vector<Case> cases = {
      {"in focus", single("Canon EOS 80D", "In Focus"), {{0.45, 0.45, 0.1, 0.1, true}}},
      {"out of focus", single("Canon EOS 80D", "Not in Focus"), {{0.45, 0.45, 0.1, 0.1, false}}},
      {"focus not said", single("Canon EOS 80D", "Busy"), {{0.45, 0.45, 0.1, 0.1, std::nullopt}}},
      {"the EOS 5D's own image size", single(" canon eos 5d ", "Focus"), {{0.225, 0.225, 0.05, 0.05, true}}},
      {"orientation 8", turned, {{0.45, 0.45, 0.1, 0.1, true}}},
      {"an orientation out of range counts as 1", odd_orientation, {{0.45, 0.45, 0.1, 0.1, true}}},
      {"no AF image size", no_size, {}},
      {"coordinates must be exactly Yes", maybe, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = af_areas_from_records(c.records, nullptr);
    // The sizes must agree before the loop indexes both lists, hence an assertion that ends the
    // test.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) expect_area(got[i], c.want[i]);
  }
}

TEST(AfRecords, NikonChecksBeforeTheMakerNote) {
  // The make comes first and carries the full corporate name, so the vendor check has to accept
  // more than the bare word.
  const auto nikon = [](std::vector<TagRecord> extra) {
    TagRecords r = {ifd0("Make", "NIKON CORPORATION")};
    for (auto& e : extra) r.push_back(std::move(e));
    return r;
  };
  int asked = 0;
  // An unsupported version or missing coordinates can be seen in the records already, so the raw
  // note is not fetched for them.
  EXPECT_TRUE(af_areas_from_records(nikon({maker("AFInfo2Version", "0300", "NikonAf2")}), no_maker_note(&asked)).empty());
  EXPECT_TRUE(af_areas_from_records(nikon({maker("AFCoordinatesAvailable", "No", "NikonAf2")}), no_maker_note(&asked)).empty());
  EXPECT_EQ(asked, 0);
  // A supported version passes those checks and asks exactly once. The source has no note to give,
  // which yields no areas rather than an error.
  EXPECT_TRUE(af_areas_from_records(nikon({maker("AFInfo2Version", "0402", "NikonAf2")}), no_maker_note(&asked)).empty());
  EXPECT_EQ(asked, 1);
  // Not a Nikon: the maker note is never asked for.
  EXPECT_TRUE(af_areas_from_records({ifd0("Make", "SONY")}, no_maker_note(&asked)).empty());
  // The counter is not reset after the Nikon request, so a value still at 1 means this call added
  // nothing.
  EXPECT_EQ(asked, 1);
}

// A type-2 maker note around an AFInfo2 block.
std::vector<std::uint8_t> nikon_note(std::vector<std::uint8_t> info, bool little = true) {
  // The ten header bytes stand before an embedded TIFF structure. Offsets inside that structure
  // count from its byte-order mark, not from the start of the note.
  std::vector<std::uint8_t> n = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
  auto u16 = [&](std::uint16_t v) {
    if (little) n.insert(n.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    else n.insert(n.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  };
  // A 32-bit value is two 16-bit halves, and the order of the halves must follow the byte order
  // just as the bytes within them do.
  auto u32 = [&](std::uint32_t v) {
    if (little) { u16(std::uint16_t(v)); u16(std::uint16_t(v >> 16)); }
    else { u16(std::uint16_t(v >> 16)); u16(std::uint16_t(v)); }
  };
  // The doubled letter is TIFF's byte-order mark, and everything after it must be written in that
  // order.
  n.push_back(little ? 'I' : 'M');
  n.push_back(little ? 'I' : 'M');
  u16(42);
  // The directory follows the 8-byte TIFF header directly.
  u32(8);
  u16(1);
  u16(0x00B7);
  // Type 7 is TIFF's UNDEFINED with one byte per element, so the count below equals the block's
  // size in bytes.
  u16(7);
  u32(static_cast<std::uint32_t>(info.size()));
  // The block starts behind the header (8), the entry count (2), one entry (12) and the
  // next-directory link (4), at offset 26. Seen from the start of the note that is byte 36.
  u32(8 + 2 + 12 + 4);
  // A zero link ends the chain of directories.
  u32(0);
  n.insert(n.end(), info.begin(), info.end());
  return n;
}

std::vector<std::uint8_t> afinfo2(const char* version, std::uint8_t coords, std::uint8_t focus, bool little = true,
                                  std::size_t size = 80) {
  // The size must be at least 4, because the version text is written without a check; the later
  // fields are left out when the block is too small for them.
  std::vector<std::uint8_t> d(size, 0);
  for (int i = 0; i < 4; ++i) d[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(version[i]);
  if (size > 7) d[7] = coords;
  // Each pair is an offset and its value: AF image size 1000x500, centre (500, 250), area 100x50.
  // These are the proportions of the Canon case above, so the expected rectangle is again 0.45,
  // 0.45, 0.1, 0.1.
  const std::pair<std::size_t, std::uint16_t> values[] = {{62, 1000}, {64, 500}, {66, 500}, {68, 250}, {70, 100}, {72, 50}};
  for (auto [at, v] : values) {
    // Both bytes of a value must fit. With 74 bytes the last value still does, at 72 and 73, and
    // only the focus byte at 74 is lost.
    if (at + 1 >= size) continue;
    d[at] = static_cast<std::uint8_t>(little ? v : v >> 8);
    d[at + 1] = static_cast<std::uint8_t>(little ? v >> 8 : v);
  }
  if (size > 74) d[74] = focus;
  return d;
}

TEST(AfNikon, AfInfo2Block) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> note;
    std::int64_t orientation;
    std::vector<AfArea> want;
  };
  auto wrong_header = nikon_note(afinfo2("0400", 1, 1));
  // Byte 6 follows "Nikon" and its terminator and tells the type of the note; 1 in place of 2
  // makes it a type-1 note.
  wrong_header[6] = 1;
  auto cut_short = nikon_note(afinfo2("0400", 1, 1));
  // The block starts at byte 36, so 40 bytes keep only its version text while the directory still
  // promises 80.
  cut_short.resize(40);
  // The refused versions lie on both sides of the accepted range 0400 to 0402. A focus value other
  // than 0 or 1 drops the whole area, unlike the Canon path, where an unclear result keeps the
  // area with an unknown state.
  const std::vector<Case> cases = {
      {"0400 in focus", nikon_note(afinfo2("0400", 1, 1)), 1, {{0.45, 0.45, 0.1, 0.1, true}}},
      {"0402 out of focus, big-endian", nikon_note(afinfo2("0402", 1, 0, false), false), 1, {{0.45, 0.45, 0.1, 0.1, false}}},
      {"orientation 6", nikon_note(afinfo2("0401", 1, 1)), 6, {{0.45, 0.45, 0.1, 0.1, true}}},
      {"version 0300", nikon_note(afinfo2("0300", 1, 1)), 1, {}},
      {"version 0403", nikon_note(afinfo2("0403", 1, 1)), 1, {}},
      {"no coordinates", nikon_note(afinfo2("0400", 0, 1)), 1, {}},
      {"focus result 2", nikon_note(afinfo2("0400", 1, 2)), 1, {}},
      {"block of 74 bytes", nikon_note(afinfo2("0400", 1, 1, true, 74)), 1, {}},
      {"type-1 maker note", wrong_header, 1, {}},
      {"cut short", cut_short, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = nikon_af_areas(c.note, c.orientation);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) expect_area(got[i], c.want[i]);
  }
}

// exiftool's numbers of a file (-n), or none when exiftool is not installed.
std::optional<nlohmann::json> exiftool_numbers(const fs::path& file) {
  // The stream is owned together with pclose, so each return below also reaps the child process.
  // -n asks for plain numbers and -G0 puts the group before each key, as in
  // "MakerNotes:AFImageWidth".
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("exiftool -j -n -G0 -a '" + file.string() + "' 2>/dev/null").c_str(), "r"),
                                          pclose);
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  // popen starts a shell, so it succeeds even when exiftool is absent. The output is then empty,
  // fails to parse and is treated as "not installed".
  auto j = json::parse_value_or_discarded(out);
  if (j.is_discarded() || !j.is_array() || j.empty()) return std::nullopt;
  // exiftool answers an array with one object per file, and only one file was asked for.
  return j[0];
}

std::vector<double> numbers_of(const nlohmann::json& v) {
  std::vector<double> out;
  // A list of one value arrives as a JSON number, longer lists as one text with spaces between the
  // values.
  if (v.is_number()) return {v.get<double>()};
  std::string s = v.get<std::string>();
  for (std::size_t at = 0; at < s.size();) {
    std::size_t end = s.find(' ', at);
    if (end == std::string::npos) end = s.size();
    // Empty pieces between repeated spaces are skipped, since std::stod throws on them.
    if (end > at) out.push_back(std::stod(s.substr(at, end - at)));
    // After the last number this moves one past the end of the text, which ends the loop.
    at = end + 1;
  }
  return out;
}

TEST(AfFiles, PhotosBuiltHereAgreeWithExiftool) {
  testkit::TempDir dir;
  af_test::CanonPoints p;
  for (int i = 0; i < 9; ++i) {
    // The widths run from 100 to 108, so a mix-up of point indexes changes the result. The
    // positions form the same grid as the text records above: i = 5 gives x = (2 - 1) * 500 = 500
    // and y = (1 - 1) * 400 = 0.
    p.widths.push_back(static_cast<std::int16_t>(100 + i));
    p.heights.push_back(80);
    p.xs.push_back(static_cast<std::int16_t>((i % 3 - 1) * 500));
    p.ys.push_back(static_cast<std::int16_t>((1 - i / 3) * 400));
  }
  p.in_focus_mask = 0b101000;  // points 3 and 5
  // All nine bits are set, so every point is drawn, and the seven out of focus come back with an
  // unknown state.
  p.selected_mask = 0x1FF;
  auto canon = af_test::canon_jpeg(p, 1);
  testkit::write_file(dir / "canon.jpg", std::string(canon.begin(), canon.end()));
  af_test::NikonArea nikon_area;
  // Orientation 6 swaps the sides, so this photo also checks that the reader passes the
  // orientation of IFD0 on to the Nikon path.
  auto nikon = af_test::nikon_jpeg(nikon_area, 6);
  testkit::write_file(dir / "nikon.jpg", std::string(nikon.begin(), nikon.end()));

  auto canon_areas = read_af_areas(dir / "canon.jpg");
  ASSERT_TRUE(canon_areas) << canon_areas.error();
  ASSERT_EQ(canon_areas->size(), 9u);
  EXPECT_EQ((*canon_areas)[3].focused, true);
  EXPECT_EQ((*canon_areas)[5].focused, true);
  // Bit 4 is set in the selection mask only.
  EXPECT_EQ((*canon_areas)[4].focused, std::nullopt);
  auto nikon_areas = read_af_areas(dir / "nikon.jpg");
  ASSERT_TRUE(nikon_areas) << nikon_areas.error();
  ASSERT_EQ(nikon_areas->size(), 1u);

  auto c = exiftool_numbers(dir / "canon.jpg");
  auto n = exiftool_numbers(dir / "nikon.jpg");
  // The skip comes after the checks on our own results, so those run on machines without exiftool
  // too.
  if (!c || !n) GTEST_SKIP() << "exiftool is not installed";
  const double W = (*c)["MakerNotes:AFImageWidth"], H = (*c)["MakerNotes:AFImageHeight"];
  const auto xs = numbers_of((*c)["MakerNotes:AFAreaXPositions"]), ys = numbers_of((*c)["MakerNotes:AFAreaYPositions"]);
  const auto ws = numbers_of((*c)["MakerNotes:AFAreaWidths"]), hs = numbers_of((*c)["MakerNotes:AFAreaHeights"]);
  // With -n the points arrive as a mask rather than an index list: 0b101000 is 40.
  const int focus_mask = (*c)["MakerNotes:AFPointsInFocus"];
  ASSERT_EQ(xs.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    // exiftool's y offsets are positive upwards, so they are negated before half the height comes
    // off: point 0 gives (-400 - 40) / 4000 + 0.5 = 0.39.
    expect_area((*canon_areas)[i], {(xs[i] - ws[i] / 2) / W + 0.5, (-ys[i] - hs[i] / 2) / H + 0.5, ws[i] / W, hs[i] / H,
                                    (focus_mask >> i) & 1 ? std::optional(true) : std::nullopt});
  }
  // Nikon: exiftool's values in the stored image, turned by orientation 6.
  EXPECT_EQ((*n)["MakerNotes:AFInfo2Version"], "0400");
  const double nw = (*n)["MakerNotes:AFImageWidth"], nh = (*n)["MakerNotes:AFImageHeight"];
  const double nx = (*n)["MakerNotes:AFAreaXPosition"], ny = (*n)["MakerNotes:AFAreaYPosition"];
  const double aw = (*n)["MakerNotes:AFAreaWidth"], ah = (*n)["MakerNotes:AFAreaHeight"];
  EXPECT_EQ((*n)["EXIF:Orientation"], 6);
  // The position is the centre of the area, so half its size is taken off to get the upper left
  // corner: x = (3024 - 200) / 6048, about 0.467.
  const double x = (nx - aw / 2) / nw, y = (ny - ah / 2) / nh;
  // Turning by orientation 6 makes the new x equal to 1 - y - height and the new y equal to the
  // old x. The sides swap along with their divisors, so the stored width of 400 / 6048 becomes the
  // height.
  expect_area((*nikon_areas)[0], {1 - y - ah / nh, x, ah / nh, aw / nw, (*n)["MakerNotes:FocusResult"] == 1});
}

// Reader and cache are reached through free functions and outlive a single test, so the cache is
// emptied on both sides of each one.
class AfCache : public ::testing::Test {
 protected:
  void SetUp() override { clear_af_cache(); }
  void TearDown() override {
    // The installed reader captures this fixture, so it has to be replaced before the fixture is
    // destroyed.
    set_af_reader_for_tests({});
    clear_af_cache();
  }
  // A reader that counts its reads and answers one area (or fails while `failing`).
  void count_reads() {
    set_af_reader_for_tests([this](const fs::path&) -> Result<std::vector<AfArea>> {
      // The count comes before the failure and the delay, so failed reads and reads still under
      // way are included.
      ++reads_;
      if (failing_) return fail("reader failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
      return std::vector<AfArea>{{0.1, 0.1, 0.2, 0.2, true}};
    });
  }
  testkit::TempDir dir_;
  // The reader may run on several threads at once, hence the atomics. The delay is a plain int and
  // must be set before any thread starts.
  std::atomic<int> reads_{0};
  std::atomic<bool> failing_{false};
  int delay_ms_ = 0;
};

TEST_F(AfCache, OneReadPerFileVersion) {
  count_reads();
  const fs::path photo = dir_ / "a.jpg";
  testkit::write_file(photo, "one");
  EXPECT_EQ(get_af_areas_blocking(photo).size(), 1u);
  // The second call must answer from the cache, which the read count below confirms.
  EXPECT_EQ(get_af_areas_blocking(photo).size(), 1u);
  EXPECT_EQ(reads_, 1);
  const auto first_key = af_cache_keys();
  // Rewritten: read again, and the old version's entry is gone.
  testkit::write_file(photo, "one, longer");
  // The new text has another length, so the two versions differ in more than their write time.
  EXPECT_EQ(get_af_areas_blocking(photo).size(), 1u);
  EXPECT_EQ(reads_, 2);
  ASSERT_EQ(af_cache_keys().size(), 1u);
  EXPECT_NE(af_cache_keys(), first_key);

  // A failure answers no areas and is not kept.
  const fs::path bad = dir_ / "b.jpg";
  testkit::write_file(bad, "bad");
  failing_ = true;
  EXPECT_TRUE(get_af_areas_blocking(bad).empty());
  EXPECT_TRUE(get_af_areas_blocking(bad).empty());
  // Two reads of the photo and two failed ones: had the failure been kept, the second request for
  // it would not have read.
  EXPECT_EQ(reads_, 4);
  EXPECT_EQ(af_cache_keys().size(), 1u);
  failing_ = false;

  // 33 files: the least recently used one leaves.
  for (int i = 0; i < 33; ++i) {
    // The photo is by now the oldest entry, because the failed file left none behind. These files
    // therefore push it out first.
    const fs::path f = dir_ / ("n" + std::to_string(i) + ".jpg");
    testkit::write_file(f, "x");
    get_af_areas_blocking(f);
  }
  EXPECT_EQ(af_cache_keys().size(), kAfCacheEntries);
  const int before = reads_;
  // The file asked for last must still be cached, while the photo below has to be read again.
  get_af_areas_blocking(dir_ / "n32.jpg");
  EXPECT_EQ(reads_, before);
  get_af_areas_blocking(photo);
  EXPECT_EQ(reads_, before + 1);
}

TEST_F(AfCache, ConcurrentRequestsShareOneRead) {
  // The slow read keeps the first request busy while the other threads arrive. One that comes too
  // late finds the cached entry instead, so the count of one read holds either way.
  delay_ms_ = 100;
  count_reads();
  const fs::path photo = dir_ / "a.jpg";
  testkit::write_file(photo, "one");
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] { answered += static_cast<int>(get_af_areas_blocking(photo).size()); });
  for (auto& t : threads) t.join();
  // Each of the six threads gets the single area, so those that waited for the shared read were
  // not given an empty list.
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(reads_, 1);
}

TEST_F(AfCache, WhatIsNeverRead) {
  count_reads();
  fs::create_directory(dir_ / "folder.jpg");
  testkit::write_file(dir_ / "target.jpg", "x");
  // The link points to an ordinary file that could be read, so the refusal comes from the link
  // itself.
  fs::create_symlink(dir_ / "target.jpg", dir_ / "link.jpg");
  testkit::write_file(dir_ / "cloud.jpg", "x");
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(dir_ / "cloud.jpg");
  // The fake stays installed only for this scope. It marks one file as a cloud placeholder, a file
  // whose contents may have to be downloaded first.
  platform::ScopedCloudPlaceholders placeholders(fake);
  for (const char* name : {"folder.jpg", "link.jpg", "cloud.jpg", "missing.jpg"})
    EXPECT_TRUE(get_af_areas_blocking(dir_ / name).empty()) << name;
  EXPECT_EQ(reads_, 0);
  // Refused paths leave no entry either, so a path that later becomes an ordinary file is not held
  // back by an old answer.
  EXPECT_TRUE(af_cache_keys().empty());
}

TEST_F(AfCache, CommandAnswersAreasAsRecords) {
  set_af_reader_for_tests([](const fs::path&) -> Result<std::vector<AfArea>> {
    // All the numbers are exact binary fractions, so their JSON text is short and can be compared
    // literally.
    return std::vector<AfArea>{{0.25, 0.5, 0.125, 0.0625, std::nullopt}, {0.5, 0.5, 0.25, 0.25, false}};
  });
  testkit::write_file(dir_ / "a.jpg", "x");
  cmds::TestTransport t;
  auto a = t.call("get_af_areas", {{"filePath", (dir_ / "a.jpg").string()}});
  ASSERT_TRUE(a.ok) << a.json;
  // An unknown focus state must appear as null and remain distinct from false; the fields keep
  // this order.
  EXPECT_EQ(a.json, R"([{"x":0.25,"y":0.5,"width":0.125,"height":0.0625,"focused":null},)"
                    R"({"x":0.5,"y":0.5,"width":0.25,"height":0.25,"focused":false}])");
  // The reader set above would answer two areas for any path, so an empty list means it was not
  // asked. A missing file is no error for the command.
  auto none = t.call("get_af_areas", {{"filePath", (dir_ / "missing.jpg").string()}});
  EXPECT_EQ(none.json, "[]");
}

}  // namespace
}  // namespace vyx::af

// The vocabulary and field readers: coordinates, altitude, rating, culling, favourite, titles,
// capture dates, and a sidecar written by exiftool read back with the values written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "metadata/xmp/fields.hpp"
#include "testkit.hpp"

namespace vyx::xmp {
namespace {

// Wraps the test's attributes and child elements in a single rdf:Description that already declares
// the prefixes used below, so a case only has to spell out its properties.
std::string packet(const std::string& attrs, const std::string& body = "") {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\" "
         "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:digiKam=\"http://www.digikam.org/ns/1.0/\" "
         "xmlns:darktable=\"http://darktable.sf.net/\" xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" "
         "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
         "xmlns:vyx=\"http://vorenta.com/vorenta/vyx/ns/1.0/\" " +
         attrs + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A parse failure is recorded with its error, and empty fields are returned, so the calling test
// carries on with its other checks.
XmpFields read(const std::string& attrs, const std::string& body = "") {
  auto f = read_xmp_fields(packet(attrs, body));
  EXPECT_TRUE(f) << (f ? "" : f.error());
  return f ? *f : XmpFields{};
}

TEST(XmpFields, Coordinates) {
  struct C { const char* text; char pos, neg; double limit; std::optional<double> want; };
  // Comma-separated parts need a hemisphere letter in upper case: 48,51.5N is 48 + 51.5/60 =
  // 48.858333, while 33,30 alone is refused. A lone signed decimal needs no letter, but a sign
  // together with parts and a letter is refused, as are 61 minutes and a fourth part. The limit
  // depends on the axis, so 91 fails as N and passes as E.
  const C cases[] = {
      {"48,51.5N", 'N', 'S', 90, 48 + 51.5 / 60}, {"33,30S", 'N', 'S', 90, -33.5},
      {"-33.5", 'N', 'S', 90, -33.5},            {"33,30", 'N', 'S', 90, std::nullopt},
      {"12,61,0N", 'N', 'S', 90, std::nullopt},  {"91N", 'N', 'S', 90, std::nullopt},
      {"91E", 'E', 'W', 180, 91.0},              {"48.5n", 'N', 'S', 90, std::nullopt},
      {" 2,20,30W ", 'E', 'W', 180, -(2 + 20.0 / 60 + 30.0 / 3600)},
      {"1,2,3,4N", 'N', 'S', 90, std::nullopt},  {"-5,1N", 'N', 'S', 90, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = read_xmp_coordinate(c.text, c.pos, c.neg, c.limit);
    // Stops here on a mismatch, because the comparison below dereferences both values.
    ASSERT_EQ(v.has_value(), c.want.has_value()) << c.text;
    if (v) {
      EXPECT_NEAR(*v, *c.want, 1e-12) << c.text;
    }
  }
}

TEST(XmpFields, PositionAndAltitude) {
  // Altitude is a fraction, 1234/10 = 123.4, and a reference of 1 means below sea level, which
  // makes it negative.
  auto f = read("exif:GPSLatitude=\"48,51.5N\" exif:GPSLongitude=\"2,17.4E\" exif:GPSAltitude=\"1234/10\" "
                "exif:GPSAltitudeRef=\"1\"");
  EXPECT_EQ(f.position, PositionState::position_with_altitude);
  EXPECT_NEAR(f.altitude, -123.4, 1e-9);
  // A zero denominator loses only the altitude; the position stays. A latitude out of range, as in
  // the next case, loses the whole position.
  f = read("exif:GPSLatitude=\"48,51.5N\" exif:GPSLongitude=\"2,17.4E\" exif:GPSAltitude=\"12/0\"");
  EXPECT_EQ(f.position, PositionState::position);
  f = read("exif:GPSLatitude=\"95N\" exif:GPSLongitude=\"2E\"");
  EXPECT_EQ(f.position, PositionState::none);
}

TEST(XmpFields, RatingCullingFavourite) {
  struct C { std::string attrs; std::optional<int> rating, culling; std::optional<bool> favorite; };
  // Culling uses 0 for unreviewed, 1 for pick and 2 for reject. The first property with a known
  // value decides: pick=0 settles it even with good=True, but pick=2 is unknown and passes the
  // choice on to good. PickLabel 2 likewise settles on 0 before the label is looked at, while the
  // label Red decides nothing and leaves it to the rating of -1.
  const std::vector<C> cases = {
      {"xmp:Rating=\"-1\"", 0, 2, std::nullopt},
      {"xmp:Rating=\"6\"", std::nullopt, std::nullopt, std::nullopt},
      {"xmp:Rating=\"\"", 0, std::nullopt, std::nullopt},
      {"xmp:Rating=\" 4 \"", 4, std::nullopt, std::nullopt},
      {"xmp:Rating=\"-1\" xmpDM:pick=\"1\"", 0, 1, std::nullopt},
      {"xmpDM:pick=\"1\" digiKam:PickLabel=\"1\"", std::nullopt, 1, std::nullopt},
      {"digiKam:PickLabel=\"3\"", std::nullopt, 1, std::nullopt},
      {"digiKam:PickLabel=\"2\" xmp:Label=\"Select\"", std::nullopt, 0, std::nullopt},
      {"xmpDM:pick=\"0\" xmpDM:good=\"True\"", std::nullopt, 0, std::nullopt},
      {"xmpDM:pick=\"2\" xmpDM:good=\"True\"", std::nullopt, 1, std::nullopt},
      {"darktable:rejected=\"1\"", std::nullopt, 2, std::nullopt},
      {"xmp:Label=\"Select\"", std::nullopt, 1, std::nullopt},
      {"xmp:Label=\"Red\"", std::nullopt, std::nullopt, std::nullopt},
      {"xmp:Label=\"Red\" xmp:Rating=\"-1\"", 0, 2, std::nullopt},
      {"vyx:Favorite=\"TRUE\"", std::nullopt, std::nullopt, true},
      {"vyx:Favorite=\"0\"", std::nullopt, std::nullopt, false},
      {"vyx:Favorite=\"yes\"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = read(c.attrs).flags;
    EXPECT_EQ(f.rating, c.rating) << c.attrs;
    EXPECT_EQ(f.culling, c.culling) << c.attrs;
    EXPECT_EQ(f.favorite, c.favorite) << c.attrs;
  }
}

TEST(XmpFields, CullingDecoder) {
  EXPECT_FALSE(parse_xmp_bool_or_number(std::nullopt, std::nullopt, std::nullopt, "Red", false).decided);
  // The last argument makes the colour label Red count as a reject. Without it, Red leaves the
  // question undecided.
  auto d = parse_xmp_bool_or_number(std::nullopt, std::nullopt, std::nullopt, "Red", true);
  EXPECT_TRUE(d.decided);
  EXPECT_EQ(d.flag, kCullingReject);
  d = parse_xmp_bool_or_number(std::nullopt, std::nullopt, std::nullopt, " rejected ", false);
  EXPECT_EQ(d.flag, kCullingReject);
  // A label is a culling property only when its value is a culling word, so a colour label is left
  // alone. PickLabel counts whatever it holds, and a familiar name in a foreign namespace does
  // not.
  EXPECT_TRUE(is_culling_property(ns::xmp, "Label", " Reject "));
  EXPECT_FALSE(is_culling_property(ns::xmp, "Label", "Red"));
  EXPECT_TRUE(is_culling_property(ns::digiKam, "PickLabel", "anything"));
  EXPECT_FALSE(is_culling_property("urn:other", "pick", "1"));
}

TEST(XmpFields, WrittenValues) {
  // Written ratings are clamped to 0 to 5, unlike reading, where 6 is dropped. No rating is
  // written as 0.
  EXPECT_EQ(xmp_rating_value(7), "5");
  EXPECT_EQ(xmp_rating_value(-3), "0");
  EXPECT_EQ(xmp_rating_value(std::nullopt), "0");
  EXPECT_EQ(xmp_pick_value(kCullingReject), "-1");
  EXPECT_FALSE(xmp_good_value(kCullingUnreviewed));
  // For an unreviewed photo an existing label of 2 may stay, as it reads back as unreviewed. A
  // label of 1 would read back as a reject, so it is reset to 0.
  EXPECT_EQ(digikam_pick_label_value(kCullingUnreviewed, "2"), "2");
  EXPECT_EQ(digikam_pick_label_value(kCullingUnreviewed, "1"), "0");
  EXPECT_EQ(digikam_pick_label_value(kCullingPick, std::nullopt), "3");
}

TEST(XmpFields, TitlesAndComments) {
  // Replacing two letters by one two-byte character leaves 40,000 bytes but 39,999 characters. The
  // cut at 32,768 characters therefore gives 32,769 bytes, which a limit counted in bytes would
  // not.
  std::string long_title(40'000, 'T');
  long_title.replace(0, 2, "\xC3\xA9");  // a two-byte character counts as one
  auto f = read("", "<dc:title><rdf:Alt><rdf:li xml:lang=\"en\">English</rdf:li>"
                    "<rdf:li xml:lang=\"x-default\">" + long_title + "</rdf:li></rdf:Alt></dc:title>"
                    "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li> </rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>"
                    "<photoshop:Caption>cap</photoshop:Caption>");
  ASSERT_TRUE(f.titles.title);
  EXPECT_EQ(f.titles.title->size(), 32'768u + 1);
  // The blank name is skipped and the others are joined by newlines. The x-default title is chosen
  // although the English one comes first.
  EXPECT_EQ(f.titles.creator, "Ann\nBob");
  EXPECT_EQ(f.flags.comments, "cap");
  auto doc = parse_xmp(packet("", "<dc:title><rdf:Alt><rdf:li xml:lang=\"en\">E</rdf:li>"
                                  "<rdf:li xml:lang=\"x-default\">D</rdf:li></rdf:Alt></dc:title>"));
  auto props = rdf_properties(*doc);
  // The text reader returns just the default language; the value reader lists every entry and tags
  // the ones that are not the default with their language.
  EXPECT_EQ(xmp_property_text(props, "title"), "D");
  EXPECT_EQ(xmp_property_value(props, "title"), "[en] E\nD");
  EXPECT_FALSE(xmp_property_text(props, "flash"));
  EXPECT_FALSE(xmp_property_text(props, "nokey"));
  // A NUL inside the text is removed and the rest is kept.
  EXPECT_EQ(limit_xmp_text(std::string("a\0b", 3)), "ab");
}

TEST(XmpFields, CaptureDateInLocalTime) {
  testkit::ScopedEnv tz("TZ", "Europe/Berlin");
  // The C library only picks up a changed TZ after this call, and dates without an offset are read
  // in that zone.
  tzset();
  // 2021-07-04 10:30 in Berlin (summer time, UTC+2).
  EXPECT_EQ(read("exif:DateTimeOriginal=\"2021-07-04T10:30\"").capture_date, 1625387400);
  // Fractions of a second are dropped. 10:30 in Berlin is 08:30 UTC, the same instant as above.
  EXPECT_EQ(read("exif:DateTimeOriginal=\"2021-07-04T10:30:00.5\"").capture_date, 1625387400);
  // Clocks jump from 02:00 to 03:00 on 2021-03-28: 02:30 does not exist.
  EXPECT_FALSE(read("exif:DateTimeOriginal=\"2021-03-28T02:30\"").capture_date);
  // With an offset, and the fallback to photoshop:DateCreated.
  EXPECT_EQ(read("exif:DateTimeOriginal=\"junk\" photoshop:DateCreated=\"2021-07-04T10:30:00Z\"").capture_date,
            1625394600);
  unsetenv("TZ");
}

// A sidecar from a real writer (exiftool) reads back with the values written, which checks our
// namespace URIs.
TEST(XmpFields, ExiftoolSidecarReadsBack) {
  testkit::TempDir dir;
  auto path = dir / "x.xmp";
  // The path is put in single quotes for the shell, so the temporary folder's name must not
  // contain one.
  std::string cmd = "exiftool -q -o '" + path.string() +
                    "' -XMP-dc:Subject=Travel -XMP-dc:Subject=travel -XMP-lr:HierarchicalSubject='Places|Europe' "
                    "-XMP-digiKam:TagsList='Places/Europe/Paris' -XMP-exif:GPSLatitude='48 51 30 N' "
                    "-XMP-exif:GPSLongitude='2 17 24 E' -XMP-exif:GPSAltitude=35 -XMP-xmp:Rating=4 "
                    "-XMP-dc:Title='A title' -XMP-photoshop:Headline=Head -XMP-dc:Creator=Ann -XMP-dc:Creator=Bob "
                    "-XMP-dc:Rights='(c) me' -XMP-dc:Description='Desc' -XMP-xmp:CreatorTool=Tool "
                    "-XMP-xmp:Label=Select -XMP-digiKam:PickLabel=1 '-XMP-exif:DateTimeOriginal=2021:07:04 10:30:00+02:00'";
  // Needs exiftool on the PATH; a failed run stops the test before the file is read.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto f = read_xmp_fields(testkit::read_file(path));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->position, PositionState::position_with_altitude);
  // The seconds were given as 51 30, and 30 seconds are half a minute, hence 51.5.
  EXPECT_NEAR(f->latitude, 48 + 51.5 / 60, 1e-9);
  EXPECT_NEAR(f->longitude, 2 + 17.4 / 60, 1e-9);
  EXPECT_NEAR(f->altitude, 35, 1e-9);
  EXPECT_EQ(f->flags.rating, 4);
  EXPECT_EQ(f->flags.culling, 2);  // the pick label decides before xmp:Label
  EXPECT_EQ(f->flags.comments, "Desc");
  // "travel" is dropped as a repeat of "Travel", and the first spelling stays. The digiKam path
  // has its slashes turned into bars.
  EXPECT_EQ(f->flags.keywords,
            (std::vector<std::string>{"Travel", "Places|Europe|Paris", "Places|Europe"}));  // exiftool writes digiKam before lr
  EXPECT_EQ(f->flags.hierarchical, (std::vector<std::string>{"Places|Europe|Paris", "Places|Europe"}));
  EXPECT_EQ(f->titles.title, "A title");
  EXPECT_EQ(f->titles.headline, "Head");
  EXPECT_EQ(f->titles.creator, "Ann\nBob");
  EXPECT_EQ(f->titles.copyright, "(c) me");
  EXPECT_EQ(f->titles.software, "Tool");
  // The date was written with +02:00, so this number does not depend on the zone of the machine
  // running the test.
  EXPECT_EQ(f->capture_date, 1625387400);
}

}  // namespace
}  // namespace vyx::xmp

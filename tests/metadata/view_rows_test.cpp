// The view and the details rows built from tag records made in the test.
#include <gtest/gtest.h>

#include "metadata/embedded/details_rows.hpp"
#include "metadata/embedded/embedded_metadata.hpp"

namespace vyx::metadata {
namespace {

// Builds one record. Without a printed text the raw text stands in, as for a tag whose display
// form equals its value. Lists keep an empty printed text, since they have no single text to copy.
TagRecord tag(std::string group0, std::string group1, std::string name, TagValue raw, std::string printed = "") {
  TagRecord r;
  r.group0 = std::move(group0);
  r.group1 = std::move(group1);
  r.name = std::move(name);
  // Must run before raw is moved into the record, or there would be no text left to copy.
  if (printed.empty() && raw.kind != TagValue::Kind::list) printed = raw.text;
  r.raw = std::move(raw);
  r.printed = std::move(printed);
  return r;
}
TagValue t(std::string s) { return TagValue::make_text(std::move(s)); }
TagValue n(std::string s) { return TagValue::make_scalar(std::move(s)); }
// Every item becomes a scalar, as with numeric lists such as degrees, minutes and seconds. Lists
// of text are built directly with make_list where a test needs them.
TagValue l(std::vector<std::string> items) {
  std::vector<TagValue> v;
  for (auto& i : items) v.push_back(TagValue::make_scalar(std::move(i)));
  return TagValue::make_list(std::move(v));
}

EmbeddedMetadataView view(const TagRecords& tags) { return file_metadata_view("", tags); }

TEST(EmbeddedView, Position) {
  auto gps = [](std::string ref) {
    // Degrees, minutes and seconds combine as 48 + 8/60 + 30/3600 = 48.1416667. The longitude is
    // already decimal and is negated because its reference is West, so whole words work as well as
    // single letters.
    return TagRecords{tag("EXIF", "GPS", "GPSLatitude", l({"48", "8", "30"})), tag("EXIF", "GPS", "GPSLatitudeRef", t(ref)),
                      tag("EXIF", "GPS", "GPSLongitude", n("2.5")), tag("EXIF", "GPS", "GPSLongitudeRef", t("West"))};
  };
  auto v = view(gps("N"));
  EXPECT_NEAR(*v.latitude, 48.141666666, 1e-8);
  EXPECT_DOUBLE_EQ(*v.longitude, -2.5);
  EXPECT_NEAR(*view(gps("S")).latitude, -48.141666666, 1e-8);
  // 95 lies beyond the 90 degrees a latitude can have, so no position is reported, although the
  // longitude is fine.
  auto far = TagRecords{tag("EXIF", "GPS", "GPSLatitude", n("95")), tag("EXIF", "GPS", "GPSLongitude", n("2"))};
  EXPECT_FALSE(view(far).latitude);
  // A longitude from another group does not pair.
  auto split = TagRecords{tag("EXIF", "GPS", "GPSLatitude", n("45")), tag("XMP", "XMP-exif", "GPSLongitude", n("2"))};
  EXPECT_FALSE(view(split).latitude);
}

TEST(EmbeddedView, RatingAndCulling) {
  // A rating of -1 means rejected: it is split into zero stars and the culling value 2.
  auto v = view({tag("XMP", "XMP-xmp", "Rating", n("-1"))});
  EXPECT_EQ(v.rating, 0);
  EXPECT_EQ(v.culling, 2);
  // The XMP rating wins over the EXIF one although it comes second in the records.
  EXPECT_EQ(view({tag("EXIF", "IFD0", "Rating", n("3")), tag("XMP", "XMP-xmp", "Rating", n("5"))}).rating, 5);
  // A zero in maker notes is treated as not rated, while the 2 below is taken, so maker notes can
  // supply a rating but cannot state "no stars".
  EXPECT_FALSE(view({tag("MakerNotes", "Canon", "Rating", n("0"))}).rating);
  EXPECT_EQ(view({tag("MakerNotes", "Canon", "Rating", n("2"))}).rating, 2);
  // A rating out of range is dropped, not clamped to 5.
  EXPECT_FALSE(view({tag("EXIF", "IFD0", "Rating", n("9"))}).rating);
}

TEST(EmbeddedView, CommentsAndTitles) {
  auto v = view({tag("EXIF", "IFD0", "ImageDescription", t("exif")), tag("IPTC", "IPTC", "Caption-Abstract", t("iptc"))});
  EXPECT_EQ(v.comments, "iptc");  // list order before group rank
  // With all three present the XMP description leads, and it fills both the comments and the
  // description.
  v = view({tag("EXIF", "IFD0", "ImageDescription", t("exif")), tag("IPTC", "IPTC", "Caption-Abstract", t("iptc")),
            tag("XMP", "XMP-dc", "Description", t("xmp"))});
  EXPECT_EQ(v.comments, "xmp");
  EXPECT_EQ(v.description, "xmp");
  // The IPTC by-line is preferred to the EXIF artist, whatever the order of the records.
  v = view({tag("EXIF", "IFD0", "Artist", t("Ann")), tag("IPTC", "IPTC", "By-line", t("Bob"))});
  EXPECT_EQ(v.creator, "Bob");
  // A maker-note ObjectName is no source for the title. The comment carries two trailing NULs,
  // which are cut off; the explicit length of 4 keeps them in the test string.
  v = view({tag("MakerNotes", "Canon", "ObjectName", t("maker")), tag("EXIF", "IFD0", "XPComment", t(std::string("xp\0\0", 4)))});
  EXPECT_FALSE(v.title);
  EXPECT_EQ(v.comments, "xp");
}

TEST(EmbeddedView, BitDepthLensAndKeywords) {
  struct C { std::vector<TagRecord> tags; std::optional<std::uint16_t> want; };
  // A list must agree with itself: 8,8,8 gives 8, but 8,16 gives nothing. Two tags that disagree
  // also cancel out instead of one winning. Zero is no depth, a leading plus sign is accepted, and
  // maker notes are ignored.
  const std::vector<C> cases = {
      {{tag("EXIF", "IFD0", "BitsPerSample", l({"8", "8", "8"}))}, 8},
      {{tag("EXIF", "IFD0", "BitsPerSample", l({"8", "16"}))}, std::nullopt},
      {{tag("File", "File", "BitsPerSample", n("0"))}, std::nullopt},
      {{tag("PNG", "PNG", "BitDepth", n("+16"))}, 16},
      {{tag("File", "File", "BitsPerSample", n("8")), tag("PNG", "PNG", "BitDepth", n("16"))}, std::nullopt},
      {{tag("MakerNotes", "Canon", "BitsPerSample", n("12"))}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(view(c.tags).bit_depth, c.want);

  auto lens = [](std::string printed, std::string raw) {
    return view({tag("Composite", "Composite", "LensID", n(raw), printed)}).lens_model;
  };
  // The printed text is used only when it names a lens. A text starting with Unknown, one that
  // merely repeats the raw number, and n/a all leave the lens unset.
  EXPECT_EQ(lens("EF 50mm f/1.8", "12"), "EF 50mm f/1.8");
  EXPECT_FALSE(lens("Unknown (12)", "12"));
  EXPECT_FALSE(lens("12", "12"));
  EXPECT_FALSE(lens("n/a", "3"));

  // The result does not follow record order: the digiKam path comes first with its slash turned
  // into a bar, then the IPTC words, then the XP list split at the semicolon. Its "a" disappears
  // because "A" is already there and duplicates are compared without case. Only the path counts as
  // hierarchical.
  auto v = view({tag("EXIF", "IFD0", "XPKeywords", t("a;b")), tag("IPTC", "IPTC", "Keywords", TagValue::make_list({t("k"), t("A")})),
                 tag("XMP", "XMP-DIGIKAM", "TagsList", TagValue::make_list({t("P/Q")}))});
  EXPECT_EQ(v.keywords, (std::vector<std::string>{"P|Q", "k", "A", "b"}));
  EXPECT_EQ(v.hierarchical_keywords, (std::vector<std::string>{"P|Q"}));
}

TEST(EmbeddedView, PacketsOverrideTags) {
  std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
      "xmlns:vyx='http://vorenta.com/vorenta/vyx/ns/1.0/' xmp:Rating='1' xmp:Label='Select' vyx:Favorite='True'>"
      "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Packet title</rdf:li></rdf:Alt></dc:title>"
      "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Packet desc</rdf:li></rdf:Alt></dc:description>"
      "<dc:subject><rdf:Bag><rdf:li>sub</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
  // A minimal JPEG: the start-of-image marker, then one APP1 segment holding the XMP packet.
  std::string jpeg = "\xFF\xD8\xFF\xE1";
  // The identifier is 28 characters plus its terminating NUL. The NUL is part of the signature, so
  // the length of 29 has to be given.
  std::string payload = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
  // The segment length is big-endian and counts its own two bytes. A payload of 1000 bytes would
  // be written as 1002, that is 0x03 0xEA.
  jpeg += static_cast<char>((payload.size() + 2) >> 8);
  jpeg += static_cast<char>((payload.size() + 2) & 0xFF);
  jpeg += payload + "\xFF\xD9";
  // The packet competes with tags here. Its title beats the IPTC one and its subject replaces the
  // Subject tag, while the rating comes from the tags.
  auto v = file_metadata_view(jpeg, {tag("EXIF", "IFD0", "Rating", n("4")), tag("IPTC", "IPTC", "ObjectName", t("iptc title")),
                                     tag("XMP", "XMP-dc", "Subject", t("ignored: packets exist"))});
  EXPECT_EQ(v.rating, 4);  // the packets' rating is not used
  EXPECT_EQ(v.title, "Packet title");
  EXPECT_EQ(v.comments, "Packet desc");
  // Culling comes from the packet's label Select, and the favourite from its vyx property; no tag
  // supplies either.
  EXPECT_EQ(v.culling, 1);
  EXPECT_EQ(v.favorite, true);
  EXPECT_EQ(v.keywords, (std::vector<std::string>{"sub"}));
}

TEST(EmbeddedView, SourceNames) {
  std::optional<std::vector<std::string>> kw = std::vector<std::string>{" Travel "}, hier = std::vector<std::string>{"A|B"};
  // Plain keywords are trimmed and compared without case, so " Travel " matches "travel".
  // Hierarchical ones must match exactly: A|B is found, a|b is not, and the source then becomes
  // system_metadata.
  EXPECT_EQ(metadata_source_name("embedded_metadata", kw, hier, "travel"), "embedded_metadata");
  EXPECT_EQ(metadata_source_name("embedded_metadata", kw, hier, "A|B"), "embedded_metadata");
  EXPECT_EQ(metadata_source_name("embedded_metadata", kw, hier, "a|b"), "system_metadata");
  // Only the embedded source is checked against the keywords; here the sidecar name comes back
  // although zzz is in neither list.
  EXPECT_EQ(metadata_source_name("xmp_sidecar", kw, hier, "zzz"), "xmp_sidecar");
}

TEST(DetailRows, FromTags) {
  // More values than a row may hold, with one too long and one blank placed near the front, where
  // their effect on the kept values can be seen.
  std::vector<std::string> seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back("v" + std::to_string(i));
  seventy[1] = std::string(40'000, 'x');
  seventy[2] = "   ";
  std::vector<TagValue> items;
  for (auto& s : seventy) items.push_back(t(s));
  auto rows = collect_tag_values({tag("EXIF", "IFD0", "Artist", t("Ann")), tag("IPTC", "IPTC", "By-line", t("Bob")),
                                  tag("XMP", "XMP-exif", "Flash", t("xmp flash")), tag("EXIF", "ExifIFD", "Flash", n("16"), "No flash"),
                                  tag("IPTC", "IPTC", "Keywords", t("k")), tag("XMP", "XMP-dc", "Rights", TagValue::make_list(items)),
                                  tag("EXIF", "IFD0", "ImageDescription", t(std::string("a\0b", 3))),
                                  tag("ICC_Profile", "ICC_Profile", "ProfileDescription", t("sRGB")),
                                  tag("EXIF", "IFD0", "Software", TagValue::make_bytes("raw"))},
                                 RowMode::details);
  EXPECT_EQ(rows.at("creator"), (DetailValue{{"Bob"}, "IPTC:By-line"}));
  // The EXIF record shows its printed text, not the raw 16.
  EXPECT_EQ(rows.at("flash"), (DetailValue{{"No flash"}, "EXIF:Flash"}));  // rule B prefers other groups
  const auto& rights = rows.at("copyright").values;
  // Of the 69 values that are not blank the first 64 are kept. The long one is cut to 32,768
  // characters, and the blank one takes no slot, which moves v3 to index 2.
  EXPECT_EQ(rights.size(), 64u);
  EXPECT_EQ(rights[1].size(), 32'768u);
  EXPECT_EQ(rights[2], "v3");
  // The only description candidate has a NUL in the middle, and such a value makes no row.
  EXPECT_FALSE(rows.contains("description"));
  EXPECT_FALSE(rows.contains("software"));  // byte data takes no part
  EXPECT_FALSE(rows.contains("iccProfile"));  // no section
  // The same ICC record does give a row in view mode, so the mode, not the tag, decides.
  auto view_rows = collect_tag_values({tag("ICC_Profile", "ICC_Profile", "ProfileDescription", t("sRGB"))}, RowMode::view);
  EXPECT_EQ(view_rows.at("iccProfile").source, "ICC_Profile:ProfileDescription");
}

TEST(DetailRows, FromXmpText) {
  std::string x =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:xmpRights='http://ns.adobe.com/xap/1.0/rights/'>"
      "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li></rdf:Alt></dc:title><dc:creator><rdf:Seq/></dc:creator>"
      "<xmpRights:WebStatement rdf:resource='http://w'/></rdf:Description></rdf:RDF></x:xmpmeta>";
  auto rows = sidecar_detail_values(x);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->at("title"), (DetailValue{{"T"}, "Sidecar XMP:title"}));
  // An empty creator list still makes a row, with no values, so "present but empty" can be told
  // from "not there".
  EXPECT_EQ(rows->at("creator"), (DetailValue{{}, "Sidecar XMP:creator"}));
  // The value is taken from the rdf:resource attribute, as the element has no text.
  EXPECT_EQ(rows->at("rightsUrl"), (DetailValue{{"http://w"}, "Sidecar XMP:WebStatement"}));
  EXPECT_EQ(sidecar_detail_values("<a>").error(), "Incomplete XML document or multiple roots");

  DetailRows merged{{"title", {{"tag"}, "EXIF:ImageDescription"}}, {"flash", {{"f"}, "EXIF:Flash"}}};
  // A packet that does not parse is passed over and the next one still merges. A packet row
  // replaces the tag row of the same key, and keys the packet lacks, like flash, stay as they
  // were.
  merge_embedded_packet_rows(merged, {"broken", x});
  EXPECT_EQ(merged.at("title"), (DetailValue{{"T"}, "Embedded XMP:title"}));
  EXPECT_EQ(merged.at("flash").source, "EXIF:Flash");
}

}  // namespace
}  // namespace vyx::metadata

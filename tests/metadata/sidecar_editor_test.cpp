// The sidecar editor on sidecars shaped like the field's: byte-for-byte goldens, the edit
// check on every fixture, each refusal, and the edge cases of the owned properties.
#include <gtest/gtest.h>

#include "metadata/xmp/fields.hpp"
#include "metadata/xmp/sidecar_editor.hpp"
#include "metadata/xmp/vocabulary.hpp"
#include "metadata/xmp/xmp_node.hpp"
#include "xmp_sidecar_fixtures.hpp"

namespace vyx::xmp {
namespace {

using test::expect_only_allowed_edits;

// The four differ in how they are written: the title goes into an rdf:Alt with an x-default item,
// the headline is plain element text and the creator is an rdf:Seq with one item per name. A
// MergeInputs title entry pairs such a property with its text.
const XmpProperty kTitle{ns::dc, "dc", "title"}, kHeadline{ns::photoshop, "photoshop", "Headline"},
    kCreator{ns::dc, "dc", "creator"}, kRights{ns::dc, "dc", "rights"};

// Baseline library values for the tests. Titles are left empty, so a test that wants one written
// has to fill in.titles itself. The parameter is only a view, so pass a string that lives until
// the merge is done.
MergeInputs inputs(std::string_view packet) {
  MergeInputs in;
  in.packet = packet;
  in.rating = 4;
  in.culling = kCullingPick;
  in.favorite = true;
  in.subjects = {"Paris"};
  in.paths = {"Places|Paris"};
  in.comments = "Nice";
  return in;
}

// The result starts with a space, so it can be glued straight after an element name or another
// attribute.
std::string ns_attr(std::string_view prefix, std::string_view uri) {
  return " xmlns:" + std::string(prefix) + "=\"" + std::string(uri) + "\"";
}

// The Description the editor appends for `inputs()` with a title handled in place.
std::string expected_description() {
  // Element and namespace order matter because callers compare bytes. The start tag declares five
  // prefixes; vyx and lr are not among them and are declared on their own elements, while dc is
  // declared again on subject and description. Valid only for a packet with no comment of its own
  // and no digiKam, ACDSee or darktable properties: those would bring further elements, or have
  // the comment written in place instead of here.
  return "<rdf:Description" + ns_attr("rdf", ns::rdf) + ns_attr("xmp", ns::xmp) + ns_attr("dc", ns::dc) +
         ns_attr("xmpDM", ns::xmpDM) + ns_attr("darktable", ns::darktable) +
         " rdf:about=\"\"><vyx:Favorite" + ns_attr("vyx", ns::vyx) +
         ">True</vyx:Favorite><xmp:Rating>4</xmp:Rating><xmpDM:pick>1</xmpDM:pick><xmpDM:good>True</xmpDM:good>"
         "<dc:subject" + ns_attr("dc", ns::dc) + "><rdf:Bag><rdf:li>Paris</rdf:li></rdf:Bag></dc:subject>"
         "<lr:hierarchicalSubject" + ns_attr("lr", ns::lr) +
         "><rdf:Bag><rdf:li>Places|Paris</rdf:li></rdf:Bag></lr:hierarchicalSubject>"
         "<dc:description" + ns_attr("dc", ns::dc) + "><rdf:Alt" + ns_attr("rdf", ns::rdf) +
         "><rdf:li xml:lang=\"x-default\">Nice</rdf:li></rdf:Alt></dc:description></rdf:Description>";
}

// Replaces the first match only. ASSERT_NE returns from this helper, not from the test that called
// it, so after a failed search the string is unchanged and the test runs on.
void replace_once(std::string& s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

TEST(SidecarEditor, NewSidecarPacketIsOneLine) {
  MergeInputs in;
  std::string packet = empty_xmp_packet();
  in.packet = packet;
  in.rating = 3;
  in.comments = "Hi";
  auto out = merge_xmp_sidecar(in);
  ASSERT_TRUE(out) << out.error();
  // Inputs left unset still produce elements: Favorite False, pick 0 and an empty dc:subject Bag.
  // xmpDM:good and lr:hierarchicalSubject do not appear, since there is neither a decision nor a
  // path to write.
  const std::string expected =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF" + ns_attr("rdf", ns::rdf) + "><rdf:Description" +
      ns_attr("rdf", ns::rdf) + ns_attr("xmp", ns::xmp) + ns_attr("dc", ns::dc) + ns_attr("xmpDM", ns::xmpDM) +
      ns_attr("darktable", ns::darktable) + " rdf:about=\"\"><vyx:Favorite" + ns_attr("vyx", ns::vyx) +
      ">False</vyx:Favorite><xmp:Rating>3</xmp:Rating><xmpDM:pick>0</xmpDM:pick><dc:subject" +
      ns_attr("dc", ns::dc) + "><rdf:Bag></rdf:Bag></dc:subject><dc:description" + ns_attr("dc", ns::dc) +
      "><rdf:Alt" + ns_attr("rdf", ns::rdf) +
      "><rdf:li xml:lang=\"x-default\">Hi</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
  EXPECT_EQ(out->text, expected);
  ASSERT_EQ(out->edits.size(), 1u);
  expect_only_allowed_edits(packet, *out);
}

TEST(SidecarEditor, ExiftoolSidecarGolden) {
  const std::string input = test::exiftool_sidecar();
  MergeInputs in = inputs(input);
  in.titles = {{kTitle, "New title"}};
  auto out = merge_xmp_sidecar(in);
  ASSERT_TRUE(out) << out.error();
  std::string expected = input;
  // Removing an owned element takes only its own bytes: the line break and indentation around it
  // stay behind, so the golden cuts exactly from start tag to end tag.
  replace_once(expected, "<dc:subject>\n   <rdf:Bag>\n    <rdf:li>Old</rdf:li>\n   </rdf:Bag>\n  </dc:subject>", "");
  // The old x-default item is cut where it stood and the new one goes in just before the end tag
  // of the Alt. The line break and three spaces that followed the old item therefore end up in
  // front of the new one, which declares rdf for itself.
  replace_once(expected, "<rdf:li xml:lang='x-default'>Old title</rdf:li>\n   </rdf:Alt>",
               "\n   <rdf:li" + ns_attr("rdf", ns::rdf) + " xml:lang=\"x-default\">New title</rdf:li></rdf:Alt>");
  replace_once(expected, "<xmp:Rating>2</xmp:Rating>", "");
  replace_once(expected, "</rdf:RDF>", expected_description() + "</rdf:RDF>");
  EXPECT_EQ(out->text, expected);
  expect_only_allowed_edits(input, *out);
  // The xpacket wrapper, the other language and the colour label are untouched.
  EXPECT_TRUE(out->text.starts_with("<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"));
  EXPECT_TRUE(out->text.ends_with("</x:xmpmeta>\n<?xpacket end='w'?>"));
}

// Every field-shaped sidecar: only allowed edits, a packet that parses, and the library's
// values read back through the program's own readers.
TEST(SidecarEditor, FieldSidecarsReadBackTheLibraryValues) {
  for (const auto& [name, text] : test::field_sidecars()) {
    SCOPED_TRACE(name);
    MergeInputs in = inputs(text);
    // The title needs escaping on the way out and decoding on the way back. The creator text is
    // split at line ends, trimmed and rid of blank lines: "Ann\r\n\n Bob \n" becomes the items Ann
    // and Bob, which the reader joins to "Ann\nBob".
    in.titles = {{kTitle, "T & <1>"}, {kHeadline, "Head"}, {kCreator, "Ann\r\n\n Bob \n"}, {kRights, "(c) me"}};
    auto out = merge_xmp_sidecar(in);
    ASSERT_TRUE(out) << out.error();
    expect_only_allowed_edits(text, *out);
    auto fields = read_xmp_fields(out->text);
    ASSERT_TRUE(fields) << fields.error();
    EXPECT_EQ(fields->flags.rating, 4);
    EXPECT_EQ(fields->flags.culling, kCullingPick);
    EXPECT_EQ(fields->flags.favorite, true);
    EXPECT_EQ(fields->flags.comments, "Nice");
    EXPECT_EQ(fields->titles.title, "T & <1>");
    EXPECT_EQ(fields->titles.headline, "Head");
    EXPECT_EQ(fields->titles.creator, "Ann\nBob");
    EXPECT_EQ(fields->titles.copyright, "(c) me");
  }
}

TEST(SidecarEditor, ForeignContentStaysByteForByte) {
  const std::string lr = test::lightroom_sidecar();
  auto out = merge_xmp_sidecar(inputs(lr));
  ASSERT_TRUE(out) << out.error();
  // Attribute-form Rating and the culling label are dropped from the start tag; the rest of it
  // stays as written.
  EXPECT_EQ(out->text.find("xmp:Rating=\"2\""), std::string::npos);
  EXPECT_EQ(out->text.find("Reject"), std::string::npos);
  EXPECT_NE(out->text.find(" crs:Exposure2012=\"+0.35\""), std::string::npos);
  EXPECT_NE(out->text.find("<rdf:li xml:lang=\"fr\">Coucher de soleil</rdf:li>"), std::string::npos);
  EXPECT_NE(out->text.find("<crs:ToneCurvePV2012>\n    <rdf:Seq>\n     <rdf:li>0, 0</rdf:li>"), std::string::npos);
  // The headline is not written this time: its attribute stays.
  EXPECT_NE(out->text.find("photoshop:Headline=\"Old headline\""), std::string::npos);

  const std::string dt = test::darktable_sidecar();
  auto d = merge_xmp_sidecar(inputs(dt));
  ASSERT_TRUE(d) << d.error();
  std::string_view history = "<darktable:history>";
  auto h = dt.find(history);
  auto he = dt.find("</darktable:history>");
  // The history block is cut from the input and must turn up unchanged. If the fixture had no such
  // block, find would give npos and substr would throw, so the check cannot pass by accident.
  EXPECT_NE(d->text.find(dt.substr(h, he - h)), std::string::npos);
  // This packet carries darktable's rejected property, so it is kept in step: a pick turns the
  // stored 1 into 0, and the old element must be gone.
  EXPECT_NE(d->text.find("<darktable:rejected>0</darktable:rejected>"), std::string::npos);
  EXPECT_EQ(d->text.find("<darktable:rejected>1</darktable:rejected>"), std::string::npos);
}

TEST(SidecarEditor, CullingAndKeywordPropertiesFollowThePacket) {
  struct Case {
    std::string_view name;
    std::int32_t culling;
    std::string packet;
    std::vector<std::string_view> present, absent;
  };
  const std::string digikam = test::digikam_sidecar();
  const std::string plain = empty_xmp_packet();
  // The digiKam label follows the culling state: 1 for reject, 3 for pick, and for an unreviewed
  // file the packet's own 2 is carried over. It moves from attribute to element form, which is why
  // the first row demands one and forbids the other. Unreviewed also writes no xmpDM:good. The
  // last row shows that digiKam, ACDSee and darktable properties are not added to a packet without
  // them.
  const std::vector<Case> cases = {
      {"digiKam pick label 2 kept for unreviewed", kCullingUnreviewed, digikam,
       {">2</digiKam:PickLabel>", "<digiKam:TagsList", "<acdsee:categories", "Places/Paris</rdf:li>"},
       {"<xmpDM:good>", "digiKam:PickLabel=\"2\""}},
      {"digiKam reject", kCullingReject, digikam, {">1</digiKam:PickLabel>", "<xmpDM:good>False</xmpDM:good>"}, {}},
      {"digiKam pick", kCullingPick, digikam, {">3</digiKam:PickLabel>", "<xmpDM:pick>1</xmpDM:pick>"}, {}},
      {"nothing optional without the packet having it", kCullingReject, plain,
       {"<xmpDM:pick>-1</xmpDM:pick>"}, {"PickLabel", "TagsList", "acdsee", "darktable:rejected>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MergeInputs in = inputs(c.packet);
    in.culling = c.culling;
    auto out = merge_xmp_sidecar(in);
    ASSERT_TRUE(out) << out.error();
    expect_only_allowed_edits(c.packet, *out);
    for (auto p : c.present) EXPECT_NE(out->text.find(p), std::string::npos) << p;
    for (auto a : c.absent) EXPECT_EQ(out->text.find(a), std::string::npos) << a;
  }
}

TEST(SidecarEditor, TagListsAndPaths) {
  const std::string digikam = test::digikam_sidecar();
  MergeInputs in = inputs(digikam);
  // One keyword contains digiKam's own level separator. As a path, A|B/C would become A/B/C there,
  // which reads as three levels instead of two; Places|Paris becomes Places/Paris without loss.
  in.subjects = {"B/C", "Paris"};
  in.paths = {"A|B/C", "Places|Paris"};
  auto out = merge_xmp_sidecar(in);
  ASSERT_TRUE(out) << out.error();
  // A|B/C cannot be written with digiKam's separator: left out of TagsList, kept as a path.
  const std::string tags = "<digiKam:TagsList" + ns_attr("digiKam", ns::digiKam) +
                           "><rdf:Seq><rdf:li>Places/Paris</rdf:li></rdf:Seq></digiKam:TagsList>";
  EXPECT_NE(out->text.find(tags), std::string::npos);
  EXPECT_NE(out->text.find("<rdf:li>A|B/C</rdf:li><rdf:li>Places|Paris</rdf:li>"), std::string::npos);
  // ACDSee's tree as escaped XML text.
  EXPECT_NE(out->text.find("<acdsee:categories" + ns_attr("acdsee", ns::acdsee) + ">&lt;Categories&gt;"),
            std::string::npos);
  auto fields = read_xmp_fields(out->text);
  ASSERT_TRUE(fields);
  ASSERT_TRUE(fields->flags.hierarchical);
  EXPECT_NE(std::find(fields->flags.hierarchical->begin(), fields->flags.hierarchical->end(), "A|B/C"),
            fields->flags.hierarchical->end());
}

TEST(SidecarEditor, LabelsAndAttributeForms) {
  const std::string rdf_open = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + std::string(ns::rdf) + "\">";
  const std::string close = "</rdf:RDF></x:xmpmeta>";
  const std::string xmp = ns_attr("xmp", ns::xmp);
  struct Case {
    std::string_view name;
    std::string body;
    std::vector<std::string> present, absent;
  };
  // Red stays, while Reject goes even with spaces around it. A Description with a separate end tag
  // is kept when nothing is left inside it. A self-closing one is dropped once only rdf:about and
  // namespace declarations remain; the second absent fragment would match if it still stood before
  // the appended Description. With a foreign attribute left it stays, and the space before the cut
  // Rating goes with the Rating.
  const std::vector<Case> cases = {
      {"colour label stays", "<rdf:Description rdf:about=\"\"" + xmp + "><xmp:Label>Red</xmp:Label></rdf:Description>",
       {"<xmp:Label>Red</xmp:Label>"}, {}},
      {"culling label removed", "<rdf:Description rdf:about=\"\"" + xmp + "><xmp:Label> Reject </xmp:Label></rdf:Description>",
       {"<rdf:Description rdf:about=\"\"" + xmp + "></rdf:Description>"}, {"Reject"}},
      {"self-closing Description emptied is removed",
       "<rdf:Description rdf:about=\"\"" + xmp + " xmp:Rating=\"2\"/>", {}, {"xmp:Rating=\"2\"", "/><rdf:Description"}},
      {"self-closing Description keeps a foreign attribute",
       "<rdf:Description rdf:about=\"\"" + xmp + " xmp:Rating=\"2\" xmp:Nickname='n'/>",
       {"<rdf:Description rdf:about=\"\"" + xmp + " xmp:Nickname='n'/>"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string packet = rdf_open + c.body + close;
    auto out = merge_xmp_sidecar(inputs(packet));
    ASSERT_TRUE(out) << out.error();
    expect_only_allowed_edits(packet, *out);
    for (const auto& p : c.present) EXPECT_NE(out->text.find(p), std::string::npos) << p;
    for (const auto& a : c.absent) EXPECT_EQ(out->text.find(a), std::string::npos) << a;
  }
}

// A kept attribute keeps its own quote character: a single-quoted value holding '"' survives
// the rebuilt start tag and the packet still parses.
TEST(SidecarEditor, KeptAttributeKeepsItsQuotes) {
  // The packet mixes both quote styles in one start tag. The Instructions value may hold double
  // quotes only because single quotes enclose it; put back in double quotes it would end after the
  // word Use and the tag would no longer parse.
  const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf='" + std::string(ns::rdf) +
                             "'><rdf:Description rdf:about=''" + ns_attr("xmp", ns::xmp) +
                             " xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'"
                             " photoshop:Instructions='Use \"Ctrl\"' xmp:Rating='2'/></rdf:RDF></x:xmpmeta>";
  auto out = merge_xmp_sidecar(inputs(packet));
  ASSERT_TRUE(out) << out.error();
  expect_only_allowed_edits(packet, *out);
  // The needle ends with the close of the tag, so it also shows that Rating, which followed, is
  // gone and that the element is still self-closing.
  EXPECT_NE(out->text.find(" photoshop:Instructions='Use \"Ctrl\"'/>"), std::string::npos) << out->text;
  auto doc = parse_xmp(out->text);
  ASSERT_TRUE(doc) << doc.error();
  auto props = rdf_properties(*doc);
  EXPECT_EQ(xmp_property_by_name(props, ns::photoshop, "Instructions"), "Use \"Ctrl\"");
}

TEST(SidecarEditor, TextPropertiesInPlace) {
  const std::string head = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + std::string(ns::rdf) +
                           "\"><rdf:Description rdf:about=\"\"" + ns_attr("dc", ns::dc) + ">";
  const std::string tail = "</rdf:Description></rdf:RDF></x:xmpmeta>";
  struct Case {
    std::string_view name;
    std::string body;
    std::string expected_body;
  };
  const std::string alt = "<rdf:Alt" + ns_attr("rdf", ns::rdf) + "><rdf:li xml:lang=\"x-default\">New</rdf:li></rdf:Alt>";
  // How much is replaced depends on what is there. A self-closing Alt is swapped for a full one
  // and the dc:title tags stay. Plain text has the whole element rewritten, so the new start tag
  // declares dc. An Alt with another language only gains an item, which then declares rdf on
  // itself.
  const std::vector<Case> cases = {
      {"self-closing Alt", "<dc:title><rdf:Alt/></dc:title>", "<dc:title>" + alt + "</dc:title>"},
      {"plain text", "<dc:title>Old</dc:title>", "<dc:title" + ns_attr("dc", ns::dc) + ">" + alt + "</dc:title>"},
      {"languages kept", "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Alt</rdf:li></rdf:Alt></dc:title>",
       "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Alt</rdf:li><rdf:li" + ns_attr("rdf", ns::rdf) +
           " xml:lang=\"x-default\">New</rdf:li></rdf:Alt></dc:title>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string packet = head + c.body + tail;
    MergeInputs in = inputs(packet);
    in.titles = {{kTitle, "New"}};
    auto out = merge_xmp_sidecar(in);
    ASSERT_TRUE(out) << out.error();
    expect_only_allowed_edits(packet, *out);
    // Anchoring at the start of the text proves the title stayed in its own Description, with
    // nothing inserted before it.
    EXPECT_TRUE(out->text.starts_with(head + c.expected_body)) << out->text;
    // The search starts right after the element just checked, so a hit would be a second title,
    // for instance in the appended Description.
    EXPECT_EQ(out->text.find("<dc:title", head.size() + c.expected_body.size()), std::string::npos);
  }
}

TEST(SidecarEditor, SecondSaveAddsOneDescription) {
  MergeInputs in = inputs("");
  std::string first_packet = empty_xmp_packet();
  in.packet = first_packet;
  auto first = merge_xmp_sidecar(in);
  ASSERT_TRUE(first);
  in.packet = first->text;
  in.rating = 1;
  auto second = merge_xmp_sidecar(in);
  ASSERT_TRUE(second) << second.error();
  expect_only_allowed_edits(first->text, *second);
  // The first Description stays with its in-place description; its owned properties are gone.
  const std::string emptied = "<rdf:Description" + ns_attr("rdf", ns::rdf) + ns_attr("xmp", ns::xmp) +
                              ns_attr("dc", ns::dc) + ns_attr("xmpDM", ns::xmpDM) +
                              ns_attr("darktable", ns::darktable) + " rdf:about=\"\"><dc:description";
  // In the needle rdf:about is followed at once by dc:description, so the match fails if an
  // element that used to stand between them is still there: Favorite, Rating, pick, good, subject
  // or hierarchicalSubject.
  EXPECT_NE(second->text.find(emptied), std::string::npos) << second->text;
  // Counts start tags only: an end tag has a slash after the bracket and does not match. Two are
  // expected, the trimmed first one and the one the second save appended.
  std::size_t count = 0;
  for (std::size_t at = second->text.find("<rdf:Description"); at != std::string::npos;
       at = second->text.find("<rdf:Description", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  auto fields = read_xmp_fields(second->text);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->flags.rating, 1);
  EXPECT_EQ(fields->flags.comments, "Nice");
}

TEST(SidecarEditor, SelfClosingRdfIsOpened) {
  const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + std::string(ns::rdf) + "\"/></x:xmpmeta>";
  auto out = merge_xmp_sidecar(inputs(packet));
  ASSERT_TRUE(out) << out.error();
  expect_only_allowed_edits(packet, *out);
  // The slash of the self-closing tag is dropped, the start tag otherwise stays as written, and
  // the Description and an explicit end tag follow it.
  EXPECT_EQ(out->text, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + std::string(ns::rdf) + "\">" +
                           expected_description() + "</rdf:RDF></x:xmpmeta>");
}

TEST(SidecarEditor, Refusals) {
  const std::string rdf = "<rdf:RDF xmlns:rdf=\"" + std::string(ns::rdf) + "\">";
  const std::string x = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
  const std::string dc = ns_attr("dc", ns::dc);
  // Besides the empty form, error may be a question mark, which accepts any message that is not
  // empty; other text must match exactly.
  struct Case {
    std::string_view name;
    std::string packet;
    std::string error;  // empty: the parser's own message
  };
  // The RDF block must be there exactly once, its subjects must be unnamed, and a property edited
  // in place must occur at most once and in a supported shape. Two dc:description elements leave
  // no single place for the comment; a title in a Bag, or two Alts under one property, leave no
  // clear x-default item to replace.
  const std::vector<Case> cases = {
      {"malformed", x + rdf + "</x:xmpmeta>", ""},
      {"read-only packet", "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>" + x + rdf +
                               "</rdf:RDF></x:xmpmeta><?xpacket end='r'?>",
       std::string(kPacketReadOnly)},
      {"malformed xpacket", "<?xpacket begin=''' ?>" + x + rdf + "</rdf:RDF></x:xmpmeta>", "?"},
      {"no RDF", x + "</x:xmpmeta>", std::string(kExpectedOneRdf)},
      {"two RDF", x + rdf + "</rdf:RDF>" + rdf + "</rdf:RDF></x:xmpmeta>", std::string(kExpectedOneRdf)},
      {"named subject", x + rdf + "<rdf:Description rdf:about=\"uuid:1\"/></rdf:RDF></x:xmpmeta>",
       std::string(kNamedSubjects)},
      {"two descriptions", x + rdf + "<rdf:Description" + dc + "><dc:description>a</dc:description></rdf:Description>" +
                               "<rdf:Description" + dc + "><dc:description>b</dc:description></rdf:Description>" +
                               "</rdf:RDF></x:xmpmeta>",
       std::string(kMultipleEditable)},
      {"title as a Bag", x + rdf + "<rdf:Description" + dc +
                             "><dc:title><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>",
       std::string(kUnsupportedStructure)},
      {"two Alts", x + rdf + "<rdf:Description" + dc +
                         "><dc:description><rdf:Alt/><rdf:Alt/></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>",
       std::string(kUnsupportedStructure)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MergeInputs in = inputs(c.packet);
    // Without a title to write, the Bag row would not ask the editor to touch dc:title at all.
    in.titles = {{kTitle, "T"}};
    auto out = merge_xmp_sidecar(in);
    ASSERT_FALSE(out);
    if (c.error.empty()) {
      auto parsed = parse_xmp(c.packet);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(out.error(), parsed.error());
    } else if (c.error != "?") {
      EXPECT_EQ(out.error(), c.error);
    } else {
      EXPECT_FALSE(out.error().empty());
    }
  }
}

TEST(SidecarEditor, TextWriters) {
  EXPECT_EQ(write_rdf_li("a<b"), "<rdf:li>a&lt;b</rdf:li>");
  // Both quote characters are escaped even in element text, where XML does not demand it.
  EXPECT_EQ(write_xmp_alt_or_seq(kHeadline, "H'\""),
            "<photoshop:Headline" + ns_attr("photoshop", ns::photoshop) + ">H&apos;&quot;</photoshop:Headline>");
  // Text made only of blanks and line ends holds no names, yet the element is still written, with
  // an empty Seq.
  EXPECT_EQ(write_xmp_alt_or_seq(kCreator, " \n\r\n"),
            "<dc:creator" + ns_attr("dc", ns::dc) + "><rdf:Seq" + ns_attr("rdf", ns::rdf) + "></rdf:Seq></dc:creator>");
  EXPECT_EQ(write_xmp_alt_or_seq(kCreator, "Ann\nBob\n\n"),
            "<dc:creator" + ns_attr("dc", ns::dc) + "><rdf:Seq" + ns_attr("rdf", ns::rdf) +
                "><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>");
}

}  // namespace
}  // namespace vyx::xmp

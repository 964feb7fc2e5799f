// The bounded XMP parser: every refusal text, each limit at its exact boundary, and the node
// queries the readers build on.
#include <gtest/gtest.h>

#include <string>

#include "metadata/xmp/xmp_node.hpp"

namespace vyx::xmp {
namespace {

// Feeds literal and generated XML to parse_xmp and compares either the exact error text or the
// node tree, then hands parsed trees to the RDF query functions. The builder functions produce
// inputs with an exact size, depth or node count, so a limit can be met and then passed by one.
// The tests share no state. A packet begun with kRdfOpen must be ended with kRdfClose.
constexpr const char* kRdfOpen =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
constexpr const char* kRdfClose = "</rdf:RDF></x:xmpmeta>";

// With last_empty the innermost level is a self-closing tag, so nested(65, true) is 64 open
// elements around one <e/>. It shows that a self-closing element counts as a level too.
std::string nested(int depth, bool last_empty) {
  std::string s;
  for (int i = 0; i < depth - (last_empty ? 1 : 0); ++i) s += "<e>";
  if (last_empty) s += "<e/>";
  for (int i = 0; i < depth - (last_empty ? 1 : 0); ++i) s += "</e>";
  return s;
}

// The root counts as well, so children(99'999) holds exactly 100,000 elements.
std::string children(int n) {
  std::string s = "<r>";
  for (int i = 0; i < n; ++i) s += "<e/>";
  return s + "</r>";
}

// The element and its attributes draw on one node budget: 1 + 99,999 is exactly 100,000, and the
// namespace declaration makes it 100,001. The numbered names keep the duplicate check from firing
// first.
std::string attributes(int n, bool extra_declaration) {
  std::string s = "<r";
  for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"\"";
  if (extra_declaration) s += " xmlns:p=\"urn:p\"";
  return s + "/>";
}

std::string sized(std::size_t total) {
  std::string s = "<a>";
  // The 7 is the length of <a> plus </a>. A total below 7 would wrap around, as the type is
  // unsigned.
  s.append(total - 7, 'x');
  return s + "</a>";
}

// The input is only about 40 KB with 9,001 elements, far below the size and node limits. But each
// element takes on the 4,004-byte default namespace, some 36 million bytes once the names are
// expanded.
std::string expensive_names() {
  std::string uri = "urn:" + std::string(4000, 'n');
  std::string s = "<r xmlns=\"" + uri + "\">";
  for (int i = 0; i < 9000; ++i) s += "<e/>";
  return s + "</r>";
}

struct Case {
  const char* label;
  std::string input;
  std::string error;  // empty: parses
};

TEST(ParseXmp, RefusalsAndLimits) {
  // 16'777'216 is 16 * 1024 * 1024. Outside the root, CDATA passes even when it is not blank,
  // while plain text is refused. No root, two roots and an element left open share one message.
  const std::vector<Case> cases = {
      {"16 MiB exactly", sized(16'777'216), ""},
      {"one byte over 16 MiB", sized(16'777'217), "XMP exceeds 16 MiB size limit"},
      {"64 levels", nested(64, false), ""},
      {"65 levels", nested(65, false), "XMP nesting depth limit exceeded"},
      {"65th level self-closing", nested(65, true), "XMP nesting depth limit exceeded"},
      {"100,000 elements", children(99'999), ""},
      {"100,001 elements", children(100'000), "XMP node limit exceeded"},
      {"root with 99,999 attributes", attributes(99'999, false), ""},
      {"and one namespace declaration more", attributes(99'999, true), "XMP node limit exceeded"},
      {"expanded names", expensive_names(), "XMP expanded text limit exceeded"},
      {"unbound prefix", "<x:xmpmeta/>", "Unbound XML prefix: x"},
      {"unbound attribute prefix", "<a q:b=\"1\"/>", "Unbound XML prefix: q"},
      {"closing tag first", "</a>", "Unexpected XML closing tag"},
      {"text before root", "a<r/>", "Text outside XML root"},
      {"text after root", "<r/>\nb", "Text outside XML root"},
      {"blank and CDATA around root", " \n<![CDATA[x]]><r/>\t<![CDATA[y]]> ", ""},
      {"doctype", "<!DOCTYPE r [<!ENTITY e \"x\">]><r/>", "DTD is not supported in XMP"},
      {"two roots", "<a/><b/>", "Incomplete XML document or multiple roots"},
      {"no element", "<?xml version=\"1.0\"?><!-- c -->", "Incomplete XML document or multiple roots"},
      {"element left open", "<a><b></b>", "Incomplete XML document or multiple roots"},
      {"comment and processing instructions", "<?xml version=\"1.0\"?><?xpacket begin=''?><r><!--c--></r>", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_xmp(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.label << ": " << (r ? "" : r.error());
    } else {
      // error() may be read only when there is no value, so this check has to stop the test.
      ASSERT_FALSE(r.has_value()) << c.label;
      EXPECT_EQ(r.error(), c.error) << c.label;
    }
  }
}

TEST(ParseXmp, ReaderErrorsCarryTheirOffset) {
  // Offsets are bytes counted from 0 and point at the culprit, not at the start of the tag: in the
  // duplicate case the second b is byte 9. Input that ends inside a start tag reports where that
  // tag began, hence 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a></b>", "Mismatched end tag: expected </a>, found </b> at byte 3"},
      {"<a>&bogus;</a>", "Unknown entity reference &bogus; at byte 3"},
      {"<a b=\"&#0;\"/>", "Invalid character reference &#0; at byte 6"},
      {"<a b=\"1\" b=\"2\"/>", "Duplicate attribute b at byte 9"},
      {"<a b='x<'/>", "'<' is not allowed in an attribute value at byte 7"},
      {"<a", "Unexpected end of input in start tag at byte 0"},
  };
  for (const auto& [input, error] : cases) {
    auto r = parse_xmp(input);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_EQ(r.error(), error) << input;
  }
}

TEST(ParseXmp, NodeModel) {
  auto doc = parse_xmp(
      "<?xpacket begin='\xEF\xBB\xBF'?>\n<a:r xmlns:a=\"urn:a\" xmlns=\"urn:d\" x=\"1\" a:y='&amp;lt;' "
      "xml:lang=\"fr\">t1<![CDATA[<c>]]><k/>t&#x41;&#66;</a:r>");
  ASSERT_TRUE(doc) << doc.error();
  // The newline between the processing instruction and the root belongs to the document node.
  EXPECT_EQ(doc->text, "\n");
  ASSERT_EQ(doc->children.size(), 1u);
  const XmpNode& r = doc->children[0];
  EXPECT_EQ(r.ns, "urn:a");
  EXPECT_EQ(r.name, "r");
  // The pieces on both sides of <k/> are joined: t1, the CDATA <c>, t, then &#x41; as A and &#66;
  // as B.
  EXPECT_EQ(r.text, "t1<c>tAB");
  EXPECT_EQ(r.lang, "fr");
  ASSERT_EQ(r.attributes.size(), 3u);  // declarations are not attributes
  EXPECT_EQ(r.attributes[0].ns, "");   // unprefixed attributes have no namespace
  EXPECT_EQ(r.attributes[0].text, "1");
  EXPECT_EQ(r.attributes[1].ns, "urn:a");
  EXPECT_EQ(r.attributes[1].text, "&lt;");  // resolved once
  // The xml prefix is bound without a declaration. The language is kept both here and in lang.
  EXPECT_EQ(r.attributes[2].ns, kXmlNs);
  ASSERT_EQ(r.children.size(), 1u);
  EXPECT_EQ(r.children[0].ns, "urn:d");  // default namespace
  EXPECT_FALSE(r.children[0].lang);      // not inherited
}

TEST(XmpQueries, DescriptionsTextsAndItems) {
  std::string packet = std::string(kRdfOpen) +
                       "<rdf:Description rdf:about=\"uuid:1\" dc:format=\"named\"/>"
                       "<rdf:Description rdf:nodeID=\"n\" dc:format=\"node\"/>"
                       "<rdf:Description rdf:about=\"\" dc:format=\"image/jpeg\">"
                       "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Hallo</rdf:li>"
                       "<rdf:li xml:lang=\"x-default\"> Hello </rdf:li></rdf:Alt></dc:title>"
                       "<dc:subject><rdf:Bag><rdf:li> a </rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>"
                       "<dc:source rdf:resource=\"http://r\"/>"
                       "<dc:empty><rdf:Alt/></dc:empty>"
                       "</rdf:Description>" +
                       kRdfClose;
  auto doc = parse_xmp(packet);
  ASSERT_TRUE(doc) << doc.error();
  // Of the three Descriptions only the one with an empty rdf:about is read, as the first names
  // another resource and the second is a node of its own. Attributes come before child elements,
  // which fixes the indexes used below.
  auto props = rdf_properties(*doc);
  ASSERT_EQ(props.size(), 6u);  // rdf:about, dc:format, then the four elements
  EXPECT_EQ(props[1]->text, "image/jpeg");
  const XmpNode& title = *props[2];
  // The x-default item wins although the German one comes first, and the blanks around it are
  // trimmed.
  EXPECT_EQ(xmp_node_text(title), "Hello");
  // Items keep document order, and a language other than x-default is put in front in brackets.
  EXPECT_EQ(xmp_container_items(title), (std::vector<std::string>{"[de] Hallo", "Hello"}));
  // These items keep their blanks; xmp_container_items trims the same ones.
  EXPECT_EQ(iter_rdf_seq_items(*props[3]), (std::vector<std::string_view>{" a ", "b"}));
  EXPECT_EQ(xmp_container_items(*props[3]), (std::vector<std::string>{"a", "b"}));
  // A property without a container gives its rdf:resource as the single item.
  EXPECT_EQ(xmp_container_items(*props[4]), (std::vector<std::string>{"http://r"}));
  EXPECT_EQ(xmp_node_text(*props[5]), "");
  EXPECT_TRUE(xmp_container_items(*props[5]).empty());

  // A bare Description as the document's root is read too.
  auto bare = parse_xmp(
      "<rdf:Description xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:dc=\"d\" dc:a=\"1\"/>");
  ASSERT_TRUE(bare);
  // A Description without rdf:about counts like an empty one, and its two namespace declarations
  // are not properties.
  EXPECT_EQ(rdf_properties(*bare).size(), 1u);
}

// Only group0 changes between the rounds, so the rank is shown to follow from it.
TEST(XmpQueries, GroupRanks) {
  metadata::TagRecord t;
  const std::vector<std::pair<std::string, int>> ranks = {{"XMP", 0}, {"IPTC", 1}, {"EXIF", 2}, {"MakerNotes", 3}};
  for (const auto& [g, rank] : ranks) {
    t.group0 = g;
    EXPECT_EQ(xmp_group_rank(t), rank) << g;
    EXPECT_EQ(is_xmp_group(t), g == "XMP") << g;
  }
}

}  // namespace
}  // namespace vyx::xmp

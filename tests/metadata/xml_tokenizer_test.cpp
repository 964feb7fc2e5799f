// The tokenizer's events and byte offsets, which the sidecar editor splices by.
#include <gtest/gtest.h>

#include "metadata/xmp/xml_tokenizer.hpp"

namespace vyx::xmp {
namespace {

TEST(XmlTokenizer, EventsAndOffsets) {
  const std::string doc = "<?xml version=\"1.0\"?><a x='1' y=\"&amp;\"><b/>t<!--c--><![CDATA[d]]><?p q?></a>";
  XmlTokenizer tok(doc);
  std::vector<XmlEvent> events;
  // The eof event is stored before the loop ends, so it appears in the list compared below.
  for (;;) {
    auto e = tok.next();
    ASSERT_TRUE(e) << e.error();
    events.push_back(*e);
    if (e->kind == XmlEventKind::eof) break;
    if (e->kind == XmlEventKind::start) {
      // Only <a> reports a start event, since <b/> comes as empty; that is why fixed checks on two
      // attributes can sit inside the loop.
      ASSERT_EQ(tok.attributes().size(), 2u);
      const auto& x = tok.attributes()[0];
      EXPECT_EQ(x.name, "x");
      EXPECT_EQ(x.quote, '\'');
      // An attribute's range covers name, equals sign and both quotes, while value_begin points
      // just past the opening quote. The raw value keeps its entity undecoded, so offsets and text
      // agree.
      EXPECT_EQ(doc.substr(x.begin, x.end - x.begin), "x='1'");
      EXPECT_EQ(tok.attributes()[1].raw_value, "&amp;");
      EXPECT_EQ(doc.substr(tok.attributes()[1].value_begin, 5), "&amp;");
    }
  }
  using K = XmlEventKind;
  std::vector<K> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::declaration, K::start, K::empty, K::text, K::comment, K::cdata, K::pi, K::end,
                                   K::eof}));
  const auto& b = events[2].element;
  EXPECT_EQ(doc.substr(b.start_tag_begin, b.start_tag_end - b.start_tag_begin), "<b/>");
  // An empty element has no end tag, so its end-tag offset collapses onto the end of <b/>.
  EXPECT_EQ(b.end_tag_begin, b.start_tag_end);
  EXPECT_EQ(b.element_end, b.start_tag_end);
  const auto& a = events[7].element;  // the end event knows all four
  EXPECT_EQ(a.start_tag_begin, doc.find("<a"));
  EXPECT_EQ(a.start_tag_end, doc.find("<b/>"));
  EXPECT_EQ(a.end_tag_begin, doc.find("</a>"));
  EXPECT_EQ(a.element_end, doc.size());
  EXPECT_EQ(events[6].name, "p");
  EXPECT_EQ(events[6].content, "q");
}

TEST(XmlTokenizer, Namespaces) {
  XmlTokenizer tok("<a xmlns:p='urn:&amp;' xmlns='urn:d'><p:b xmlns:p=''/></a>");
  NamespaceScopes scopes;
  auto e = tok.next();
  // Scopes are opened from the attributes of the event just read, so each open must follow its
  // next(). Entities in a namespace URI are decoded here.
  ASSERT_TRUE(scopes.open(tok.attributes()));
  EXPECT_EQ(scopes.resolve("p"), "urn:&");
  EXPECT_EQ(scopes.resolve(""), "urn:d");
  EXPECT_EQ(scopes.resolve("xml"), "http://www.w3.org/XML/1998/namespace");
  e = tok.next();
  ASSERT_TRUE(scopes.open(tok.attributes()));
  EXPECT_FALSE(scopes.resolve("p"));  // bound to nothing
  // <b/> yields no end event of its own, so the caller closes its scope by hand, and the outer
  // binding of p shows again.
  scopes.close();
  EXPECT_EQ(scopes.resolve("p"), "urn:&");
  scopes.close();
  EXPECT_FALSE(scopes.resolve("p"));
  // Without a declaration the default prefix resolves to an empty URI, whereas an unknown prefix
  // gives no value.
  EXPECT_EQ(scopes.resolve(""), "");
}

}  // namespace
}  // namespace vyx::xmp

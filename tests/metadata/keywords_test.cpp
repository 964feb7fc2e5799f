// Keyword lists, the ACDSee categories XML both ways, and the mapping of keywords onto the tag
// tree with its tombstones.
#include <gtest/gtest.h>

#include "metadata/keywords/keywords.hpp"
#include "metadata/xmp/fields.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_env.hpp"  // tests/t_sqlite

namespace vyx::keywords {
namespace {

// Binds the prefixes that the test bodies use; an unbound prefix would make the packet invalid.
// The body is inserted as it is, so callers must escape any markup meant as text.
std::string with_keywords(const std::string& body) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" xmlns:digiKam=\"http://www.digikam.org/ns/1.0/\" "
         "xmlns:acdsee=\"http://ns.acdsee.com/iptc/1.0/\">" +
         body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A parse error is recorded as a test failure, but empty flags are returned so the caller can go
// on without dereferencing a failed result.
xmp::XmpFlags flags(const std::string& body) {
  auto f = xmp::read_xmp_fields(with_keywords(body));
  EXPECT_TRUE(f) << (f ? "" : f.error());
  return f ? f->flags : xmp::XmpFlags{};
}

using List = std::vector<std::string>;

TEST(Keywords, Rule) {
  auto f = flags("<dc:subject><rdf:Bag><rdf:li>Travel</rdf:li><rdf:li>travel</rdf:li><rdf:li> Travel </rdf:li>"
                 "<rdf:li>darktable|format|nef</rdf:li><rdf:li>Darktable</rdf:li><rdf:li>darktables</rdf:li>"
                 "<rdf:li> </rdf:li></rdf:Bag></dc:subject>");
  // The three spellings of Travel collapse into the first, trimmed and compared without case.
  // "darktable" is dropped both alone and as the first level of a path, but "darktables" stays
  // because the whole level must match. The blank item gives nothing.
  EXPECT_EQ(f.keywords, (List{"Travel", "darktables"}));
  EXPECT_FALSE(f.hierarchical);  // no path source met
}

TEST(Keywords, SourcesNormaliseToOnePath) {
  // One source separates levels with "/", the other with "|" and stray spaces. Both must come out
  // as the same path, so the second adds no duplicate.
  auto f = flags("<digiKam:TagsList><rdf:Seq><rdf:li>Places/Europe/Paris</rdf:li></rdf:Seq></digiKam:TagsList>"
                 "<lr:hierarchicalSubject><rdf:Bag><rdf:li>Places | Europe|Paris</rdf:li></rdf:Bag></lr:hierarchicalSubject>"
                 "<dc:subject>plain text gives no item</dc:subject>");
  EXPECT_EQ(f.keywords, (List{"Places|Europe|Paris"}));
  EXPECT_EQ(f.hierarchical, (List{"Places|Europe|Paris"}));
  // Present, though every item was rejected.
  f = flags("<dc:subject><rdf:Bag><rdf:li>darktable</rdf:li></rdf:Bag></dc:subject>");
  ASSERT_TRUE(f.keywords);
  EXPECT_TRUE(f.keywords->empty());
}

TEST(Keywords, AcdseeCategoriesRoundTrip) {
  // Places is not assigned, so it yields no path of its own and only prefixes Paris. The name
  // "a|b" contains the path separator and is refused, and the element that is not a Category is
  // ignored.
  const std::string xml =
      "<Categories><Category Assigned=\"0\">Places<Category Assigned=\"1\">Paris</Category></Category>"
      "<Category Assigned=\"1\">a|b</Category><Other Assigned=\"1\">X</Other></Categories>";
  auto paths = parse_acdsee_categories(xml);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(*paths, (List{"Places|Paris"}));
  std::string out;
  // Places was not in the list by itself, so it is written with Assigned="0" merely to hold Paris.
  // The output has no Categories root around it.
  acdsee_categories_xml({"Places|Paris"}, out);
  EXPECT_EQ(out, "<Category Assigned=\"0\">Places<Category Assigned=\"1\">Paris</Category></Category>");
  out.clear();
  // Both paths under "A&B" share one element, marked assigned because "A&B" is listed itself. It
  // comes before B although B was given first, and the ampersand is escaped.
  acdsee_categories_xml({"B", "A&B|c", "A&B"}, out);
  EXPECT_EQ(out, "<Category Assigned=\"1\">A&amp;B<Category Assigned=\"1\">c</Category></Category>"
                 "<Category Assigned=\"1\">B</Category>");

  EXPECT_EQ(parse_acdsee_categories("<Cats/>").error(), "Invalid ACDSee Categories root");
  EXPECT_EQ(parse_acdsee_categories("<Categories>").error(), "Incomplete XML document or multiple roots");
  // Blank text is a success with no paths, whereas a wrong root or an unclosed document is an
  // error.
  EXPECT_TRUE(parse_acdsee_categories("  ")->empty());
  // Through a packet: escaped XML text, and unreadable XML contributes nothing.
  auto f = flags("<acdsee:categories>&lt;Categories&gt;&lt;Category Assigned=\"1\"&gt;Zoo&lt;/Category&gt;"
                 "&lt;/Categories&gt;</acdsee:categories>");
  EXPECT_EQ(f.hierarchical, (List{"Zoo"}));
  f = flags("<acdsee:categories>&lt;Categories&gt;</acdsee:categories>");
  // Comparing with an empty List requires the optional to hold a value: the source was present
  // even though its XML could not be read.
  EXPECT_EQ(f.keywords, List{});
}

TEST(Keywords, ValueWalkers) {
  using metadata::TagValue;
  // A text next to a nested list, with "a" and "A" differing in case and spaces, shows where the
  // two walkers part.
  TagValue v = TagValue::make_list({TagValue::make_text(" a "), TagValue::make_list({TagValue::make_text("A"),
                                                                                      TagValue::make_text("b")})});
  List joined, walked;
  keyword_path_join(v, joined);
  keyword_tree_walk(v, walked);
  // Joining trims and drops "A" as a repeat of "a"; the tree walk below returns each text
  // untouched and in order.
  EXPECT_EQ(joined, (List{"a", "b"}));
  EXPECT_EQ(walked, (List{" a ", "A", "b"}));
  EXPECT_TRUE(is_keyword_source_property("http://www.digikam.org/ns/1.0/", "TagsList"));
  // The namespace has to match exactly; one extra byte, here not even valid UTF-8, is enough to
  // refuse it.
  EXPECT_FALSE(is_keyword_source_property("http://www.digikam.org/ns/1.0/\xFF", "TagsList"));
}

class TagPaths : public ::testing::Test {
 protected:
  // The database is created before the connection is taken from the environment.
  void SetUp() override {
    ASSERT_TRUE(db::create_db());
    c_ = env_.raw();
  }
  // Keeps two outcomes apart: an error fails the test, while nullopt means the keyword was
  // skipped. Otherwise the result is the id of the tag for the last level of the path.
  std::optional<std::int64_t> import(const std::string& k, bool path) {
    auto r = import_keyword_paths(c_, k, path, "xmp_sidecar");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : std::nullopt;
  }
  // Dereferences the result without a check, which suits COUNT(*) because it returns exactly one
  // row.
  std::int64_t count(const std::string& sql) { return *sqlite::query_value<std::int64_t>(c_, sql); }

  // Declared before c_, so it is destroyed after the connection.
  db::test::DbEnv env_;
  sqlite::Connection c_;
};

TEST_F(TagPaths, CreatesReusesAndMaps) {
  auto paris = import("Places|Europe|Paris", true);
  ASSERT_TRUE(paris);
  EXPECT_EQ(count("SELECT COUNT(*) FROM atags WHERE source='xmp_sidecar'"), 3);
  // Each level gets its own mapping row, not just the full path: Places, Places|Europe and
  // Places|Europe|Paris. The tombstone test depends on this.
  EXPECT_EQ(count("SELECT COUNT(*) FROM axmp_tag_paths WHERE kind=1"), 3);
  EXPECT_EQ(import("places|europe|paris", true), paris);  // the mapping, ignoring case
  // A flat keyword equal to a root name reuses that root tag.
  auto places = import("Places", false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM atags"), 3);
  EXPECT_EQ(*places, *sqlite::query_value<std::int64_t>(c_, "SELECT id FROM atags WHERE name='Places'"));
  // Unusable levels skip the keyword without failing.
  EXPECT_FALSE(import("A||B", true));
  EXPECT_FALSE(import(std::string(256, 'x'), false));
  // Still three tags, so "A||B" was refused before its usable first level "A" was created.
  EXPECT_EQ(count("SELECT COUNT(*) FROM atags"), 3);
}

TEST_F(TagPaths, ReusesARootTagOfOtherCase) {
  ASSERT_TRUE(sqlite::execute(c_, "INSERT INTO atags(name,parent_id,source) VALUES('places',NULL,'user')"));
  auto europe = import("Places|Europe", true);
  ASSERT_TRUE(europe);
  // The user's "places" plus the new Europe make two. The existing tag keeps its spelling and
  // becomes the parent.
  EXPECT_EQ(count("SELECT COUNT(*) FROM atags"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM atags t JOIN atags p ON t.parent_id=p.id WHERE p.name='places' AND "
                  "t.name='Europe'"),
            1);
}

TEST_F(TagPaths, TombstonesSuppressTheKeyword) {
  ASSERT_TRUE(import("Places|Europe|Paris", true));
  // The user deletes Europe: its subtree goes, its mapped paths become tombstones.
  ASSERT_TRUE(c_.exec("DELETE FROM atags WHERE name IN ('Paris','Europe')"));
  // The mapping rows outlive their tags with tag_id set to NULL; the row for Places still points
  // to its tag.
  EXPECT_EQ(count("SELECT COUNT(*) FROM axmp_tag_paths WHERE tag_id IS NULL"), 2);
  EXPECT_FALSE(import("Places|Europe|Paris", true));
  // Rome has no mapping of its own; the tombstone on Places|Europe is what stops it, so the
  // ancestors must be checked too.
  EXPECT_FALSE(import("Places|Europe|Rome", true));  // a deleted ancestor
  EXPECT_EQ(count("SELECT COUNT(*) FROM atags"), 1);
}

TEST_F(TagPaths, Limits) {
  std::string path128, path129;
  // The separator is left out before the first level, giving exactly 128 levels; path129 is one
  // beyond the limit.
  for (int i = 0; i < 128; ++i) path128 += (i ? "|" : "") + std::string("l");
  path129 = path128 + "|l";
  EXPECT_TRUE(import(path128, true));
  auto r = import_keyword_paths(c_, path129, true, "xmp_sidecar");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Tag hierarchy exceeds the supported size");
  // A flat keyword of 256 characters is merely skipped, but one of 16,385 is an error, so the
  // limit on total size is separate from the one on a single level.
  r = import_keyword_paths(c_, std::string(16'385, 'x'), false, "xmp_sidecar");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Tag hierarchy exceeds the supported size");
}

}  // namespace
}  // namespace vyx::keywords

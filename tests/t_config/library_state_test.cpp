// The per-library interface state: defaults of missing parts, aliases, the untagged history
// entries, integer widths, and that what is written reads back to the same record.
#include "t_config/library_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyx::config {
namespace {

// The eight required parts, with every required field of theirs.
constexpr std::string_view kRequiredParts = R"(
  "album": {"id": 3, "folderPath": "/p", "selected": true},
  "tag": {}, "calendar": {}, "camera": {}, "location": {},
  "search": {"searchText": "", "searchHistory": [], "searchHistoryIndex": 0,
             "similarImageHistory": [], "similarImageHistoryIndex": 0, "fileName": ""},
  "destFolder": {"selected": false},
  "index": {"status": 0, "albumQueue": [], "albumName": "", "indexed": 0, "total": 0})";

// Builds a state text from the required parts followed by the extra members. An empty extra adds
// no comma, so the text stays valid JSON. Since the extra is appended and not merged, naming a
// required part there repeats its key, which the duplicate-field cases rely on.
std::string state_with(std::string_view extra) {
  std::string text = "{" + std::string(kRequiredParts);
  if (!extra.empty()) text += ", " + std::string(extra);
  return text + "}";
}

// Reads through the text path, whose errors carry a position after the message; the same failure
// on an already parsed value has none.
Result<LibraryState> read_text(std::string_view text) { return json::read_text<LibraryState>(text); }

TEST(LibraryState, MissingPartsTakeTheirDefaults) {
  auto s = read_text(state_with(""));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->library.item, "all-files");
  EXPECT_TRUE(s->library.ratings_expanded && s->library.culling_expanded && s->library.subjects_expanded);
  // Empty only because the whole part is missing; a part that is present without a type reads as
  // "system" instead.
  EXPECT_EQ(s->smart_album.type, "");
  EXPECT_FALSE(s->smart_album.id);
  EXPECT_TRUE(s->smart_albums.empty() && s->dedup_preferred_folder_ids.empty());
  EXPECT_FALSE(s->rating.item);
  EXPECT_EQ(s->culling.item, "pick");
  EXPECT_FALSE(s->person.id || s->person.name || s->collection.selected_id);
  EXPECT_EQ(s->album.id, 3);
  EXPECT_EQ(s->album.folder_path, "/p");
}

TEST(LibraryState, DefaultRecordRoundTrips) {
  LibraryState fresh;
  std::string written = json::dump(fresh);
  auto back = read_text(written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(json::dump(*back), written);
  // Every key is written, absent values as null.
  auto v = json::parse_value(written);
  // Eight required parts and eight optional ones, the same 16 that the array form asks for. A new
  // part changes this count and the expected error texts.
  EXPECT_EQ(v.size(), 16u);
  EXPECT_TRUE(v["smartAlbum"]["id"].is_null());
  EXPECT_EQ(v["smartAlbum"]["type"], "");
  EXPECT_TRUE(v["library"]["subjectCounts"].is_object());
  EXPECT_TRUE(v["destFolder"]["folderPath"].is_null());
}

TEST(LibraryState, FailuresNameTheFieldAndTheProblem) {
  struct Case {
    std::string text;
    std::string error;  // prefix of the message (text reads add the position)
  };
  // The dest_folder case collides with the destFolder already in the required parts, and the error
  // uses the main name whichever spelling came second. 2147483648 is one more than the largest
  // i32, so it is an invalid value, whereas 3.5 is an invalid type. In the last case the lone
  // empty object is accepted as the first element, and the length error comes from the required
  // parts after it.
  const Case cases[] = {
      {"{}", "missing field `album`"},
      {"5", "invalid type: integer `5`, expected struct LibraryState"},
      {state_with(R"("dest_folder": {"selected": true})"), "duplicate field `destFolder`"},
      {state_with(R"("library": {"ratingsExpanded": null})"), "invalid type: null, expected a boolean"},
      {state_with(R"("rating": {"item": 3.5})"), "invalid type: floating point `3.5`, expected i32"},
      {state_with(R"("rating": {"item": 2147483648})"), "invalid value: integer `2147483648`, expected i32"},
      {state_with(R"("person": {"id": "5"})"), "invalid type: string \"5\", expected i64"},
      {state_with(R"("tag": {})"), "duplicate field `tag`"},
      {state_with(R"("smartAlbum": 5)"), "invalid type: integer `5`, expected struct SmartAlbumState"},
      {state_with(R"("library": {"subjectCounts": {"a": 1.5}})"), "invalid type: floating point `1.5`, expected i64"},
      {"[{}]", "invalid length 1, expected struct LibraryState with 16 elements"},
  };
  for (const Case& c : cases) {
    auto s = read_text(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().substr(0, c.error.size()), c.error) << c.text;
  }
}

TEST(LibraryState, ReadFromTextReportsThePosition) {
  auto s = read_text("{\n  \"album\": 1\n}");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find(" at line 2 column"), std::string::npos) << s.error();
}

TEST(LibraryState, SnakeCaseAliasesReadAndAreWrittenInCamelCase) {
  // Swaps only the key, 12 characters with its quotes, and keeps its value. The position is
  // searched in a second temporary string with the same content, so it is valid in the first.
  auto text = "{" + std::string(kRequiredParts).replace(std::string(kRequiredParts).find("\"destFolder\""), 12,
                                                          "\"dest_folder\"") +
              R"(, "library": {"smart_id": "s1", "ratings_expanded": false},
                  "collection": {"selected_id": 9})" + "}";
  auto s = read_text(text);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->library.smart_id, "s1");
  EXPECT_FALSE(s->library.ratings_expanded);
  EXPECT_EQ(s->collection.selected_id, 9);
  auto v = json::parse_value(json::dump(*s));
  EXPECT_TRUE(v.contains("destFolder"));
  EXPECT_FALSE(v.contains("dest_folder"));
  EXPECT_EQ(v["library"]["smartId"], "s1");

  // Parsed arguments: the main key and its alias together are still two fields.
  auto both = json::parse_value(state_with(R"("dest_folder": {"selected": true})"));
  // Takes the parsed value directly, so the error is compared whole, with no position after it.
  // The parsed object can hold both spellings because they are different keys; the clash only
  // shows when they are mapped to one field.
  auto r = read_library_state(both);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `destFolder`");
}

TEST(LibraryState, SmartAlbumTypeDependsOnWhetherThePartIsPresent) {
  auto present = read_text(state_with(R"("smartAlbum": {})"));
  ASSERT_TRUE(present) << present.error();
  EXPECT_EQ(present->smart_album.type, "system");

  // The id may be any JSON value, so a number, a string and an object are each compared as parsed
  // values and not as text.
  for (std::string id : {"12", "\"x\"", "{\"b\": 1, \"a\": 2}"}) {
    auto s = read_text(state_with(R"("smartAlbum": {"type": "custom", "id": )" + id + "}"));
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(s->smart_album.id);
    EXPECT_EQ(*s->smart_album.id, json::parse_value(id));
  }
  // A null id reads the same as a missing one and is written back as null.
  auto null_id = read_text(state_with(R"("smartAlbum": {"id": null})"));
  ASSERT_TRUE(null_id);
  EXPECT_FALSE(null_id->smart_album.id);
  EXPECT_TRUE(json::parse_value(json::dump(*null_id))["smartAlbum"]["id"].is_null());
}

TEST(LibraryState, SearchHistoryHoldsTextsAndItems) {
  // Replaces the empty history, 19 characters from the opening quote of the key to the closing
  // bracket, with one plain text and one item.
  auto s = read_text("{" + std::string(kRequiredParts).replace(
                               std::string(kRequiredParts).find(R"("searchHistory": [])"), 19,
                               R"("searchHistory": ["cat", {"text": "dog", "fileId": 5}])") +
                     "}");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->search.search_history.size(), 2u);
  EXPECT_EQ(std::get<std::string>(s->search.search_history[0].entry), "cat");
  const auto& item = std::get<SearchHistoryItem>(s->search.search_history[1].entry);
  EXPECT_EQ(item.text, "dog");
  EXPECT_EQ(item.file_id, 5);
  EXPECT_FALSE(item.count);
  auto written = json::parse_value(json::dump(*s))["search"]["searchHistory"];
  // Each entry keeps its own form when written: the text stays a bare string, and the item gains
  // its absent count as null.
  EXPECT_EQ(written, json::parse_value(R"(["cat", {"text": "dog", "fileId": 5, "count": null}])"));

  // 7 is neither a string nor an object, and the object lacks its text. Both give the same general
  // message, because an entry that fits no form is not blamed on a single field.
  for (std::string bad : {"7", R"({"fileId": 5})"}) {
    auto history = json::parse_value("[" + bad + "]");
    auto r = json::read<std::vector<SearchHistoryEntry>>(history);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "data did not match any variant of untagged enum SearchHistoryEntry");
  }
}

TEST(LibraryState, UnknownKeysAreDroppedAndRepeatedCountsKeepTheLast) {
  auto ok_state = read_text(state_with(R"("extra": [1, {"x": 2}],
      "library": {"subjectCounts": {"k": 1, "k": 4, "j": 2}, "what": true})"));
  ASSERT_TRUE(ok_state) << ok_state.error();
  // The keys of subjectCounts are data and not fields, so the repeated k is no error: 1 is
  // replaced by 4. A repeated field of a record fails instead.
  EXPECT_EQ(ok_state->library.subject_counts, (SubjectCounts{{"j", 2}, {"k", 4}}));
  std::string written = json::dump(*ok_state);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_EQ(written.find("what"), std::string::npos);
}

// An empty array is enough for CullingState because what it leaves out has a default. The library
// state stops after two elements, here the library and the album, since required parts follow; the
// error gives the number of elements found, 2.
TEST(LibraryState, ArrayFormFillsTrailingDefaults) {
  auto culling = json::read_text<CullingState>("[]");
  ASSERT_TRUE(culling);
  EXPECT_EQ(culling->item, "pick");
  auto album_only = read_text(R"([{}, {"id": 1, "folderPath": "", "selected": false}])");
  ASSERT_FALSE(album_only);
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // ignores the position that follows.
  EXPECT_EQ(album_only.error().rfind("invalid length 2, expected struct LibraryState with 16 elements", 0), 0u)
      << album_only.error();
}

TEST(LibraryState, IndexStatusOneMeansIndexing) {
  for (int status : {0, 1, 2}) {
    // Replaces the 11 characters of the status member, digit included, in a fresh text on each
    // pass. Status 2 is tried so that a test for any non-zero status would fail here.
    auto s = read_text(state_with("").replace(state_with("").find("\"status\": 0"), 11,
                                              "\"status\": " + std::to_string(status)));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->indexing_in_progress(), status == 1);
  }
}

}  // namespace
}  // namespace vyx::config

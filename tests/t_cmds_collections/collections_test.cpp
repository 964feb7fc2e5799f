// The collection commands outside the membership table: names and their clashes, tray order,
// reordering in one transaction, deletion, the tray's counts and the membership lookups.
#include <fmt/format.h>

#include <algorithm>

#include "collections_env.hpp"

namespace vyx::collections_test {
namespace {

TEST_F(CollectionsTest, NamesAreTrimmedAndClashIgnoringAsciiCase) {
  // The name mixes a space, a tab and the wide space U+3000, so trimming has to cover more than
  // ASCII blanks.
  const Value made = ok("create_collection", {{"name", " \t Trip\u3000 "}});
  EXPECT_EQ(made.at("name"), "Trip");
  EXPECT_EQ(made.at("count"), 0);
  const std::int64_t trip = made.at("id").get<std::int64_t>();

  struct NameCase {
    const char* command;
    Value args;
    std::string expected;  // answer JSON, or "!" and the error text
  };
  // The cases run in this order on one library and build on each other: "Straße" must be created
  // before "STRAßE" can clash with it, and "best" and "window" clash with collections that were
  // there from the start.
  const NameCase cases[] = {
      {"create_collection",
       {{"name", "tRIP"}},
       "!Error while creating collection: A collection with this name already exists"},
      {"create_collection",
       {{"name", "  best "}},
       "!Error while creating collection: A collection with this name already exists"},
      {"create_collection",
       {{"name", " \u00a0 \n"}},
       "!Error while creating collection: Collection name cannot be empty"},
      {"create_collection", {{"name", ""}}, "!Error while creating collection: Collection name cannot be empty"},
      {"rename_collection", {{"id", trip}, {"name", " TRIP "}}, "1"},
      {"rename_collection",
       {{"id", trip}, {"name", "window"}},
       "!Error while renaming collection: A collection with this name already exists"},
      {"rename_collection",
       {{"id", trip}, {"name", "   "}},
       "!Error while renaming collection: Collection name cannot be empty"},
      {"rename_collection", {{"id", 999}, {"name", "Free"}}, "!Error while renaming collection: Collection not found"},
      // Only A to Z fold: the ASCII letters around a shared "ß" clash, "É" and "é" do not.
      {"create_collection", {{"name", "Stra\u00dfe"}}, R"({"name":"Straße"})"},
      {"create_collection",
       {{"name", "STRA\u00dfE"}},
       "!Error while creating collection: A collection with this name already exists"},
      {"create_collection", {{"name", "\u00c9t\u00e9"}}, R"({"name":"Été"})"},
      {"create_collection", {{"name", "\u00e9t\u00e9"}}, R"({"name":"été"})"},
  };
  // The expected text picks the check: a leading "!" compares the error, an object answer compares
  // its name, and other answers are compared as raw text.
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const cmds::Answer a = transport.call(c.command, c.args);
    if (c.expected.starts_with("!")) {
      EXPECT_EQ(a.error(), c.expected.substr(1));
    } else if (a.value().is_object()) {
      ASSERT_TRUE(a.ok) << a.json;
      // A created record also carries an id and timestamps that the table cannot know in advance,
      // so only the name is compared.
      EXPECT_EQ(a.value().at("name"), json::parse_value(c.expected).at("name"));
    } else {
      EXPECT_EQ(a.json, c.expected);
    }
  }
  // Renaming "Trip" to " TRIP " is accepted although the two differ only in case and blanks: a
  // collection does not clash with its own name. The refused renames that follow leave this name
  // in place.
  EXPECT_EQ(lib.scalar(fmt::format("SELECT name = 'TRIP' FROM acollections WHERE id = {}", trip)), 1);
  // Seven is the three collections present at the start plus Trip, Straße, Été and été; a refused
  // creation leaves no row behind.
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM acollections"), 7);
}

TEST_F(CollectionsTest, NewCollectionsGoAfterTheHighestSortOrderWhateverTheGaps) {
  // With the table emptied, the first new collection has no highest sort order to follow and
  // starts at 0.
  lib.exec("DELETE FROM acollections");
  const Value first = ok("create_collection", {{"name", "First"}});
  EXPECT_EQ(first.at("sortOrder"), 0);
  EXPECT_EQ(first.at("createdAt"), first.at("updatedAt"));
  EXPECT_GT(first.at("createdAt").get<std::int64_t>(), 1'700'000'000);
  const std::int64_t one = first.at("id").get<std::int64_t>();
  EXPECT_GT(one, 3) << "ids are never reused";
  const std::int64_t two = ok("create_collection", {{"name", "Second"}}).at("id").get<std::int64_t>();
  // One item is an object and the other an [id, sortOrder] pair, and both forms work in the same
  // list. First moves to 40 and Second to 7, which leaves a wide gap.
  EXPECT_EQ(ok("reorder_collections",
               {{"items", Value::array({Value{{"id", one}, {"sortOrder", 40}}, Value::array({two, 7})})}}),
            2);
  const Value third = ok("create_collection", {{"name", "Third"}});
  // The highest order is 40, so the next is 40 + 1 = 41. Counting the two existing collections, or
  // following the last one created (7), would give a different number.
  EXPECT_EQ(third.at("sortOrder"), 41);
  const std::int64_t three = third.at("id").get<std::int64_t>();
  // Third now shares 7 with Second, which sets up the tie that the list below has to settle.
  ok("reorder_collections", {{"items", Value::array({Value{{"id", three}, {"sortOrder", 7}}})}});

  const Value list = ok("list_collections");
  Value order = Value::array();
  for (const Value& c : list) {
    order.push_back(Value::array({c.at("name"), c.at("sortOrder")}));
    EXPECT_EQ(c.at("count"), 0);
  }
  // Equal sort orders list by id.
  EXPECT_EQ(order, json::parse_value(R"([["Second",7],["Third",7],["First",40]])"));
  EXPECT_EQ(list[0].items().begin().key(), "count");  // free JSON sorts keys; the text keeps the record's order
  // Searching backwards from position 0 can only match at the start, so this is a prefix test: the
  // raw text must open with the first record's id.
  EXPECT_EQ(transport.call("list_collections").json.rfind(R"([{"id":)", 0), 0u);
}

TEST_F(CollectionsTest, ReorderingIsAllOrNothing) {
  // An empty list and an unknown id change nothing.
  EXPECT_EQ(ok("reorder_collections", {{"items", Value::array()}}), 0);
  // The answer counts the collections that were updated. Collection 2 exists and 999 does not, so
  // the result is 1, and the unknown id does not undo the change to 2.
  EXPECT_EQ(ok("reorder_collections",
               {{"items", Value::array({Value{{"id", 2}, {"sortOrder", 9}}, Value{{"id", 999}, {"sortOrder", 1}}})}}),
            1);
  // The seeded timestamps are 0, so a value above 0 means this reorder wrote the row, and the two
  // collections not named in the list must still read 0.
  EXPECT_GT(updated_at(2), 0);
  EXPECT_EQ(updated_at(1), 0);
  EXPECT_EQ(updated_at(3), 0);

  // A statement that fails midway leaves the earlier items unchanged.
  lib.exec(
      "CREATE TRIGGER refuse_order BEFORE UPDATE OF sort_order ON acollections WHEN NEW.sort_order = 666 "
      "BEGIN SELECT RAISE(ABORT, 'order refused'); END");
  // Collection 1 comes first in the list and its new order 50 is acceptable; the trigger refuses
  // only the 666 of collection 3. ABORT by itself takes back just the failing statement, so
  // undoing the 50 depends on a transaction around the whole list. The trigger's own message ends
  // up in the error text.
  EXPECT_EQ(
      error("reorder_collections",
            {{"items", Value::array({Value{{"id", 1}, {"sortOrder", 50}}, Value{{"id", 3}, {"sortOrder", 666}}})}}),
      "Error while reordering collections: order refused");
  // Still the original 0 and not 50, so the earlier update was rolled back together with its
  // timestamp.
  EXPECT_EQ(lib.scalar("SELECT sort_order FROM acollections WHERE id = 1"), 0);
  EXPECT_EQ(updated_at(1), 0);
}

TEST_F(CollectionsTest, OrderItemsAreReadAsObjectsOrPairs) {
  struct ReadCase {
    Value item;
    std::string reason;  // of the argument error
  };
  // One case for each way an item can fail to read: a missing field, a pair that is too short,
  // text or a fraction where a whole number belongs, and a value that is neither an object nor a
  // pair.
  const ReadCase cases[] = {
      {Value{{"id", 1}}, "missing field `sortOrder`"},
      {Value::array({1}), "invalid length 1, expected struct ACollectionOrder with 2 elements"},
      {Value{{"id", 1}, {"sortOrder", "3"}}, "invalid type: string \"3\", expected i64"},
      {Value{{"id", 1.5}, {"sortOrder", 3}}, "invalid type: floating point `1.5`, expected i64"},
      {Value("x"), "invalid type: string \"x\", expected struct ACollectionOrder"},
  };
  // Each bad item follows a valid one that would set collection 2 to 5. If items were applied
  // while being read, that first change would already be stored when the second item failed.
  for (const ReadCase& c : cases)
    EXPECT_EQ(error("reorder_collections", {{"items", Value::array({Value{{"id", 2}, {"sortOrder", 5}}, c.item})}}),
              "invalid args `items` for command `reorder_collections`: " + c.reason)
        << c.item.dump();
  EXPECT_EQ(lib.scalar("SELECT sort_order FROM acollections WHERE id = 2"), 1) << "nothing is done";
  // Other keys are ignored.
  EXPECT_EQ(ok("reorder_collections", {{"items", Value::array({Value{{"id", 3}, {"sortOrder", -4}, {"x", true}}})}}),
            1);
  // Sort orders may be negative and are stored as given.
  EXPECT_EQ(lib.scalar("SELECT sort_order FROM acollections WHERE id = 3"), -4);
}

TEST_F(CollectionsTest, DeletingTakesTheMembershipsNotTheFiles) {
  EXPECT_EQ(error("delete_collection", {{"id", 999}}), "Error while deleting collection: Collection not found");
  // Counted before the deletion so that the same total can be compared after it.
  const std::int64_t files = lib.scalar("SELECT COUNT(*) FROM afiles");
  // The answer is the number of collections deleted, not the seven memberships that went with it.
  EXPECT_EQ(ok("delete_collection", {{"id", 2}}), 1);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM acollections_files WHERE collection_id = 2"), 0);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM afiles"), files);
  // Asking for the ids of a deleted collection is an error and not an empty list, so a caller can
  // tell it from a collection without members.
  EXPECT_EQ(error("get_collection_file_ids", {{"collectionId", 2}}),
            "Error while getting collection file ids: Collection not found");
}

TEST_F(CollectionsTest, TrayCountsHoldVisibleFilesOnly) {
  ok("create_collection", {{"name", "Empty"}});
  // Best now has four membership rows but still counts 3, because f.mov is folded into e.heic even
  // though e.heic itself is not a member of Best.
  lib.exec(fmt::format("INSERT INTO acollections_files (collection_id, file_id, added_at) VALUES (1, {}, 0)",
                       lib.id("f.mov")));
  // Best: a.jpg, c.mp4, "50%_off sale.png" and f.mov, the video of the visible e.heic.
  // Window: five visible files; f.mov and g.jpg are not. Hidden and Empty: absent.
  EXPECT_EQ(ok("get_collection_counts"), json::parse_value(R"({"1":3,"2":5})"));
  // A companion whose still is not visible counts on its own.
  lib.exec(fmt::format("UPDATE afiles SET folder_id = {} WHERE id = {}", lib.folder("/lib/Photos/Private"),
                       lib.id("e.heic")));
  // With e.heic hidden, f.mov stands for itself. Best goes from 3 to 4, while Window loses e.heic
  // and gains f.mov, so it stays at 5.
  EXPECT_EQ(ok("get_collection_counts"), json::parse_value(R"({"1":4,"2":5})"));
}

TEST_F(CollectionsTest, SelectionCountsCountEveryMemberOnce) {
  EXPECT_EQ(ok("get_collection_selection_counts", {{"fileIds", Value::array()}}), Value::array());
  // The selection holds a repeat (a.jpg), a file in none of the three collections (b.jpg) and a
  // negative id. None of these may raise a count: Best has a.jpg and c.mp4, Window has those and
  // g.jpg, Hidden has g.jpg alone.
  Value sel = ids({"a.jpg", "c.mp4", "g.jpg", "a.jpg", "b.jpg"});
  sel.push_back(-3);
  const cmds::Answer a = transport.call("get_collection_selection_counts", {{"fileIds", sel}});
  ASSERT_TRUE(a.ok) << a.json;
  Value counts = a.value();
  // Sorted here so that the comparison does not depend on the order in which the command lists the
  // collections.
  std::sort(counts.begin(), counts.end(),
            [](const Value& x, const Value& y) { return x.at("collection_id") < y.at("collection_id"); });
  // Hidden members (g.jpg) count here: this is about membership, not visibility.
  EXPECT_EQ(counts, json::parse_value(R"([{"collection_id":1,"count":2},{"collection_id":2,"count":3},
                                     {"collection_id":3,"count":1}])"));
  EXPECT_NE(a.json.find(R"({"collection_id":)"), std::string::npos);
  // The temporary table is emptied: a second call on the reused connection starts clean.
  EXPECT_EQ(ok("get_collection_selection_counts", {{"fileIds", ids({"b.jpg"})}}), Value::array());
}

TEST_F(CollectionsTest, MembershipLookups) {
  // Only d.CR3 moves to 20 and the other six stay at 10, so d.CR3 must come first and the rest are
  // ordered by id alone.
  lib.exec(fmt::format("UPDATE acollections_files SET added_at = 20 WHERE collection_id = 2 AND file_id = {}",
                       lib.id("d.CR3")));
  // Most recently added first, then the higher id; companions and hidden members included.
  EXPECT_EQ(lib.names_of(ok("get_collection_file_ids", {{"collectionId", 2}})),
            json::parse_value(R"(["d.CR3","g.jpg","f.mov","e.heic","c.mp4","x-y.jpg","a.jpg"])"));

  // Best moves from 0 to 5, behind Window at 1. The expected order is then the reverse of the id
  // order, which shows that the tray order decides.
  lib.exec("UPDATE acollections SET sort_order = 5 WHERE id = 1");
  EXPECT_EQ(ok("get_file_collections", {{"fileId", lib.id("a.jpg")}}),
            json::parse_value(R"([{"id":2,"name":"Window"},{"id":1,"name":"Best"}])"));
  EXPECT_EQ(transport.call("get_file_collections", {{"fileId", lib.id("a.jpg")}}).json,
            R"([{"id":2,"name":"Window"},{"id":1,"name":"Best"}])");
  EXPECT_EQ(ok("get_file_collections", {{"fileId", lib.id("b.jpg")}}), Value::array());
  EXPECT_EQ(ok("get_file_collections", {{"fileId", 999}}), Value::array());
}

TEST_F(CollectionsTest, ArgumentsAreReadBeforeAnythingIsDone) {
  // The error helper returns an empty string when a command succeeds, so "not empty" means the
  // call was refused; the exact wording is left open here. The three calls have a fractional id, a
  // missing collectionId and a name that is a number.
  EXPECT_NE(error("add_files_to_collection", {{"collectionId", 1}, {"fileIds", Value::array({1.5})}}), "");
  EXPECT_NE(error("add_files_to_collection", {{"fileIds", ids({"b.jpg"})}}), "");
  EXPECT_NE(error("create_collection", {{"name", 5}}), "");
  // Both totals are the starting ones, so none of the refused calls wrote a membership or a
  // collection.
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM acollections_files WHERE collection_id = 1"), 3);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM acollections"), 3);
}

}  // namespace
}  // namespace vyx::collections_test

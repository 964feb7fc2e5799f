// The tag commands on the fixture tree Travel > Europe > Paris and Family: creating, renaming,
// moving and deleting tags with their deleted-path markers, counts, and links on many files.
#include <gtest/gtest.h>

#include "held_write.hpp"
#include "marks_env.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::marks_test {
namespace {

using json::Value;

// Adds a counter for the stored tag paths, the markers that deleted tags leave behind.
class TagsTest : public LibraryTest {
 protected:
  std::int64_t marker_count(const std::string& where) {
    // COUNT(*) yields a row even when nothing matches, so there is a value to take. The condition
    // is pasted into the SQL as it is.
    return *int_value("SELECT COUNT(*) FROM axmp_tag_paths WHERE " + where);
  }
};

TEST_F(TagsTest, CreateTrimsNamesAndRefusesClashesAtTheSameLevel) {
  // The blanks are gone from the stored name, and for a tag without a parent the path is just that
  // name.
  Value beach = ok("create_tag", {{"name", "  Beach \t"}});
  EXPECT_EQ(beach["name"], "Beach");
  EXPECT_EQ(beach["path"], "Beach");
  EXPECT_TRUE(beach["parent_id"].is_null());
  EXPECT_TRUE(beach["source"].is_null());
  EXPECT_EQ(beach["count"], 0);
  // "beach" clashes with "Beach", so letter case does not make a name different. A null parentId
  // means the top level, the same as leaving it out.
  EXPECT_EQ(error("create_tag", {{"name", "beach"}, {"parentId", nullptr}}),
            "Error while creating tag: A tag with this name already exists at this level");
  // The same name is fine below another parent, since only siblings are compared.
  Value under = ok("create_tag", {{"name", "beach"}, {"parentId", 4}});
  EXPECT_EQ(under["path"], "Family|beach");
  EXPECT_EQ(error("create_tag", {{"name", "x"}, {"parentId", 999}}), "Error while creating tag: Parent tag not found");
}

TEST_F(TagsTest, NamesAreCountedInCharactersAndRefusedWithSeparators) {
  std::string wide;
  // That is 765 bytes, so a limit counted in bytes would refuse this name.
  for (int i = 0; i < 255; ++i) wide += "\xe6\x97\xa5";  // 255 three-byte characters
  EXPECT_EQ(ok("create_tag", {{"name", wide}})["name"], wide);
  const std::string invalid =
      "Error while creating tag: Invalid tag name: use 1\u2013255 characters, without commas, semicolons or pipes";
  // 256 is one character too many, and blanks alone are empty once trimmed. A pipe inside a name
  // could not be told from the separator in paths such as "Family|beach".
  for (const std::string& bad : {std::string(256, 'a'), std::string(""), std::string("   "), std::string("a,b"),
                                 std::string("a;b"), std::string("a|b")}) {
    EXPECT_EQ(error("create_tag", {{"name", bad}}), invalid) << bad;
  }
  EXPECT_EQ(error("rename_tag", {{"tagId", 4}, {"newName", "a|b"}}),
            "Error while renaming tag: Invalid tag name: use 1\u2013255 characters, without commas, semicolons or pipes");
}

// Another connection holds the write lock and commits a change while each edit waits: the edit
// goes through once it is free instead of failing with "database is locked".
TEST_F(TagsTest, EditsWaitForAnotherConnectionsWrite) {
  // The check is a query that gives 1 once the edit is in the database. For the deletion it
  // compares the count with 0 to get that 1.
  struct Case {
    const char* command;
    json::Value args;
    const char* check;
  };
  // The cases run in turn on one library. Paris is moved out to tag 4 before Europe, its old
  // parent, is deleted.
  const Case cases[] = {
      {"create_tag", {{"name", "Beach"}}, "SELECT COUNT(*) FROM atags WHERE name = 'Beach'"},
      {"rename_tag", {{"tagId", 4}, {"newName", "Relatives"}}, "SELECT COUNT(*) FROM atags WHERE name = 'Relatives'"},
      {"move_tag", {{"tagId", 3}, {"parentId", 4}}, "SELECT COUNT(*) FROM atags WHERE id = 3 AND parent_id = 4"},
      {"delete_tag", {{"tagId", 2}}, "SELECT COUNT(*) = 0 FROM atags WHERE id = 2"},
  };
  for (const Case& c : cases) {
    auto path = db::current_db_path();
    ASSERT_TRUE(path) << path.error();
    testkit::HeldWrite other(*path, db::kOpenFlags, "UPDATE afiles SET rating = 5 WHERE id = 1");
    // If the other connection failed to take its lock, the command would have nothing to wait for
    // and the case would prove nothing.
    ASSERT_EQ(other.failure(), "");
    cmds::Answer answer = call(c.command, c.args);
    // An empty text means that the other write went through as well, so neither side lost its
    // change.
    EXPECT_EQ(other.finish(), "") << c.command;
    EXPECT_TRUE(answer.ok) << c.command << ": " << answer.error();
    EXPECT_EQ(int_value(c.check), 1) << c.command;
  }
}

TEST_F(TagsTest, PathsAndListsCarryTheTree) {
  EXPECT_EQ(ok("get_tag_name", {{"tagId", 3}}), "Travel|Europe|Paris");
  EXPECT_EQ(error("get_tag_name", {{"tagId", 99}}), "Error while getting tag name: Query returned no rows");
  Value all = ok("get_all_tags", {{"sort", 0}});
  ASSERT_EQ(all.size(), 4u);
  // Europe comes ahead of its own parent Travel: the list is flat, and the path is what carries
  // the tree.
  EXPECT_EQ(all[0]["name"], "Europe");
  EXPECT_EQ(all[0]["path"], "Travel|Europe");
  EXPECT_EQ(ok("get_all_tags", {{"sort", 1}})[0]["name"], "Travel");
  Value mine = ok("get_tags_for_file", {{"fileId", 1}});
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["path"], "Travel|Europe|Paris");
  EXPECT_EQ(mine[0]["source"], "xmp");
  // A file that does not exist gives an empty list, while an unknown tag id above is an error.
  EXPECT_EQ(ok("get_tags_for_file", {{"fileId", 999}}), Value::array());
}

TEST_F(TagsTest, CountsAreVisibleFilesOncePerAncestor) {
  // File 1 is tagged with Paris and, added here, with Travel itself: one file for Travel.
  // Hidden and not counted: file 2 (the Live Photo video shown through file 1), file 4 (the
  // JPEG shown through its RAW) and file 5 (in an excluded folder).
  exec("INSERT INTO afile_tags(file_id, tag_id) VALUES (1, 1), (2, 3), (5, 2), (8, 2)");
  // Travel has files 1 and 8, and so does Europe, where file 1 counts through Paris. Paris has
  // file 1, and Family has file 7 from the fixture. Counting links instead of files would give
  // Travel file 1 twice.
  Value counts = ok("get_tag_counts");
  EXPECT_EQ(counts, (Value{{"1", 2}, {"2", 2}, {"3", 1}, {"4", 1}}));
  exec("UPDATE afolders SET is_excluded_from_search = 1 WHERE id = 7");  // file 8's folder
  // File 8 drops out of Europe and of Travel above it, which leaves file 1 in each.
  EXPECT_EQ(ok("get_tag_counts"), (Value{{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}}));
  // Unlike the counts above, this one includes hidden files: 1, 2, 4, 5 and 8 are linked somewhere
  // in the subtree, file 1 twice but counted once. The tags are Travel, Europe and Paris.
  EXPECT_EQ(ok("get_tag_subtree_info", {{"tagId", 1}}), (Value{{"tag_count", 3}, {"file_count", 5}}));
  EXPECT_EQ(ok("get_tag_subtree_info", {{"tagId", 77}}), (Value{{"tag_count", 0}, {"file_count", 0}}));
}

TEST_F(TagsTest, DeletedTagsLeaveMarkersThatNewTagsTakeAway) {
  // The answer is 1 for the tag named in the call, although its two descendants are deleted with
  // it and only Family remains.
  EXPECT_EQ(ok("delete_tag", {{"tagId", 1}}), 1);
  EXPECT_EQ(*int_value("SELECT COUNT(*) FROM atags"), 1);
  EXPECT_EQ(*int_value("SELECT COUNT(*) FROM afile_tags WHERE tag_id IN (1, 2, 3)"), 0);
  // The flag on the file has to fall with its last link, here through a tag two levels below the
  // deleted one.
  EXPECT_EQ(*int_value("SELECT has_tags FROM afiles WHERE id = 1"), 0);
  EXPECT_EQ(*int_value("SELECT has_tags FROM afiles WHERE id = 4"), 0);
  // Three markers of kind 1, one for each deleted path, and one of kind 0 for the root. They
  // belong to no living tag, so tag_id is NULL.
  EXPECT_EQ(marker_count("tag_id IS NULL"), 4);
  for (const char* path : {"Travel", "Travel|Europe", "Travel|Europe|Paris"})
    EXPECT_EQ(marker_count(std::string("kind = 1 AND path = '") + path + "'"), 1) << path;
  EXPECT_EQ(marker_count("kind = 0 AND path = 'Travel'"), 1);

  // A new root Travel takes both of its own markers; the child paths stay until a tag takes them.
  Value travel = ok("create_tag", {{"name", "travel"}});
  // The new tag is called "travel", so markers are matched without regard to letter case.
  EXPECT_EQ(marker_count("path = 'Travel'"), 0);
  EXPECT_EQ(marker_count("path = 'Travel|Europe'"), 1);
  ok("create_tag", {{"name", "Europe"}, {"parentId", travel["id"]}});
  EXPECT_EQ(marker_count("path = 'Travel|Europe'"), 0);
  EXPECT_EQ(marker_count("path = 'Travel|Europe|Paris'"), 1);

  EXPECT_EQ(ok("delete_tag", {{"tagId", 12345}}), 0);
}

TEST_F(TagsTest, RenameAndMoveMarkTheSubtreeAndRefuseClashesAndCycles) {
  // The clash test has to leave out the tag being renamed, or "europe" would collide with its own
  // old name.
  EXPECT_EQ(ok("rename_tag", {{"tagId", 2}, {"newName", "europe"}}), 1);  // letter case alone
  // Only bit 8 is tested, so other bits on the file do not matter. File 4 below is linked to
  // Europe directly.
  EXPECT_EQ(dirty_bits(1) & 8, 8);  // Paris below Europe
  EXPECT_EQ(dirty_bits(4) & 8, 8);
  EXPECT_EQ(error("rename_tag", {{"tagId", 1}, {"newName", "FAMILY"}}),
            "Error while renaming tag: A tag with this name already exists at this level");
  EXPECT_EQ(error("rename_tag", {{"tagId", 99}, {"newName", "x"}}), "Error while renaming tag: Query returned no rows");

  // Paris lies two levels below Travel, so the whole chain of parents has to be looked at. The
  // next line shows that a tag also counts as part of its own subtree.
  EXPECT_EQ(error("move_tag", {{"tagId", 1}, {"parentId", 3}}), "Cannot move a tag into its own subtree");
  EXPECT_EQ(error("move_tag", {{"tagId", 1}, {"parentId", 1}}), "Cannot move a tag into its own subtree");
  // The rename left bits behind. They are cleared so that the move to the same parent can be seen
  // to set none.
  exec("DELETE FROM axmp_imports");
  EXPECT_EQ(ok("move_tag", {{"tagId", 2}, {"parentId", 1}}), nullptr);  // already there
  EXPECT_EQ(dirty_bits(1), 0);
  ok("create_tag", {{"name", "Europe"}});
  // Without a parentId the move goes to the top level, where the "Europe" just created clashes
  // with tag 2, now named "europe".
  EXPECT_EQ(error("move_tag", {{"tagId", 2}}), "A tag with this name already exists at the destination");
  EXPECT_EQ(ok("move_tag", {{"tagId", 3}, {"parentId", 4}}), nullptr);
  EXPECT_EQ(ok("get_tag_name", {{"tagId", 3}}), "Family|Paris");
  // The table was cleared before the moves, so this bit comes from Paris changing its path.
  EXPECT_EQ(dirty_bits(1) & 8, 8);
}

TEST_F(TagsTest, OneTagAddedToAndRemovedFromManyFiles) {
  const Value files = {6, 7, 8, 9};
  Value states = ok("apply_tags_to_files", {{"fileIds", files}, {"addTagIds", {2}}, {"removeTagIds", Value::array()}});
  EXPECT_EQ(states, (Value{{{"file_id", 6}, {"has_tags", true}},
                           {{"file_id", 7}, {"has_tags", true}},
                           {{"file_id", 8}, {"has_tags", true}},
                           {{"file_id", 9}, {"has_tags", true}}}));
  // The value is exactly 8: linking a tag sets the tag bit and no other.
  for (std::int64_t id : {6, 7, 8, 9}) EXPECT_EQ(dirty_bits(id), 8) << id;
  // File 6 is listed twice but counts once, so Europe has 3 files. Family has file 7 from the
  // fixture.
  EXPECT_EQ(ok("get_tag_selection_counts", {{"fileIds", {6, 6, 7, 8}}}),
            (Value{{{"tag_id", 2}, {"count", 3}}, {{"tag_id", 4}, {"count", 1}}}));

  states = ok("apply_tags_to_files", {{"fileIds", files}, {"addTagIds", Value::array()}, {"removeTagIds", {2}}});
  EXPECT_EQ(states[0]["has_tags"], false);
  EXPECT_EQ(states[1]["has_tags"], true);  // file 7 keeps Family
  // The fixture's link from file 4 to Europe survives because file 4 was not in the list.
  EXPECT_EQ(*int_value("SELECT COUNT(*) FROM afile_tags WHERE tag_id = 2"), 1);  // file 4 only

  // A tag in both lists ends up removed; a missing file fails the call and keeps nothing.
  ok("apply_tags_to_files", {{"fileIds", {6}}, {"addTagIds", {3}}, {"removeTagIds", {3}}});
  EXPECT_EQ(*int_value("SELECT COUNT(*) FROM afile_tags WHERE file_id = 6"), 0);
  // Even with no tags to add or remove, the missing file fails the call, since an answer is due
  // for each file.
  EXPECT_EQ(error("apply_tags_to_files", {{"fileIds", {6, 999}}, {"addTagIds", Value::array()}, {"removeTagIds", Value::array()}}),
            "Error while applying tags to files: Query returned no rows");
  // File 6 is valid and comes first. Its new link has to be undone when 999 fails, which the count
  // below confirms.
  EXPECT_TRUE(error("apply_tags_to_files", {{"fileIds", {6, 999}}, {"addTagIds", {4}}, {"removeTagIds", Value::array()}})
                  .starts_with("Error while applying tags to files: "));
  EXPECT_EQ(*int_value("SELECT COUNT(*) FROM afile_tags WHERE file_id = 6"), 0);
  EXPECT_EQ(ok("apply_tags_to_files", {{"fileIds", Value::array()}, {"addTagIds", {4}}, {"removeTagIds", Value::array()}}),
            Value::array());
}

TEST_F(TagsTest, SingleLinksKeepTheFlagInStep) {
  EXPECT_EQ(ok("add_tag_to_file", {{"fileId", 6}, {"tagId", 4}}), nullptr);
  // Adding the same link again succeeds and does nothing, so callers need not check first.
  EXPECT_EQ(ok("add_tag_to_file", {{"fileId", 6}, {"tagId", 4}}), nullptr);
  EXPECT_EQ(*int_value("SELECT COUNT(*) FROM afile_tags WHERE file_id = 6"), 1);
  EXPECT_EQ(ok("get_file_has_tags", {{"fileId", 6}}), true);
  EXPECT_TRUE(error("add_tag_to_file", {{"fileId", 6}, {"tagId", 999}}).starts_with("Error while adding tag to file: "));
  EXPECT_EQ(ok("remove_tag_from_file", {{"fileId", 6}, {"tagId", 4}}), 1);
  // The answer counts removed links, so a second removal gives 0 and no error.
  EXPECT_EQ(ok("remove_tag_from_file", {{"fileId", 6}, {"tagId", 4}}), 0);
  // This was the file's only link, so the flag must be off again.
  EXPECT_EQ(ok("get_file_has_tags", {{"fileId", 6}}), false);
}

}  // namespace
}  // namespace vyx::marks_test

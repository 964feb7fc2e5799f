// One table over the membership changes (which ids are added, skipped or removed, and whether the
// collection's updated_at moves) and over the views of a collection (counts, pages, ids and
// grouped windows), each case on a fresh seeded library.
#include <fmt/format.h>

#include <functional>

#include "collections_env.hpp"

namespace vyx::collections_test {
namespace {

// What a case compares: file ids become names, grouped rows become one line each.
Value view(const CollectionLibrary& lib, const std::string& command, const Value& answer) {
  // Only the two id lists are translated. The added and skipped counts stay as answered, so a case
  // can also show a count of 0 beside empty lists.
  if (command == "add_files_to_collection") {
    Value out = answer;
    out["addedFileIds"] = lib.names_of(answer.at("addedFileIds"));
    out["skippedFileIds"] = lib.names_of(answer.at("skippedFileIds"));
    return out;
  }
  if (command == "get_collection_files") {
    Value out = Value::array();
    for (const Value& f : answer) out.push_back(f.at("name"));
    return out;
  }
  if (command == "get_collection_query_file_ids" || command == "get_collection_group_file_ids")
    return lib.names_of(answer);
  // The remaining commands answer plain numbers or number pairs, which are compared untouched.
  if (command != "get_collection_grouped_query_rows") return answer;
  Value rows = Value::array();
  for (const Value& r : answer.at("rows")) {
    if (r.at("type") == "group") {
      // A header becomes its row id, file count and total size, as in "group-row-/lib/Photos 2
      // 250".
      rows.push_back(fmt::format("{} {} {}", r.at("rowId").get<std::string>(), r.at("count").get<std::int64_t>(),
                                 r.at("size").get<std::int64_t>()));
      // The label is left out of the line, so it is checked here against the group id.
      EXPECT_EQ(r.at("label"), r.at("groupId"));
    } else {
      const Value& f = r.at("file");
      // The number after "#" is the file's position among the files alone, without the headers. In
      // the full Window view a.jpg is row 5 with two headers above it, so it reads "a.jpg #3".
      rows.push_back(fmt::format("{} #{}", f.at("name").get<std::string>(), r.at("fileIndex").get<std::int64_t>()));
      // The row id contains the file id, which the expected text cannot spell out because it uses
      // names, so it is checked here.
      EXPECT_EQ(r.at("rowId"), fmt::format("item-row-{}", f.at("id").get<std::int64_t>()));
    }
  }
  Value groups = Value::array();
  for (const Value& g : answer.at("groups"))
    groups.push_back(Value::array({g.at("groupId"), g.at("count"), g.at("size"), g.at("rowIndex")}));
  // Totals are listed as files, rows including headers, and size, which is the order the expected
  // strings rely on.
  return Value{
      {"rows", rows},
      {"groups", groups},
      {"totals", Value::array({answer.at("totalItemCount"), answer.at("totalRowCount"), answer.at("totalSize")})}};
}

// File ids from names; numbers stay as they are.
Value fids(const CollectionLibrary& lib, const Value& items) {
  Value out = Value::array();
  // Names are looked up in the library at hand and numbers pass through, so one case can mix
  // "b.jpg" with ids such as 0, -2 or 9999 that belong to no file.
  for (const Value& v : items) out.push_back(v.is_string() ? Value(lib.id(v.get<std::string>())) : v);
  return out;
}

// Grouping by folder is the default; passing 0 switches grouping off, which the "groupBy 0" cases
// use to get an empty grouped result.
db::QueryParams by_folder(std::int64_t group_by = 1) {
  db::QueryParams p = db::test::all_files();  // id order
  p.group_by = group_by;
  p.folder_sort = 1;  // "/lib/Photos/2024/trip" before "/lib/Photos"
  return p;
}

// A filter that simply joined the person's appearances would return a.jpg twice. The cases expect
// it once in the count, the page and the grouped rows.
db::QueryParams of_person(std::int64_t group_by = 0) {
  db::QueryParams p = by_folder(group_by);
  p.person_id = 1;  // Ann: twice on a.jpg, once on b.jpg (no member of "Window")
  return p;
}

Value view_args(std::int64_t collection, const db::QueryParams& p) {
  // The record is written to text and parsed back, which turns it into the free JSON that the
  // command arguments are built from.
  return {{"collectionId", collection}, {"params", json::parse_value(json::dump_value(json::write(p)))}};
}

// For the grouped command, offset and limit count rows with headers included; for the plain page
// they count files.
Value window(std::int64_t collection, const db::QueryParams& p, std::int64_t offset, std::int64_t limit) {
  Value v = view_args(collection, p);
  v["offset"] = offset;
  v["limit"] = limit;
  return v;
}

using Args = std::function<Value(const CollectionLibrary&)>;

// The arguments are a function and not a value because file ids can only be looked up once the
// case's own library exists.
struct Case {
  const char* label;
  const char* command;
  Args args;
  std::string expected;      // JSON of the view, or "!" and the error text
  std::int64_t touched = 0;  // the collection whose updated_at moves; 0: none
};

Args members(std::int64_t collection, Value ids) {
  // Both captures are copies, since the returned function is stored in the table and runs long
  // after this call has ended.
  return [collection, ids](const CollectionLibrary& lib) {
    return Value{{"collectionId", collection}, {"fileIds", fids(lib, ids)}};
  };
}
// For arguments that contain no file ids; the library passed in is ignored.
Args fixed(Value v) {
  return [v](const CollectionLibrary&) { return v; };
}

const std::string kEmptyGrouped = R"({"rows":[],"groups":[],"totals":[0,0,0]})";
// Each entry is group id, file count, size and the row of its header. The first header is row 0
// and its three files are rows 1 to 3, so the second header is row 4.
const std::string kWindowGroups = R"([["/lib/Photos/2024/trip",3,7000,0],["/lib/Photos",2,250,4]])";
// Five files plus two headers make 7 rows, and 7000 + 250 = 7250 bytes in all.
const std::string kWindowTotals = "[5,7,7250]";
const std::string kTrip = "group-row-/lib/Photos/2024/trip 3 7000";
const std::string kPhotos = "group-row-/lib/Photos 2 250";

std::string grouped(const std::string& rows, const std::string& groups = kWindowGroups,
                    const std::string& totals = kWindowTotals) {
  return fmt::format(R"({{"rows":{},"groups":{},"totals":{}}})", rows, groups, totals);
}

const std::vector<Case>& cases() {
  // Built once, on the first call, and then shared. Cases may stand in any order because no state
  // passes from one to the next.
  static const std::vector<Case> all = {
      // --- adding: "Best" holds a.jpg, c.mp4 and "50%_off sale.png"
      {"a member and repeats are skipped once, ids below 1 dropped", "add_files_to_collection",
       members(1, {"c.mp4", "c.mp4", 0, -2, "b.jpg"}),
       R"({"added":1,"skipped":1,"addedFileIds":["b.jpg"],"skippedFileIds":["c.mp4"]})", 1},
      {"only ids below 1: zeros, even for a missing collection", "add_files_to_collection", members(999, {0, -4}),
       R"({"added":0,"skipped":0,"addedFileIds":[],"skippedFileIds":[]})"},
      {"ids of no library file add nothing and still touch", "add_files_to_collection", members(1, {9999, 8888}),
       R"({"added":0,"skipped":0,"addedFileIds":[],"skippedFileIds":[]})", 1},
      {"members only: nothing written", "add_files_to_collection", members(1, {"a.jpg", "c.mp4"}),
       R"({"added":0,"skipped":2,"addedFileIds":[],"skippedFileIds":["a.jpg","c.mp4"]})"},
      {"a companion is added under its own id alone", "add_files_to_collection", members(1, {"f.mov"}),
       R"({"added":1,"skipped":0,"addedFileIds":["f.mov"],"skippedFileIds":[]})", 1},
      {"a missing collection with a valid id", "add_files_to_collection", members(999, {"b.jpg"}),
       "!Error while adding files to collection: Collection not found"},
      // --- removing and clearing
      {"non-members: 0, still touched", "remove_files_from_collection", members(1, {"b.jpg", 9999}), "0", 1},
      {"members counted once", "remove_files_from_collection", members(1, {"a.jpg", "a.jpg", "c.mp4", 0}), "2", 1},
      {"only ids below 1: 0 without a lookup", "remove_files_from_collection", members(999, {0, -1}), "0"},
      {"remove from a missing collection", "remove_files_from_collection", members(999, {"a.jpg"}),
       "!Error while removing files from collection: Collection not found"},
      {"clear answers the memberships removed", "clear_collection", fixed({{"collectionId", 2}}), "7", 2},
      {"clear a missing collection", "clear_collection", fixed({{"collectionId", 999}}),
       "!Error while clearing collection: Collection not found"},

      // --- views of "Window": groups of 3 and 2 visible files; f.mov counts in e.heic's size
      {"groupBy 0: empty grouped result", "get_collection_grouped_query_rows", fixed(window(2, by_folder(0), 0, 100)),
       kEmptyGrouped},
      {"groupBy 0: no group ids", "get_collection_group_file_ids", fixed([] {
         // The lambda is called on the spot and only its result is stored. The group id names a
         // folder that does hold members, so the empty answer comes from grouping being off.
         Value v = view_args(2, by_folder(0));
         v["groupId"] = "/lib/Photos";
         return v;
       }()),
       "[]"},
      {"every row", "get_collection_grouped_query_rows", fixed(window(2, by_folder(), 0, 100)),
       grouped(
           fmt::format(R"(["{}","c.mp4 #0","d.CR3 #1","e.heic #2","{}","a.jpg #3","x-y.jpg #4"])", kTrip, kPhotos))},
      {"window offset 3 limit 3 crosses a header", "get_collection_grouped_query_rows",
       fixed(window(2, by_folder(), 3, 3)), grouped(fmt::format(R"(["e.heic #2","{}","a.jpg #3"])", kPhotos))},
      {"limit 0: no rows, whole group table", "get_collection_grouped_query_rows", fixed(window(2, by_folder(), 2, 0)),
       grouped("[]")},
      {"negative offset reads as 0", "get_collection_grouped_query_rows", fixed(window(2, by_folder(), -5, 2)),
       grouped(fmt::format(R"(["{}","c.mp4 #0"])", kTrip))},
      {"a window past the end stops at the last row", "get_collection_grouped_query_rows",
       fixed(window(2, by_folder(), 6, 10)), grouped(R"(["x-y.jpg #4"])")},
      {"count and size", "get_collection_count_and_sum", fixed(view_args(2, by_folder())), "[5,7250]"},
      {"a page: companions and excluded folders hidden", "get_collection_files", fixed(window(2, by_folder(), 1, 2)),
       R"(["x-y.jpg","c.mp4"])"},
      {"a negative limit reads to the end, a negative offset from 0", "get_collection_files",
       fixed(window(2, by_folder(), -5, -1)), R"(["a.jpg","x-y.jpg","c.mp4","d.CR3","e.heic"])"},
      {"a page of limit 0 is empty", "get_collection_files", fixed(window(2, by_folder(), 0, 0)), "[]"},
      {"every id of the view", "get_collection_query_file_ids", fixed(view_args(2, by_folder())),
       R"(["a.jpg","x-y.jpg","c.mp4","d.CR3","e.heic"])"},
      {"the ids of one group", "get_collection_group_file_ids", fixed([] {
         // The group id is the folder path as it appears in the group table. f.mov lies in this
         // folder too but is missing from the ids, as it is from the grouped rows.
         Value v = view_args(2, by_folder());
         v["groupId"] = "/lib/Photos/2024/trip";
         return v;
       }()),
       R"(["c.mp4","d.CR3","e.heic"])"},
      // --- a person filter: a.jpg carries Ann twice
      {"person: counted once", "get_collection_count_and_sum", fixed(view_args(2, of_person())), "[1,100]"},
      {"person: listed once", "get_collection_files", fixed(window(2, of_person(), 0, -1)), R"(["a.jpg"])"},
      {"person: one row in the grouped view", "get_collection_grouped_query_rows",
       fixed(window(2, of_person(1), 0, 10)),
       grouped(R"(["group-row-/lib/Photos 1 100","a.jpg #0"])", R"([["/lib/Photos",1,100,0]])", "[1,2,100]")},
      // --- members that no library view shows, and an unknown collection
      {"hidden members: count 0", "get_collection_count_and_sum", fixed(view_args(3, by_folder())), "[0,0]"},
      {"hidden members: no rows", "get_collection_grouped_query_rows", fixed(window(3, by_folder(), 0, 10)),
       kEmptyGrouped},
      {"unknown collection: count 0", "get_collection_count_and_sum", fixed(view_args(999, by_folder())), "[0,0]"},
      {"unknown collection: no files", "get_collection_files", fixed(window(999, by_folder(), 0, 10)), "[]"},
      {"unknown collection: no ids", "get_collection_query_file_ids", fixed(view_args(999, by_folder())), "[]"},
      {"unknown collection: empty grouped result", "get_collection_grouped_query_rows",
       fixed(window(999, by_folder(), 0, 10)), kEmptyGrouped},
  };
  return all;
}

TEST(CollectionMembershipAndWindows, Table) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    // A new library for each case, because the adding, removing and clearing cases change the
    // memberships that later ones expect.
    CollectionLibrary lib;
    cmds::TestTransport transport;
    // File names are turned into ids at this point, against the library just created.
    const cmds::Answer a = transport.call(c.command, c.args(lib));
    if (c.expected.starts_with("!")) {
      EXPECT_FALSE(a.ok) << a.json;
      EXPECT_EQ(a.error(), c.expected.substr(1));
    } else {
      // An assertion leaves the whole test, so a command that fails unexpectedly here also stops
      // the cases after it; a mismatch in the comparison below lets the table go on.
      ASSERT_TRUE(a.ok) << a.json;
      EXPECT_EQ(view(lib, c.command, a.value()), json::parse_value(c.expected));
    }
    // Checked after errors and plain views as well. With touched left at 0 no id matches, so all
    // three collections must be unmoved; with touched at 1, collections 2 and 3 must still be.
    for (std::int64_t id : {1, 2, 3}) {
      // The timestamps start at 0, so any positive value means that this one command wrote it.
      const bool moved = lib.scalar(fmt::format("SELECT updated_at FROM acollections WHERE id = {}", id)) > 0;
      EXPECT_EQ(moved, id == c.touched) << "updated_at of collection " << id;
    }
  }
}

}  // namespace
}  // namespace vyx::collections_test

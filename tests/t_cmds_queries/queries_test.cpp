// The library query commands through the test transport on the scripted query library: what the
// command layer adds to the query functions (argument reading, the JSON forms of counts, rows
// and positions, the plain and smart page limits) and the registry check of the counters.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "fixture.hpp"
#include "t_cmds/bodies/grouped_window_answer.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/library_queries.hpp"
#include "t_sqlite/query/view_cache.hpp"

namespace vyx::db::test {
namespace {

using Names = std::vector<std::string>;

class QueryCommands : public ::testing::Test {
 protected:
  void SetUp() override { clear_pooled_connections(); }
  void TearDown() override { clear_pooled_connections(); }

  json::Value ok(const std::string& command, json::Value args) {
    cmds::Answer a = transport.call(command, std::move(args));
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    return a.ok ? a.value() : json::Value();
  }
  std::string error(const std::string& command, json::Value args) {
    cmds::Answer a = transport.call(command, std::move(args));
    EXPECT_FALSE(a.ok) << command << " answered " << a.json;
    return a.ok ? std::string() : a.error();
  }
  static json::Value params(const QueryParams& p) { return json::parse_value(json::dump_value(json::write(p))); }
  static json::Value smart(const std::string& rules_json) {
    return json::parse_value(R"({"sortType": 9, "sortOrder": 0, "rules": )" + rules_json + "}");
  }
  Names names(const json::Value& files) {
    Names out;
    for (const auto& f : files) out.push_back(f.at("name").get<std::string>());
    return out;
  }

  FixtureLibrary lib;
  cmds::TestTransport transport;
};

QueryParams by_id() {
  QueryParams p = all_files();
  p.sort_type = 9;
  return p;
}

TEST_F(QueryCommands, PagesOfPlainAndSmartViewsReadLimitZeroDifferently) {
  const json::Value p = params(by_id());
  const json::Value every = ok("get_query_files", {{"params", p}, {"offset", 0}, {"limit", 0}});
  ASSERT_GE(every.size(), 3u);
  EXPECT_EQ(ok("get_query_files", {{"params", p}, {"offset", 1}, {"limit", 2}}),
            json::Value::array({every[1], every[2]}));
  EXPECT_EQ(ok("get_query_files", {{"params", p}, {"offset", 1000}, {"limit", 10}}), json::Value::array());
  // The ids and the count agree with the page.
  json::Value ids = json::Value::array();
  std::int64_t size = 0;
  for (const auto& f : every) {
    ids.push_back(f.at("id"));
    size += f.at("size").get<std::int64_t>();
  }
  EXPECT_EQ(ok("get_query_file_ids", {{"params", p}}), ids);
  const json::Value count = ok("get_query_count_and_sum", {{"params", p}});
  ASSERT_TRUE(count.is_array());
  ASSERT_EQ(count.size(), 2u);
  EXPECT_EQ(count[0], every.size());
  EXPECT_GE(count[1].get<std::int64_t>(), size);  // companions add their size

  const json::Value rules = smart(R"([{"id": "r1", "field": "rating", "operator": "gte", "value": 0}])");
  EXPECT_EQ(ok("get_smart_query_files", {{"params", rules}, {"offset", 0}, {"limit", 0}}), json::Value::array());
  EXPECT_FALSE(ok("get_smart_query_files", {{"params", rules}, {"offset", 0}, {"limit", -1}}).empty());
  EXPECT_EQ(error("get_smart_query_files", {{"params", smart("[]")}, {"offset", 0}, {"limit", 5}}),
            "Error while getting smart query files: Smart query requires at least one rule");
}

TEST_F(QueryCommands, ArgumentsAreReadInOrderAndPositionsAnswerNull) {
  const json::Value p = params(by_id());
  EXPECT_NE(error("get_query_files", {{"offset", 0}, {"limit", 0}}), "");
  EXPECT_NE(error("get_query_files", {{"params", p}, {"offset", "x"}, {"limit", 0}}), "");
  EXPECT_EQ(ok("get_query_file_position", {{"params", p}, {"fileId", 0}}), nullptr);
  EXPECT_EQ(ok("get_query_file_position", {{"params", p}, {"fileId", lib.id("g.jpg")}}), nullptr);
  const json::Value ids = ok("get_query_file_ids", {{"params", p}});
  EXPECT_EQ(ok("get_query_file_position", {{"params", p}, {"fileId", ids[2]}}), 2);
}

TEST_F(QueryCommands, TimeLinesNeedADateSort) {
  QueryParams p = all_files();
  p.sort_type = 3;
  EXPECT_EQ(ok("get_query_time_line", {{"params", params(p)}}), json::Value::array());
  p.sort_type = 0;
  p.sort_order = 2;  // any non-zero order is newest first here
  const json::Value line = ok("get_query_time_line", {{"params", params(p)}});
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line[0].at("position"), 0);
  EXPECT_EQ(line[0].items().begin().key(), "date");  // free values sort keys; the record's own order is in the text
  for (std::size_t i = 1; i < line.size(); ++i)
    EXPECT_LT(line[i - 1].at("position").get<std::int64_t>(), line[i].at("position").get<std::int64_t>());
  const auto first = line[0], second = line[1];
  EXPECT_GT(std::tie(first.at("year"), first.at("month"), first.at("date")),
            std::tie(second.at("year"), second.at("month"), second.at("date")));
  cmds::Answer text = transport.call("get_query_time_line", {{"params", params(p)}});
  EXPECT_EQ(text.json.rfind(R"([{"year":)", 0), 0u) << text.json;
}

TEST_F(QueryCommands, GroupedWindowsCarryRowAndFileIndexes) {
  QueryParams p = all_files();
  p.search_all_subfolders = "/lib/Photos";
  p.sort_type = 9;
  p.group_by = 1;
  const json::Value all = ok("get_grouped_query_rows", {{"params", params(p)}, {"offset", 0}, {"limit", 100}});
  EXPECT_EQ(all.at("totalItemCount"), 7);
  EXPECT_EQ(all.at("totalRowCount"), 11);
  ASSERT_EQ(all.at("groups").size(), 4u);
  EXPECT_EQ(all.at("groups")[1].at("rowIndex"), 3);
  const json::Value& second_header = all.at("rows")[3];
  EXPECT_EQ(second_header.at("type"), "group");
  EXPECT_EQ(second_header.at("rowId"), "group-row-/lib/Photos/2024");
  const json::Value& b = all.at("rows")[4];
  EXPECT_EQ(b.at("type"), "item");
  EXPECT_EQ(b.at("fileIndex"), 2);
  EXPECT_EQ(b.at("file").at("name"), "b.jpg");
  EXPECT_EQ(b.at("rowId"), "item-row-" + std::to_string(lib.id("b.jpg")));
  EXPECT_EQ(ok("get_grouped_file_position", {{"params", params(p)}, {"fileId", lib.id("b.jpg")}}), 2);
  EXPECT_EQ(ok("get_group_file_ids", {{"params", params(p)}, {"groupId", "/lib/Photos/2024"}}),
            json::Value::array({lib.id("b.jpg")}));

  const json::Value first = ok("get_grouped_query_rows", {{"params", params(p)}, {"offset", 0}, {"limit", 1}});
  EXPECT_EQ(first.at("rows").size(), 1u);
  EXPECT_EQ(first.at("groups"), all.at("groups"));

  p.group_by = 0;
  EXPECT_EQ(ok("get_grouped_query_rows", {{"params", params(p)}, {"offset", 0}, {"limit", 100}}),
            json::parse_value(R"({"rows":[],"groups":[],"totalItemCount":0,"totalRowCount":0,"totalSize":0})"));
  EXPECT_EQ(ok("get_grouped_file_position", {{"params", params(p)}, {"fileId", lib.id("b.jpg")}}), nullptr);
}

TEST_F(QueryCommands, APersonFilterCountsAFileOnce) {
  QueryParams p = by_id();
  p.person_id = 1;  // twice on a.jpg, once on b.jpg
  const json::Value files = ok("get_query_files", {{"params", params(p)}, {"offset", 0}, {"limit", 0}});
  EXPECT_EQ(names(files), (Names{"a.jpg", "b.jpg"}));
  const json::Value count = ok("get_query_count_and_sum", {{"params", params(p)}});
  EXPECT_EQ(count[0], 2);
  EXPECT_EQ(count[1], files[0].at("size").get<std::int64_t>() + files[1].at("size").get<std::int64_t>());
}

TEST_F(QueryCommands, VisibleCountsOfTheCurrentOrOfARegisteredLibraryOnly) {
  const json::Value counts = ok("get_library_visible_counts", {{"id", nullptr}});
  EXPECT_EQ(counts, ok("get_library_visible_counts", json::Value::object()));
  EXPECT_GT(counts.at("all").get<std::int64_t>(), 0);
  // An id becomes a file name: one outside the registry is refused before any path is made.
  for (const char* id : {"../lib", "lib", "unknown"})
    EXPECT_EQ(error("get_library_visible_counts", {{"id", id}}),
              "Error while getting library visible counts: Library not found")
        << id;
}

// The array form may leave off the trailing fields that have defaults; one that stops before a
// field without a default is refused with the reader's length text.
TEST_F(QueryCommands, ArrayFormsLeaveOffTrailingDefaults) {
  QueryParams p = by_id();
  p.rating = -2;  // rated files only, so that the answer depends on the fields given
  const json::Ordered object = json::write(p);
  auto first = [&](std::size_t n) {
    json::Value a = json::Value::array();
    for (auto it = object.begin(); a.size() < n; ++it) a.push_back(json::parse_value(json::dump_value(*it)));
    return a;
  };
  const json::Value expected = ok("get_query_count_and_sum", {{"params", params(p)}});
  for (std::size_t n : {22u, 23u, 27u, 28u})
    EXPECT_EQ(ok("get_query_count_and_sum", {{"params", first(n)}}), expected) << n << " elements";
  EXPECT_EQ(error("get_query_count_and_sum", {{"params", first(21)}}),
            "invalid args `params` for command `get_query_count_and_sum`: invalid length 21, expected struct "
            "QueryParams with 28 elements");

  const std::string rules = R"([{"id": "r1", "field": "rating", "operator": "gte", "value": 1}])";
  const json::Value smart_expected = ok("get_smart_query_count_and_sum", {{"params", smart(rules)}});
  const json::Value seven = json::parse_value(R"([1, "all", )" + rules + R"(, false, 0, 9, 0])");
  EXPECT_EQ(ok("get_smart_query_count_and_sum", {{"params", seven}}), smart_expected);
  const json::Value six = json::parse_value(R"([1, "all", )" + rules + R"(, false, 0, 9])");
  EXPECT_EQ(error("get_smart_query_count_and_sum", {{"params", six}}),
            "invalid args `params` for command `get_smart_query_count_and_sum`: invalid length 6, expected struct "
            "SmartQueryParams with 16 elements");
}

// A grouped window's answer is written straight to text; it must be the tree writer's text byte
// for byte: header and item rows, every kind of file field, escapes, floats that JSON cannot hold
// (null, as always), absent values and empty lists.
TEST(GroupedRowText, MatchesTheTreeWriter) {
  AFile full;
  full.id = 42;
  full.folder_id = 7;
  full.name = "quote\" back\\ tab\t ctl\x01 é 中文 😀";
  full.size = 9'007'199'254'740'993;
  full.file_type = 1;
  full.width = 4294967295u;
  full.bit_depth = std::uint16_t{16};
  full.is_favorite = false;
  full.rating = -1;
  full.gps_latitude = std::nan("");
  full.gps_longitude = -std::numeric_limits<double>::infinity();
  full.gps_altitude = -0.0;
  full.e_f_number = "f/2.8";
  full.album_visible = true;
  full.cloud_only = true;
  AFile decimals = full;
  decimals.id.reset();  // a row without an id is still "item-row-0"
  decimals.gps_latitude = 48.858370000000001;
  decimals.gps_longitude = 1e-300;
  decimals.gps_altitude = 123456789012345680.0;

  const auto header = [](std::string group, std::string label, std::int64_t count, std::int64_t size) {
    GroupedQueryRow row;
    row.group_id = std::move(group);
    row.label = std::move(label);
    row.count = count;
    row.size = size;
    return row;
  };
  const auto item = [](std::string group, std::int64_t index, AFile file) {
    GroupedQueryRow row;
    row.group_id = std::move(group);
    row.file_index = index;
    row.file = std::move(file);
    return row;
  };
  GroupedQueryResult window;
  window.rows = {header("2024-05-01", "May 1, 2024", 2, 10), item("2024-05-01", 0, full),
                 header("\"odd\"/\n", "", 0, -1), item("\"odd\"/\n", 1, decimals), item("", 2, AFile{})};
  window.groups = {{"2024-05-01", "May 1, 2024", 2, 10, 0}};
  window.total_item_count = 3;
  window.total_row_count = 5;
  window.total_size = 11;
  EXPECT_EQ(cmds::grouped_window_text(window), json::write(window).dump());
  EXPECT_EQ(cmds::grouped_window_text(GroupedQueryResult{}), json::write(GroupedQueryResult{}).dump());

  GroupedQueryResult broken = window;
  broken.rows[0].label = "cut \xe4\xb8";  // not UTF-8: the same error as the tree writer
  EXPECT_THROW((void)json::write(broken).dump(), nlohmann::json::type_error);
  EXPECT_THROW((void)cmds::grouped_window_text(broken), nlohmann::json::type_error);
}

// The group table's text is reused while windows of one view follow each other; any change of
// the table, one field of one group or a group more or fewer, must be written anew.
TEST(GroupedRowText, TheGroupTableFollowsEveryChange) {
  const std::vector<GroupedQueryGroup> table = {
      {"1714521600", "1714521600", 2, 10, 0}, {"1714608000", "1714608000", 1, 5, 3}, {"unknown-date", "", 4, 0, 5}};
  const auto changed = [&](auto&& change) {
    std::vector<GroupedQueryGroup> t = table;
    change(t);
    return t;
  };
  const std::vector<std::pair<const char*, std::vector<GroupedQueryGroup>>> tables = {
      {"first", table},
      {"the same again", table},
      {"a count", changed([](auto& t) { t[1].count = 2; })},
      {"a size", changed([](auto& t) { t[0].size = -1; })},
      {"a label", changed([](auto& t) { t[2].label = "Unknown \"date\""; })},
      {"a group id", changed([](auto& t) { t[1].group_id = "1714694400"; })},
      {"a row index", changed([](auto& t) { t[2].row_index = 6; })},
      {"a group fewer", changed([](auto& t) { t.pop_back(); })},
      {"a group more", changed([](auto& t) { t.push_back({"0", "0", 1, 1, 10}); })},
      {"no groups", {}},
      {"the first again", table},
  };
  GroupedQueryResult window;
  window.total_item_count = 7;
  for (const auto& [what, groups] : tables) {
    window.groups = groups;
    window.total_row_count = static_cast<std::int64_t>(groups.size()) + 7;
    EXPECT_EQ(cmds::grouped_window_text(window), json::write(window).dump()) << what;
  }
  // A table that cannot be written is kept by nothing: it fails each time, and the table before
  // it is still written right.
  window.groups = changed([](auto& t) { t[0].label = "cut \xe4\xb8"; });
  EXPECT_THROW((void)cmds::grouped_window_text(window), nlohmann::json::type_error);
  EXPECT_THROW((void)cmds::grouped_window_text(window), nlohmann::json::type_error);
  window.groups = table;
  EXPECT_EQ(cmds::grouped_window_text(window), json::write(window).dump());
}

// Windows made from the same cached summaries reuse the table's text without comparing it; a
// table from other summaries is compared and written anew when it differs, also when the
// summaries it was last written from are gone and new ones take their place.
TEST(GroupedRowText, TheGroupTableFollowsItsSource) {
  const std::vector<GroupedQueryGroup> first = {{"1714521600", "1714521600", 2, 10, 0}};
  const std::vector<GroupedQueryGroup> second = {{"1714521600", "1714521600", 2, 11, 0}};
  GroupedQueryResult window;
  window.total_item_count = 2;
  window.total_row_count = 3;
  const auto text_of = [&](const std::vector<GroupedQueryGroup>& groups, std::shared_ptr<const void> source) {
    window.groups = groups;
    window.groups_source = std::move(source);
    return cmds::grouped_window_text(window);
  };
  const std::string first_text = json::write(GroupedQueryResult{{}, first, 2, 3, 0, {}}).dump();
  const std::string second_text = json::write(GroupedQueryResult{{}, second, 2, 3, 0, {}}).dump();
  auto source = std::make_shared<const int>(1);
  EXPECT_EQ(text_of(first, source), first_text);
  EXPECT_EQ(text_of(first, source), first_text);
  EXPECT_EQ(text_of(second, std::make_shared<const int>(2)), second_text);
  EXPECT_EQ(text_of(second, nullptr), second_text);
  EXPECT_EQ(text_of(first, nullptr), first_text);
  // Summaries dropped while their text is kept, and new ones made in their stead.
  source = std::make_shared<const int>(3);
  EXPECT_EQ(text_of(first, source), first_text);
  source.reset();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(text_of(second, std::make_shared<const int>(4 + i)), second_text);
}

// A day-grouped window of a cached view, asked again after each write: the answer is the one the
// query gives after the write, the group table included (sizes and counts of the same days).
TEST(QueryCommandsAtOnce, GroupedWindowsFollowEveryWrite) {
  FixtureLibrary lib;
  SettledConfig settled;
  cmds::TestTransport transport;
  QueryParams p = all_files();
  p.sort_type = 0;
  p.sort_order = 1;
  p.group_by = 2;
  p.calendar_sort = 1;
  const json::Value args = {{"params", json::parse_value(json::dump_value(json::write(p)))}, {"offset", 0}, {"limit", 3}};
  const auto expected = [&] {
    auto window = get_grouped_query_rows(p, 0, 3);
    EXPECT_TRUE(window && window->groups_source) << "not read from the cached view";
    return window ? json::write(*window).dump() : window.error();
  };
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"sizes changed by another connection", [&] { lib.exec("UPDATE afiles SET size = size + 7"); }},
      {"a file removed by its command",
       [&] { ASSERT_TRUE(transport.call("delete_db_file", {{"fileId", lib.id("b.jpg")}}).ok); }},
      {"a file added by another connection", [&] { lib.add_file({.name = "new.jpg", .folder = lib.folder("/lib/Photos"),
                                                                  .taken = local_time(2024, 5, 1, 9)}); }},
  };
  clear_view_cache();
  for (const auto& [what, write] : writes) {
    const cmds::Answer before = transport.call("get_grouped_query_rows", args);
    ASSERT_TRUE(before.ok) << before.json;
    EXPECT_EQ(transport.call("get_grouped_query_rows", args).json, before.json) << what;
    write();
    const cmds::Answer after = transport.call("get_grouped_query_rows", args);
    EXPECT_NE(after.json, before.json) << what;
    EXPECT_EQ(after.json, expected()) << what;
    EXPECT_EQ(transport.call("get_grouped_query_rows", args).json, after.json) << what;
  }
  clear_view_cache();
}

// The grouped window commands answer the written text, and the query's failure as their error.
TEST_F(QueryCommands, GroupedWindowsAnswerTheirTextOrTheQueryFailure) {
  QueryParams p = all_files();
  p.sort_type = 9;
  p.group_by = 1;
  const json::Value args = {{"params", params(p)}, {"offset", 1}, {"limit", 4}};
  auto window = get_grouped_query_rows(p, 1, 4);
  ASSERT_TRUE(window) << window.error();
  ASSERT_EQ(window->rows.size(), 4u);
  EXPECT_EQ(transport.call("get_grouped_query_rows", args).json, json::write(*window).dump());
  json::Value rules = smart(R"([{"id": "r1", "field": "rating", "operator": "gte", "value": 0}])");
  rules["groupBy"] = 1;
  auto smart_window = get_smart_grouped_query_rows(json::read<SmartQueryParams>(rules).value(), 0, 3);
  ASSERT_TRUE(smart_window) << smart_window.error();
  ASSERT_EQ(smart_window->rows.size(), 3u);
  cmds::Answer smart_answer =
      transport.call("get_smart_grouped_query_rows", {{"params", rules}, {"offset", 0}, {"limit", 3}});
  EXPECT_EQ(smart_answer.json, json::write(*smart_window).dump());
  json::Value no_rules = smart("[]");
  no_rules["groupBy"] = 1;
  EXPECT_EQ(error("get_smart_grouped_query_rows", {{"params", no_rules}, {"offset", 0}, {"limit", 5}}),
            "Error while getting smart grouped query rows: Smart query requires at least one rule");
}

// A warm count is answered where the call arrives, before any task runs, in the bytes its task
// writes; after a write (through a command or by another connection) the next call goes to the
// task again and answers the new count, and the one after it is at once again.
TEST(QueryCommandsAtOnce, AWarmCountIsAnsweredAtOnceUntilAWrite) {
  FixtureLibrary lib;
  SettledConfig settled;
  cmds::TestTransport transport(cmds::Bodies::global(), cmds::TestTransport::Manual);
  // Whether the call was answered before its task could run, and its answer.
  const auto count = [&](const QueryParams& p) {
    cmds::Pending pending =
        transport.invoke("get_query_count_and_sum", {{"params", json::parse_value(json::dump_value(json::write(p)))}});
    const bool at_once = pending.answered();
    transport.manual().run_all();
    EXPECT_EQ(pending.answer_count(), 1u);
    return std::pair{at_once, pending.wait()};
  };
  QueryParams rated = all_files();
  rated.rating = -2;
  struct Write {
    const char* name;
    QueryParams view;
    std::function<void()> run;
  };
  const std::vector<Write> writes = {
      {"a rating set by its command", rated,
       [&] { ASSERT_TRUE(transport.call("set_file_rating", {{"fileId", lib.id("x-y.jpg")}, {"rating", 4}}).ok); }},
      {"a file removed by its command", all_files(),
       [&] { ASSERT_TRUE(transport.call("delete_db_file", {{"fileId", lib.id("a.jpg")}}).ok); }},
      {"another connection", all_files(), [&] { lib.exec("UPDATE afiles SET size = size + 1"); }},
  };
  for (const Write& w : writes) {
    clear_view_cache();
    const auto [cold_at_once, cold] = count(w.view);
    EXPECT_FALSE(cold_at_once) << w.name << ": nothing cached yet";
    const auto [warm_at_once, warm] = count(w.view);
    EXPECT_TRUE(warm_at_once) << w.name;
    EXPECT_TRUE(warm.ok && warm.json == cold.json) << w.name << ": " << warm.json << " against " << cold.json;
    w.run();
    const auto [after_at_once, after] = count(w.view);
    EXPECT_FALSE(after_at_once) << w.name << ": answered from before the write";
    EXPECT_NE(after.json, cold.json) << w.name << " changed nothing the count shows";
    EXPECT_EQ(after.json, json::dump(get_query_count_and_sum(w.view, lib.clock).value())) << w.name;
    const auto [again_at_once, again] = count(w.view);
    EXPECT_TRUE(again_at_once) << w.name;
    EXPECT_EQ(again.json, after.json) << w.name;
  }
  // Arguments that do not read are left to the task, which answers their error.
  cmds::Pending bad = transport.invoke("get_query_count_and_sum", {{"params", 5}});
  EXPECT_FALSE(bad.answered());
  transport.manual().run_all();
  EXPECT_FALSE(bad.wait().ok);
  clear_view_cache();
}

}  // namespace
}  // namespace vyx::db::test

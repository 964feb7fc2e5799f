// Grouped views as a virtual list: each group of a query contributes one header row followed by
// one row per file. These bodies answer one window of that row list with the whole group table
// and totals, the file ids of one group, and the file index of one file (headers not counted).
// A grouping without a key is no failure: empty rows and groups, an empty list, or none.
// Every grouped view (plain, smart, a collection's) walks its rows with grouped_query_window.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/grouping.hpp"
#include "t_sqlite/query/query_params.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

struct GroupedQueryGroup {
  std::string group_id;
  std::string label;
  std::int64_t count = 0;
  std::int64_t size = 0;
  std::int64_t row_index = 0;  // row index of the group's header
  friend bool operator==(const GroupedQueryGroup&, const GroupedQueryGroup&) = default;
};

// A header row (`file` empty) or an item row (`file` set).
struct GroupedQueryRow {
  std::string group_id;
  // header
  std::string label;
  std::int64_t count = 0;
  std::int64_t size = 0;
  // item
  std::int64_t file_index = 0;
  std::optional<AFile> file;

  bool is_header() const { return !file.has_value(); }
  std::string row_id() const;  // "group-row-{group id}" or "item-row-{file id}"
};

struct GroupedQueryResult {
  std::vector<GroupedQueryRow> rows;
  std::vector<GroupedQueryGroup> groups;
  std::int64_t total_item_count = 0;
  std::int64_t total_row_count = 0;
  std::int64_t total_size = 0;
  // The cached group summaries `groups` was made from (never changed once cached), or null when
  // statements read them: windows with one source have the same group table. Not written.
  std::shared_ptr<const void> groups_source;
};

// One window of the grouped rows of the view that `conds` selects: the group table with every
// group's header row index, and the header and file rows with index in [max(offset, 0),
// offset + limit) (none when limit <= 0). Reads the group summaries once, then at most one slice
// of files per group that the window touches. Failures are the database's own texts.
Result<GroupedQueryResult> grouped_query_window(const GroupKey& key, const QueryConditions& conds,
                                                std::string_view group_order, std::string_view file_order,
                                                std::int64_t offset, std::int64_t limit);

Result<GroupedQueryResult> get_grouped_query_rows(const QueryParams& params, std::int64_t offset, std::int64_t limit,
                                                  const Clock& clock = system_clock());
Result<GroupedQueryResult> get_smart_grouped_query_rows(const SmartQueryParams& params, std::int64_t offset,
                                                        std::int64_t limit, const Clock& clock = system_clock());
Result<std::vector<std::int64_t>> get_group_file_ids(const QueryParams& params, const std::string& group_id,
                                                     const Clock& clock = system_clock());
Result<std::vector<std::int64_t>> get_smart_group_file_ids(const SmartQueryParams& params, const std::string& group_id,
                                                           const Clock& clock = system_clock());
Result<std::optional<std::int64_t>> get_grouped_file_position(const QueryParams& params, std::int64_t file_id,
                                                              const Clock& clock = system_clock());

}  // namespace vyx::db

// JSON forms (camelCase keys). A row is written in its header or item form, told apart by `type`.
template <>
struct vyx::json::Convert<vyx::db::GroupedQueryRow> {
  static Status read(const Node&, vyx::db::GroupedQueryRow&) { return fail("grouped rows are only written"); }
  static Ordered write(const vyx::db::GroupedQueryRow& row);
};

template <>
struct vyx::json::Record<vyx::db::GroupedQueryGroup> {
  using T = vyx::db::GroupedQueryGroup;
  static constexpr std::string_view name = "GroupedQueryGroup";
  static constexpr auto fields =
      std::make_tuple(required("groupId", &T::group_id), required("label", &T::label), required("count", &T::count),
                      required("size", &T::size), required("rowIndex", &T::row_index));
};
extern template struct vyx::json::Codec<vyx::db::GroupedQueryGroup>;

template <>
struct vyx::json::Record<vyx::db::GroupedQueryResult> {
  using T = vyx::db::GroupedQueryResult;
  static constexpr std::string_view name = "GroupedQueryResult";
  static constexpr auto fields = std::make_tuple(
      required("rows", &T::rows), required("groups", &T::groups), required("totalItemCount", &T::total_item_count),
      required("totalRowCount", &T::total_row_count), required("totalSize", &T::total_size));
};
extern template struct vyx::json::Codec<vyx::db::GroupedQueryResult>;

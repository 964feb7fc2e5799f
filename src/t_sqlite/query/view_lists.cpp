/*
 * Answers for a view's ids, totals, date groups and records, asking the cache first and walking
 * the snapshot only on a miss. One key, built from the database path, the filter, the order and
 * the bound values, names the id list; totals and groups add a suffix to it. The fast walk reports
 * whether its result is exact, and only an exact result is used. Otherwise the id list is read by
 * the plain statement, while totals and groups come back empty for the caller to handle.
 */
#include "t_sqlite/query/view_lists.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "t_sqlite/query/view_groups.hpp"
#include "t_sqlite/query/view_walks.hpp"
#include "t_sqlite/records.hpp"

// The view's cache entries, found or read by the walks (view_walks.hpp) and stored.
namespace vyx::db {
namespace {

// The filter text must be set, which cacheable_view tests; it is dereferenced here unchecked.
std::string key_of(const std::string& db_path, const ViewSpec& spec) {
  std::string key = fmt::format("{}\x1f{}\x1f{}\x1f", db_path, *spec.conds.filter_sql, spec.order_sql);
  for (const sqlite::Value& v : spec.conds.params) {
    // The value's type goes in before its text, so an integer 1 and a text "1" give different
    // keys. A null adds nothing but this digit and the separator.
    key += static_cast<char>('0' + v.index());
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::int64_t>) key += std::to_string(x);
          if constexpr (std::is_same_v<T, double>) key += fmt::format("{}", x);
          if constexpr (std::is_same_v<T, std::string>) key += x;
          if constexpr (std::is_same_v<T, sqlite::Blob>) key.append(x.begin(), x.end());
        },
        v);
    key += '\x1e';
  }
  return key;
}

// A view's count and size kept apart from its ids.
std::string totals_key_of(const std::string& view_key) { return view_key + "\x1ftotals"; }

}  // namespace

bool cacheable_view(const QueryConditions& conds) { return conds.filter_sql.has_value() && conds.join_sql.empty(); }

Result<std::shared_ptr<const CachedView>> cached_view(const ViewSnapshot& snap, const ViewSpec& spec) {
  const std::string key = key_of(snap.db_path(), spec);
  if (auto hit = find_cached_view(key, snap.generation())) return hit;
  VYX_TRY(view_walk::ReadView read, view_walk::read_view_fast(snap.connection(), spec, view_walk::Gather::order, nullptr));
  std::shared_ptr<const CachedView> view;
  if (read.exact) {
    view = std::make_shared<const CachedView>(std::move(read.view));
  } else {
    // The inexact ids are dropped and the whole view is read again, so what is stored below is
    // right in either case.
    VYX_TRY(CachedView plain, view_walk::read_view_plain(snap.connection(), spec));
    view = std::make_shared<const CachedView>(std::move(plain));
  }
  store_cached_view(key, snap.generation(), view);
  return view;
}

Result<std::optional<CachedTotals>> cached_totals(const ViewSnapshot& snap, const ViewSpec& spec) {
  const std::string key = key_of(snap.db_path(), spec);
  // A cached view without a total size cannot answer, since count and size are given together or
  // not at all; the lookup then goes on to the totals entry.
  if (auto view = find_cached_view(key, snap.generation()); view && view->total_size)
    return std::optional<CachedTotals>(CachedTotals{static_cast<std::int64_t>(view->ids.size()), view->total_size});
  const std::string totals_key = totals_key_of(key);
  if (auto hit = find_cached_totals(totals_key, snap.generation())) {
    if (!hit->total_size) return std::optional<CachedTotals>();
    return std::optional<CachedTotals>(*hit);
  }
  VYX_TRY(view_walk::ReadView read, view_walk::read_view_fast(snap.connection(), spec, view_walk::Gather::totals, nullptr));
  if (!read.exact || !read.view.total_size) return std::optional<CachedTotals>();
  const CachedTotals totals{read.count, read.view.total_size};
  store_cached_totals(totals_key, snap.generation(), std::make_shared<const CachedTotals>(totals));
  return std::optional<CachedTotals>(totals);
}

// Builds the same keys as cached_totals, so it finds what that stored for the same path, view and
// generation. A miss, a busy cache and an entry without a size all give none.
std::optional<CachedTotals> cached_totals_now(const std::string& db_path, const ViewSpec& spec,
                                             std::uint64_t generation) {
  const std::string key = key_of(db_path, spec);
  if (auto view = find_cached_view_now(key, generation); view && view->total_size)
    return CachedTotals{static_cast<std::int64_t>(view->ids.size()), view->total_size};
  if (auto hit = find_cached_totals_now(totals_key_of(key), generation); hit && hit->total_size) return *hit;
  return std::nullopt;
}

Result<std::shared_ptr<const CachedGroups>> cached_groups(const ViewSnapshot& snap, const ViewSpec& spec,
                                                          const DateGrouping& grouping) {
  const std::string view_key = key_of(snap.db_path(), spec);
  const std::string key = view_walk::groups_key(view_key, grouping);
  if (auto hit = find_cached_groups(key, snap.generation())) return hit;
  VYX_TRY(view_walk::ReadView read, view_walk::read_view_fast(snap.connection(), spec, view_walk::Gather::groups, &grouping));
  // A null pointer inside a successful result, not an error: callers must test the pointer as well
  // as the status.
  if (!read.exact) return std::shared_ptr<const CachedGroups>();
  // Shared before grouping because the group table may keep this very list instead of a copy of
  // its ids.
  auto view = std::make_shared<const CachedView>(std::move(read.view));
  auto stored = std::make_shared<const CachedGroups>(view_walk::group_view(read.tally, read.group_of, view, grouping));
  store_cached_groups(key, snap.generation(), stored);
  // The same walk also yields the view's ids, so they are stored under the view's own key and a
  // later cached_view call needs no walk.
  store_cached_view(view_key, snap.generation(), std::move(view));
  return stored;
}

Result<std::vector<AFile>> files_in_order(const ViewSnapshot& snap, const std::int64_t* ids, std::size_t n) {
  if (n == 0) return std::vector<AFile>{};
  std::string sql = afile_select_sql() + " WHERE a.id IN (";
  std::vector<sqlite::Value> params;
  params.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // One placeholder for each id, so n must stay within SQLite's limit on bound parameters.
    sql += i ? ",?" : "?";
    params.emplace_back(ids[i]);
  }
  sql += ")";
  // Pages are of one size while the user scrolls, so the text repeats: preparing this wide
  // statement anew cost about as much as reading its 200 rows.
  VYX_TRY(sqlite::CachedStatement st, snap.connection().prepare_cached(sql));
  VYX_TRY_STATUS(st->bind_values(params));
  VYX_TRY(std::vector<AFile> found, collect_files(*st));
  // An IN list promises no row order, so each found record is looked up by id: for ids 9, 4, 7
  // with rows 4 and 9 found, the answer is 9, 4.
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < found.size(); ++i) at.emplace(found[i].id.value_or(0), i);
  std::vector<AFile> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (auto it = at.find(ids[i]); it != at.end()) out.push_back(std::move(found[it->second]));
  return out;
}

}  // namespace vyx::db

#include "t_sqlite/query/view_lists.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {
namespace {

// ---- values as SQLite stores and orders them ----

sqlite::Value column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(st, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(st, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      return sqlite::Blob(p, p + sqlite3_column_bytes(st, i));
    }
    default:
      return nullptr;
  }
}

// NULL first, then numbers by value, then texts (BINARY collation), then blobs.
int storage_rank(const sqlite::Value& v) {
  switch (v.index()) {
    case 0:
      return 0;
    case 1:
    case 2:
      return 1;
    case 3:
      return 2;
    default:
      return 3;
  }
}

template <class Bytes>
int compare_bytes(const Bytes& a, const Bytes& b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    if (const int c = std::memcmp(a.data(), b.data(), n)) return c < 0 ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int compare_values(const sqlite::Value& a, const sqlite::Value& b) {
  const int ra = storage_rank(a), rb = storage_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1: {
      if (a.index() == 1 && b.index() == 1) {
        const auto x = std::get<1>(a), y = std::get<1>(b);
        return x < y ? -1 : x > y ? 1 : 0;
      }
      // An integer against a real: long double holds every 64-bit integer exactly.
      const long double x = a.index() == 1 ? static_cast<long double>(std::get<1>(a)) : std::get<2>(a);
      const long double y = b.index() == 1 ? static_cast<long double>(std::get<1>(b)) : std::get<2>(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case 2:
      return compare_bytes(std::get<3>(a), std::get<3>(b));
    default:
      return compare_bytes(std::get<4>(a), std::get<4>(b));
  }
}

// ---- the visibility picture ----

struct AlbumFilter {
  std::optional<std::int64_t> file_types, small_image_filter;
};

struct Visibility {
  std::unordered_map<std::int64_t, AlbumFilter> folders;  // folders in scope and searched
  std::unordered_set<std::int64_t> hidden;                // companion videos of visible Live Photos
};

// An integer or NULL; anything else leaves the decision to the statement.
bool read_int_or_null(sqlite3_stmt* st, int i, std::optional<std::int64_t>& out) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      out = sqlite3_column_int64(st, i);
      return true;
    case SQLITE_NULL:
      out.reset();
      return true;
    default:
      return false;
  }
}

// None when a stored value is of a kind the picture does not decide.
Result<std::optional<Visibility>> read_visibility(const sqlite::Connection& c) {
  Visibility v;
  {
    const std::string sql = fmt::format(
        "SELECT b.id, c.file_types, c.small_image_filter FROM afolders b JOIN albums c ON c.id = b.album_id"
        " WHERE b.id NOT IN ({}) AND {}",
        excluded_folder_ids_sql(), search_inclusion_sql());
    VYX_TRY(sqlite::Statement st, c.prepare(sql));
    while (true) {
      VYX_TRY(bool more, st.step());
      if (!more) break;
      AlbumFilter f;
      if (!read_int_or_null(st.get(), 1, f.file_types) || !read_int_or_null(st.get(), 2, f.small_image_filter))
        return std::optional<Visibility>();
      v.folders.emplace(sqlite3_column_int64(st.get(), 0), f);
    }
  }
  {
    // ">= the smallest integer" is "IS NOT NULL" in a form the companion index serves.
    const std::string sql = fmt::format(
        "SELECT primary_file.live_photo_video_id FROM afiles primary_file"
        " WHERE primary_file.live_photo_video_id >= -9223372036854775808 AND {}",
        in_album_scope_sql("primary_file"));
    VYX_TRY(sqlite::Statement st, c.prepare(sql));
    while (true) {
      VYX_TRY(bool more, st.step());
      if (!more) break;
      if (sqlite3_column_type(st.get(), 0) != SQLITE_INTEGER) return std::optional<Visibility>();
      v.hidden.insert(sqlite3_column_int64(st.get(), 0));
    }
  }
  return std::optional<Visibility>(std::move(v));
}

enum class Verdict { visible, hidden, undecided };

// The album scope test of one file row (columns 0 id, 1 folder, 2 kind, 3 width, 4 height).
Verdict judge(const Visibility& v, sqlite3_stmt* st) {
  std::optional<std::int64_t> folder, kind, width, height;
  if (!read_int_or_null(st, 1, folder) || !read_int_or_null(st, 2, kind) || !read_int_or_null(st, 3, width) ||
      !read_int_or_null(st, 4, height))
    return Verdict::undecided;
  if (!folder) return Verdict::hidden;
  const auto it = v.folders.find(*folder);
  if (it == v.folders.end()) return Verdict::hidden;
  const AlbumFilter& album = it->second;
  const std::int64_t bit = !kind ? 0 : *kind == 1 ? 1 : *kind == 2 ? 2 : *kind == 3 ? 4 : 0;
  if (!album.file_types || (*album.file_types & bit) == 0) return Verdict::hidden;
  const std::int64_t limit = album.small_image_filter.value_or(0);
  const bool big_enough = limit <= 0 || (kind && *kind == 2) || width.value_or(0) <= 0 ||
                          height.value_or(0) <= 0 || *width >= limit || *height >= limit;
  if (!big_enough) return Verdict::hidden;
  return v.hidden.contains(sqlite3_column_int64(st, 0)) ? Verdict::hidden : Verdict::visible;
}

// ---- sums as SQLite's SUM gives them ----

// Integers only; a real, a text or an overflow leaves the total to the statement.
struct SizeSum {
  std::int64_t total = 0;
  bool exact = true;
  void add(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_NULL:
        return;
      case SQLITE_INTEGER:
        if (__builtin_add_overflow(total, sqlite3_column_int64(st, i), &total)) exact = false;
        return;
      default:
        exact = false;
    }
  }
};

// ---- reading a view ----

std::string key_of(const ViewSnapshot& snap, const ViewSpec& spec) {
  std::string key = fmt::format("{}\x1f{}\x1f{}\x1f", snap.db_path(), *spec.conds.filter_sql, spec.order_sql);
  for (const sqlite::Value& v : spec.conds.params) {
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

// The sort terms other than the file id, which every row carries anyway.
std::vector<const OrderTerm*> value_terms(const ViewSpec& spec) {
  std::vector<const OrderTerm*> out;
  for (const OrderTerm& t : spec.order)
    if (t.expr != "a.id") out.push_back(&t);
  return out;
}

struct ReadView {
  CachedView view;
  // For a grouping: each file's period start in view order (none: no date).
  std::vector<std::optional<std::int64_t>> periods;
  std::vector<std::int64_t> sizes;  // for a grouping: each file's size, in view order
  bool exact = true;
};

// The view through the in-memory picture; `exact` false when the picture cannot decide it.
Result<ReadView> read_view_fast(const sqlite::Connection& c, const ViewSpec& spec, const DateGrouping* grouping) {
  ReadView out;
  VYX_TRY(std::optional<Visibility> visibility, read_visibility(c));
  if (!visibility) {
    out.exact = false;
    return out;
  }
  const std::vector<const OrderTerm*> terms = value_terms(spec);
  std::string columns = fmt::format("a.id, a.folder_id, a.file_type, a.width, a.height, {}", kSizeWithCompanionSql);
  for (const OrderTerm* t : terms) fmt::format_to(std::back_inserter(columns), ", {}", t->expr);
  if (grouping) fmt::format_to(std::back_inserter(columns), ", {}", grouping->column);
  const std::string sql = fmt::format("SELECT {}{}{}", columns, kFromFilesSql, *spec.conds.filter_sql);
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  VYX_TRY_STATUS(st.bind_values(spec.conds.params));

  const int first_key = 6;
  const int date_col = first_key + static_cast<int>(terms.size());
  std::vector<std::int64_t> ids;
  std::vector<sqlite::Value> keys;
  std::vector<std::optional<std::int64_t>> periods;
  std::vector<std::int64_t> sizes;
  SizeSum sum;
  while (true) {
    VYX_TRY(bool more, st.step());
    if (!more) break;
    const Verdict verdict = judge(*visibility, st.get());
    if (verdict == Verdict::undecided) {
      out.exact = false;
      return out;
    }
    if (verdict == Verdict::hidden) continue;
    ids.push_back(sqlite3_column_int64(st.get(), 0));
    sum.add(st.get(), 5);
    for (std::size_t k = 0; k < terms.size(); ++k) keys.push_back(column_value(st.get(), first_key + static_cast<int>(k)));
    if (grouping) {
      // Each file's size counts in its group's total; only integers are summed here.
      std::optional<std::int64_t> size;
      if (!read_int_or_null(st.get(), 5, size)) {
        out.exact = false;
        return out;
      }
      sizes.push_back(size.value_or(0));
      std::optional<std::int64_t> date;
      if (!read_int_or_null(st.get(), date_col, date)) {
        out.exact = false;
        return out;
      }
      std::optional<std::int64_t> period;
      if (date) {
        period = local_period_start(*date, grouping->period);
        if (!period) {
          out.exact = false;
          return out;
        }
      }
      periods.push_back(period);
    }
  }

  // Sort row numbers by the view's order: the value terms, then the id in its direction.
  std::vector<std::uint32_t> order(ids.size());
  std::iota(order.begin(), order.end(), 0u);
  const std::size_t n_terms = terms.size();
  bool id_descending = false;
  for (const OrderTerm& t : spec.order)
    if (t.expr == "a.id") id_descending = t.descending();
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    for (std::size_t k = 0; k < n_terms; ++k) {
      const int c = compare_values(keys[x * n_terms + k], keys[y * n_terms + k]);
      if (c != 0) return terms[k]->descending() ? c > 0 : c < 0;
    }
    return id_descending ? ids[x] > ids[y] : ids[x] < ids[y];
  });
  keys.clear();
  keys.shrink_to_fit();

  out.view.ids.reserve(ids.size());
  for (std::uint32_t i : order) out.view.ids.push_back(ids[i]);
  if (sum.exact) out.view.total_size = sum.total;
  if (grouping) {
    out.periods.reserve(order.size());
    out.sizes.reserve(order.size());
    for (std::uint32_t i : order) {
      out.periods.push_back(periods[i]);
      out.sizes.push_back(sizes[i]);
    }
  }
  return out;
}

// The view by the plain statement, in SQLite's own order.
Result<CachedView> read_view_plain(const sqlite::Connection& c, const ViewSpec& spec) {
  const std::string sql = fmt::format("SELECT a.id, {}{}{}{} ORDER BY {}", kSizeWithCompanionSql, kFromFilesSql,
                                      spec.conds.join_sql, spec.conds.where_sql, spec.order_sql);
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  VYX_TRY_STATUS(st.bind_values(spec.conds.params));
  CachedView view;
  SizeSum sum;
  while (true) {
    VYX_TRY(bool more, st.step());
    if (!more) break;
    view.ids.push_back(sqlite3_column_int64(st.get(), 0));
    sum.add(st.get(), 1);
  }
  if (sum.exact) view.total_size = sum.total;
  return view;
}

// Day, month and year groups in the order of their statement: the period start as an integer
// (an unknown date counts as 0) in the chosen direction, then the id text without case, under
// which "0" comes before "unknown-…".
std::optional<CachedGroups> group_view(const ReadView& read, const DateGrouping& grouping) {
  struct Group {
    std::optional<std::int64_t> period;
    std::int64_t count = 0;
    std::int64_t size = 0;
    std::vector<std::int64_t> ids;
  };
  std::vector<Group> groups;
  std::unordered_map<std::int64_t, std::size_t> by_period;
  std::optional<std::size_t> unknown;
  for (std::size_t i = 0; i < read.view.ids.size(); ++i) {
    const std::optional<std::int64_t>& period = read.periods[i];
    std::size_t g = 0;
    if (!period) {
      if (!unknown) {
        unknown = groups.size();
        groups.push_back({});
      }
      g = *unknown;
    } else {
      auto [it, inserted] = by_period.try_emplace(*period, groups.size());
      if (inserted) groups.push_back({period});
      g = it->second;
    }
    Group& group = groups[g];
    ++group.count;
    if (__builtin_add_overflow(group.size, read.sizes[i], &group.size)) return std::nullopt;
    group.ids.push_back(read.view.ids[i]);
  }
  std::sort(groups.begin(), groups.end(), [&](const Group& x, const Group& y) {
    const std::int64_t vx = x.period.value_or(0), vy = y.period.value_or(0);
    if (vx != vy) return grouping.newest_first ? vx > vy : vx < vy;
    return x.period.has_value() && !y.period.has_value();
  });
  CachedGroups out;
  out.ids.reserve(read.view.ids.size());
  for (Group& g : groups) {
    std::string id = g.period ? std::to_string(*g.period) : std::string(grouping.unknown_id);
    out.summaries.push_back(GroupSummary{id, id, g.count, g.size});
    out.first.push_back(out.ids.size());
    out.ids.insert(out.ids.end(), g.ids.begin(), g.ids.end());
  }
  return out;
}

std::string groups_key(const std::string& view_key, const DateGrouping& g) {
  return fmt::format("{}\x1fgroups\x1f{}\x1f{}\x1f{}", view_key, g.column, static_cast<int>(g.period),
                     g.newest_first ? 1 : 0);
}

}  // namespace

bool cacheable_view(const QueryConditions& conds) { return conds.filter_sql.has_value() && conds.join_sql.empty(); }

Result<std::shared_ptr<const CachedView>> cached_view(const ViewSnapshot& snap, const ViewSpec& spec) {
  const std::string key = key_of(snap, spec);
  if (auto hit = find_cached_view(key, snap.generation())) return hit;
  VYX_TRY(ReadView read, read_view_fast(snap.connection(), spec, nullptr));
  std::shared_ptr<const CachedView> view;
  if (read.exact) {
    view = std::make_shared<const CachedView>(std::move(read.view));
  } else {
    VYX_TRY(CachedView plain, read_view_plain(snap.connection(), spec));
    view = std::make_shared<const CachedView>(std::move(plain));
  }
  store_cached_view(key, snap.generation(), view);
  return view;
}

Result<std::shared_ptr<const CachedGroups>> cached_groups(const ViewSnapshot& snap, const ViewSpec& spec,
                                                          const DateGrouping& grouping) {
  const std::string view_key = key_of(snap, spec);
  const std::string key = groups_key(view_key, grouping);
  if (auto hit = find_cached_groups(key, snap.generation())) return hit;
  VYX_TRY(ReadView read, read_view_fast(snap.connection(), spec, &grouping));
  if (!read.exact) return std::shared_ptr<const CachedGroups>();
  std::optional<CachedGroups> groups = group_view(read, grouping);
  if (!groups) return std::shared_ptr<const CachedGroups>();
  auto stored = std::make_shared<const CachedGroups>(std::move(*groups));
  store_cached_groups(key, snap.generation(), stored);
  store_cached_view(view_key, snap.generation(), std::make_shared<const CachedView>(std::move(read.view)));
  return stored;
}

Result<std::vector<AFile>> files_in_order(const ViewSnapshot& snap, const std::int64_t* ids, std::size_t n) {
  if (n == 0) return std::vector<AFile>{};
  std::string sql = afile_select_sql() + " WHERE a.id IN (";
  std::vector<sqlite::Value> params;
  params.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    sql += i ? ",?" : "?";
    params.emplace_back(ids[i]);
  }
  sql += ")";
  VYX_TRY(sqlite::Statement st, snap.connection().prepare(sql));
  VYX_TRY_STATUS(st.bind_values(params));
  VYX_TRY(std::vector<AFile> found, collect_files(st));
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < found.size(); ++i) at.emplace(found[i].id.value_or(0), i);
  std::vector<AFile> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (auto it = at.find(ids[i]); it != at.end()) out.push_back(std::move(found[it->second]));
  return out;
}

}  // namespace vyx::db

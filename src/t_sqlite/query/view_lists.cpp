#include "t_sqlite/query/view_lists.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/records.hpp"
#include "t_sqlite/row_fold.hpp"

namespace vyx::db {
namespace {

// ---- rows of a walk ----

// One row of a walk, column by column: a stepped statement's columns, or the values a row fold
// hands over (row_fold.hpp). Both are read with SQLite's value functions, which give what the
// column functions give.
struct StepRow {
  sqlite3_stmt* st;
  sqlite3_value* at(int i) const { return sqlite3_column_value(st, i); }
};
struct FoldRow {
  sqlite3_value** values;
  sqlite3_value* at(int i) const { return values[i]; }
};

// ---- sort keys as SQLite stores and orders them ----

// One sort key of one file: an integer, a real's bits, or a text or blob kept in the key arena.
struct KeyCell {
  std::int64_t v = 0;
  std::uint32_t len = 0;
  std::uint8_t type = SQLITE_NULL;
};

// The sort keys of a view's files, kept flat: a million files cost no allocation each.
struct KeyArena {
  std::string bytes;

  template <class Row>
  KeyCell read(const Row& row, int i) {
    KeyCell cell;
    sqlite3_value* value = row.at(i);
    cell.type = static_cast<std::uint8_t>(sqlite3_value_type(value));
    switch (cell.type) {
      case SQLITE_INTEGER:
        cell.v = sqlite3_value_int64(value);
        break;
      case SQLITE_FLOAT:
        cell.v = std::bit_cast<std::int64_t>(sqlite3_value_double(value));
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const void* p = cell.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(value))
                                                 : sqlite3_value_blob(value);
        cell.len = static_cast<std::uint32_t>(sqlite3_value_bytes(value));
        cell.v = static_cast<std::int64_t>(bytes.size());
        if (cell.len > 0) bytes.append(static_cast<const char*>(p), cell.len);
        break;
      }
      default:
        cell.type = SQLITE_NULL;
    }
    return cell;
  }
};

// NULL first, then numbers by value, then texts (BINARY collation), then blobs.
int storage_rank(std::uint8_t type) {
  switch (type) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return 1;
    case SQLITE_TEXT:
      return 2;
    case SQLITE_BLOB:
      return 3;
    default:
      return 0;
  }
}

int compare_cells(const KeyCell& a, const KeyCell& b, const std::string& arena) {
  if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return a.v < b.v ? -1 : a.v > b.v ? 1 : 0;
  const int ra = storage_rank(a.type), rb = storage_rank(b.type);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1: {
      // An integer against a real: long double holds every 64-bit integer exactly.
      const auto number = [](const KeyCell& c) -> long double {
        return c.type == SQLITE_INTEGER ? static_cast<long double>(c.v) : std::bit_cast<double>(c.v);
      };
      const long double x = number(a), y = number(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default: {
      const std::size_t n = std::min(a.len, b.len);
      if (n > 0) {
        if (const int c = std::memcmp(arena.data() + a.v, arena.data() + b.v, n)) return c < 0 ? -1 : 1;
      }
      return a.len < b.len ? -1 : a.len > b.len ? 1 : 0;
    }
  }
}

// ---- the visibility picture ----

struct AlbumFilter {
  std::optional<std::int64_t> file_types, small_image_filter;
  bool searched = true;  // false: the folder lies under one excluded from search
};

// Folder ids to their album's filter: a table by id while ids are dense, a map beyond.
class FolderScope {
 public:
  void add(std::int64_t folder, const AlbumFilter& filter) { pending_.emplace_back(folder, filter); }
  void seal() {
    std::int64_t top = -1;
    for (const auto& [id, f] : pending_) top = std::max(top, id);
    const bool dense = top < 4 * static_cast<std::int64_t>(pending_.size()) + 65536;
    if (dense) slot_.assign(static_cast<std::size_t>(top + 1), -1);
    for (const auto& [id, f] : pending_) {
      const auto at = static_cast<std::int32_t>(filters_.size());
      filters_.push_back(f);
      if (dense && id >= 0)
        slot_[static_cast<std::size_t>(id)] = at;
      else
        sparse_.emplace(id, at);
    }
    pending_.clear();
    pending_.shrink_to_fit();
  }
  const AlbumFilter* find(std::int64_t folder) const {
    if (folder >= 0 && static_cast<std::uint64_t>(folder) < slot_.size()) {
      const std::int32_t at = slot_[static_cast<std::size_t>(folder)];
      return at < 0 ? nullptr : &filters_[static_cast<std::size_t>(at)];
    }
    const auto it = sparse_.find(folder);
    return it == sparse_.end() ? nullptr : &filters_[static_cast<std::size_t>(it->second)];
  }

 private:
  std::vector<std::pair<std::int64_t, AlbumFilter>> pending_;
  std::vector<std::int32_t> slot_;
  std::unordered_map<std::int64_t, std::int32_t> sparse_;
  std::vector<AlbumFilter> filters_;
};

// File ids: a bit per id up to a bound, a hash set beyond it.
class IdSet {
 public:
  void insert(std::int64_t id) {
    if (id >= 0 && id < kDenseLimit) {
      const auto word = static_cast<std::size_t>(id >> 6);
      if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2), 0);
      bits_[word] |= std::uint64_t{1} << (id & 63);
    } else {
      sparse_.insert(id);
    }
  }
  bool contains(std::int64_t id) const {
    if (id >= 0 && id < kDenseLimit) {
      const auto word = static_cast<std::size_t>(id >> 6);
      return word < bits_.size() && (bits_[word] >> (id & 63) & 1) != 0;
    }
    return !sparse_.empty() && sparse_.contains(id);
  }

 private:
  static constexpr std::int64_t kDenseLimit = std::int64_t{1} << 26;  // 8 MiB of bits at most
  std::vector<std::uint64_t> bits_;
  std::unordered_set<std::int64_t> sparse_;
};

// Values by id, gathered in any order, then sorted once and found by halving: tens of thousands
// of them cost no allocation each.
class ValuesById {
 public:
  void add(std::int64_t id, std::int64_t value) {
    items_.emplace_back(id, value);
    sorted_ = false;
  }
  // Sorts what was added; of two values for one id the first added stays.
  void seal() {
    if (sorted_) return;
    std::stable_sort(items_.begin(), items_.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    items_.erase(std::unique(items_.begin(), items_.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
                 items_.end());
    sorted_ = true;
  }
  bool empty() const { return items_.empty(); }
  // Only after seal().
  const std::int64_t* find(std::int64_t id) const {
    const auto it = std::lower_bound(items_.begin(), items_.end(), id,
                                     [](const auto& item, std::int64_t key) { return item.first < key; });
    return it != items_.end() && it->first == id ? &it->second : nullptr;
  }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> items_;
  bool sorted_ = true;
};

struct Visibility {
  FolderScope folders;  // folders in album scope, searched or not
  IdSet hidden;         // companion videos of Live Photos in scope
  // Every still with a companion, in scope or not, and the companion it names: the size of a
  // still counts its companion's too (0 when it is gone or has no size). The companions' sizes
  // are read by the walk itself where it passes them, since looking each one up reads a page of
  // the table per companion; false when a companion column is not an integer.
  IdSet stills;
  IdSet companions;
  // Stills and companions both: the walk tests the three sets above only for a file in this one
  // (a library of a million files has some ten thousand Live Photos).
  IdSet live;
  bool any_size_limit = false;  // whether an album of a searched folder leaves out small pictures
  ValuesById companion_of;  // by still
  bool companion_ids_exact = true;
};

// An integer or NULL; anything else leaves the decision to the statement. The column is taken
// once and its kind and value read from it: each sqlite3_column_* call checks the statement and
// the column again, and a walk reads some five columns of each of a million rows.
bool read_int_or_null(sqlite3_value* v, std::optional<std::int64_t>& out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      out = sqlite3_value_int64(v);
      return true;
    case SQLITE_NULL:
      out.reset();
      return true;
    default:
      return false;
  }
}
template <class Row>
bool read_int_or_null(const Row& row, int i, std::optional<std::int64_t>& out) {
  return read_int_or_null(row.at(i), out);
}

enum class Verdict { visible, hidden, undecided };

// Whether a file's album admits it (columns `at` kind, `at + 1` width, `at + 2` height), as the
// album file filter of the statements decides.
template <class Row>
Verdict album_admits(const AlbumFilter& album, const Row& st, int at) {
  std::optional<std::int64_t> kind, width, height;
  if (!read_int_or_null(st, at, kind)) return Verdict::undecided;
  const std::int64_t bit = !kind ? 0 : *kind == 1 ? 1 : *kind == 2 ? 2 : *kind == 3 ? 4 : 0;
  if (!album.file_types || (*album.file_types & bit) == 0) return Verdict::hidden;
  const std::int64_t limit = album.small_image_filter.value_or(0);
  // Width and height matter only to an album that leaves out small pictures.
  if (limit > 0 && *kind != 2) {
    if (!read_int_or_null(st, at + 1, width) || !read_int_or_null(st, at + 2, height)) return Verdict::undecided;
    const bool big_enough =
        width.value_or(0) <= 0 || height.value_or(0) <= 0 || *width >= limit || *height >= limit;
    if (!big_enough) return Verdict::hidden;
  }
  return Verdict::visible;
}

// None when a stored value is of a kind the picture does not decide.
Result<std::optional<Visibility>> read_visibility(const sqlite::Connection& c) {
  Visibility v;
  bool any_album_size_limit = false;  // searched or not: a still's scope is its album's
  {
    const std::string sql = fmt::format(
        "SELECT b.id, c.file_types, c.small_image_filter, {} FROM afolders b JOIN albums c ON c.id = b.album_id"
        " WHERE b.id NOT IN ({})",
        search_inclusion_sql(), excluded_folder_ids_sql());
    VYX_TRY(sqlite::Statement st, c.prepare(sql));
    while (true) {
      VYX_TRY(bool more, st.step());
      if (!more) break;
      AlbumFilter f;
      const StepRow row{st.get()};
      if (!read_int_or_null(row, 1, f.file_types) || !read_int_or_null(row, 2, f.small_image_filter))
        return std::optional<Visibility>();
      f.searched = sqlite3_column_int64(st.get(), 3) != 0;
      v.folders.add(sqlite3_column_int64(st.get(), 0), f);
      if (f.small_image_filter.value_or(0) > 0) {
        any_album_size_limit = true;
        if (f.searched) v.any_size_limit = true;
      }
    }
    v.folders.seal();
  }
  {
    // Every still with a companion, in scope or not, read from the companion index alone: the
    // size expression adds the companion's size to any file whose companion column is set, and
    // a still in its album's scope hides its companion. ">= the smallest integer" is "IS NOT
    // NULL" in a form that index serves.
    // Width and height only where an album leaves out small pictures, as in the walks.
    VYX_TRY(sqlite::Statement st,
            c.prepare(fmt::format("SELECT s.id, s.live_photo_video_id, s.folder_id, s.file_type, {} FROM afiles s"
                                  " WHERE s.live_photo_video_id >= -9223372036854775808",
                                  any_album_size_limit ? "s.width, s.height" : "NULL, NULL")));
    while (true) {
      VYX_TRY(bool more, st.step());
      if (!more) break;
      const bool integer_companion = sqlite3_column_type(st.get(), 1) == SQLITE_INTEGER;
      if (!integer_companion) v.companion_ids_exact = false;
      const std::int64_t still = sqlite3_column_int64(st.get(), 0);
      const std::int64_t companion = sqlite3_column_int64(st.get(), 1);
      v.stills.insert(still);
      v.companions.insert(companion);
      v.live.insert(still);
      v.live.insert(companion);
      v.companion_of.add(still, companion);
      std::optional<std::int64_t> folder;
      if (!read_int_or_null(StepRow{st.get()}, 2, folder)) return std::optional<Visibility>();
      const AlbumFilter* album = folder ? v.folders.find(*folder) : nullptr;
      if (!album) continue;
      const Verdict scope = album_admits(*album, StepRow{st.get()}, 3);
      if (scope == Verdict::undecided) return std::optional<Visibility>();
      if (scope == Verdict::hidden) continue;
      if (!integer_companion) return std::optional<Visibility>();
      v.hidden.insert(companion);
    }
    v.companion_of.seal();
  }
  return std::optional<Visibility>(std::move(v));
}

// The album scope test of one file row (columns 0 id, given as `id`, 1 folder, 2 kind, 3 width,
// 4 height); `live`: whether the id is in `v.live`.
template <class Row>
Verdict judge(const Visibility& v, const Row& st, std::int64_t id, bool live) {
  std::optional<std::int64_t> folder;
  if (!read_int_or_null(st, 1, folder)) return Verdict::undecided;
  if (!folder) return Verdict::hidden;
  const AlbumFilter* album = v.folders.find(*folder);
  if (!album || !album->searched) return Verdict::hidden;
  if (const Verdict scope = album_admits(*album, st, 2); scope != Verdict::visible) return scope;
  return live && v.hidden.contains(id) ? Verdict::hidden : Verdict::visible;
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
  // A value found exact (`ok`) or not; NULL adds nothing.
  void add(bool ok, const std::optional<std::int64_t>& v) {
    if (!ok)
      exact = false;
    else if (v && __builtin_add_overflow(total, *v, &total))
      exact = false;
  }
};

// The companions' sizes a walk has seen, and the stills it showed whose size still lacks their
// companion's.
struct CompanionSizes {
  ValuesById size;  // of companions seen (NULL counts as 0)
  struct Pending {
    std::int64_t still = 0;
    std::int64_t companion = 0;  // the file its companion column names
    std::size_t at = 0;    // its place among the shown files, in walk order
    std::int64_t own = 0;  // its own size
    std::optional<std::int64_t> taken_date;  // the still's, when the walk reads it
    std::optional<std::int64_t> extra;       // the companion's size once found (0: gone)
  };
  std::vector<Pending> pending;
  bool exact = true;  // false once a companion's size was not an integer
  int taken_date_col = -1;  // the walk's column of the taken date, or -1
  template <class Row>
  void record(const Row& st, std::int64_t id, int col) {
    std::optional<std::int64_t> v;
    if (!read_int_or_null(st, col, v)) exact = false;
    size.add(id, v.value_or(0));
  }
  template <class Row>
  void add_pending(const Row& row, std::int64_t still, std::int64_t companion, std::size_t at, std::int64_t own) {
    Pending p{still, companion, at, own, std::nullopt, std::nullopt};
    if (taken_date_col >= 0) {
      sqlite3_value* date = row.at(taken_date_col);
      if (sqlite3_value_type(date) == SQLITE_INTEGER) p.taken_date = sqlite3_value_int64(date);
    }
    pending.push_back(p);
  }
  // Gives each pending still the size of its companion where one was recorded (sealed); false
  // while some still lacks it. Each still looks its companion up once, not once per step.
  bool take_found() {
    bool all = true;
    for (Pending& p : pending) {
      if (p.extra) continue;
      if (const std::int64_t* found = size.find(p.companion))
        p.extra = *found;
      else
        all = false;
    }
    return all;
  }
};

std::vector<std::string> plan_of(const sqlite::Connection& c, const std::string& sql,
                                 const std::vector<sqlite::Value>& params);
bool plan_mentions(const std::vector<std::string>& plan, std::string_view text);

// The timeline's index holds every file's size under its taken date and id (see read_in_walk_order).
constexpr std::string_view kTimelineWalkIndex = "idx_afiles_timeline_columns";

// Companions of a Live Photo are taken when their still is. Looked up under the still's date in
// the timeline's index, in date order, one companion after another finds its size in pages
// read just before; looked up by id in the files' table, each read a page of its own (a rated
// view of a million files: some 30,000 pages, a third of the count's time). A companion of
// another date is not found there and is left to the lookup by id; an entry of that id is the
// companion whatever the date, ids being unique.
Status look_up_sizes_by_date(const sqlite::Connection& c, CompanionSizes& sizes) {
  std::vector<std::pair<std::int64_t, std::int64_t>> wanted;  // (date, companion)
  for (const CompanionSizes::Pending& p : sizes.pending)
    if (!p.extra && p.taken_date) wanted.emplace_back(*p.taken_date, p.companion);
  if (wanted.empty()) return ok();
  const std::string sql = fmt::format(
      "SELECT a.id, a.size FROM afiles a INDEXED BY {} WHERE a.taken_date = ?1 AND a.id = ?2 AND a.id IS NOT NULL",
      kTimelineWalkIndex);
  // A database without the index (or one SQLite would not read this way) leaves all to the lookup by id.
  if (!plan_mentions(plan_of(c, sql, {std::int64_t{0}, std::int64_t{0}}),
                     fmt::format("USING COVERING INDEX {}", kTimelineWalkIndex)))
    return ok();
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  for (const auto& [date, companion] : wanted) {
    VYX_TRY_STATUS(st.bind_values({date, companion}));
    VYX_TRY(bool found, st.step());
    if (found) sizes.record(StepRow{st.get()}, companion, 1);
    st.reset();
  }
  sizes.size.seal();
  return ok();
}

// Finds the sizes of the pending stills' companions: those the walk passed, then those a filter
// left out of it.
Status look_up_companion_sizes(const sqlite::Connection& c, CompanionSizes& sizes) {
  sizes.size.seal();
  if (sizes.take_found()) return ok();
  VYX_TRY_STATUS(look_up_sizes_by_date(c, sizes));
  if (sizes.take_found()) return ok();
  std::vector<std::int64_t> missing;
  for (const CompanionSizes::Pending& p : sizes.pending)
    if (!p.extra) missing.push_back(p.companion);
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  constexpr std::size_t kChunk = 500;
  for (std::size_t from = 0; from < missing.size(); from += kChunk) {
    const std::size_t n = std::min(kChunk, missing.size() - from);
    std::string sql = "SELECT id, size FROM afiles WHERE id IN (";
    std::vector<sqlite::Value> params;
    for (std::size_t i = 0; i < n; ++i) {
      sql += i ? ",?" : "?";
      params.emplace_back(missing[from + i]);
    }
    sql += ")";
    VYX_TRY(sqlite::Statement st, c.prepare(sql));
    VYX_TRY_STATUS(st.bind_values(params));
    while (true) {
      VYX_TRY(bool more, st.step());
      if (!more) break;
      sizes.record(StepRow{st.get()}, sqlite3_column_int64(st.get(), 0), 1);
    }
  }
  for (std::int64_t gone : missing) sizes.size.add(gone, 0);  // after those found, so only the gone take it
  sizes.size.seal();
  sizes.take_found();
  return ok();
}

// Hands each pending still with its companion's size to `add(pending, companion size)`, which
// answers false on an overflow. False when a size is not one the walk can add (not an integer,
// or an overflow).
template <class Add>
Result<bool> add_companion_sizes(const sqlite::Connection& c, const Visibility& v, CompanionSizes& sizes, Add&& add) {
  if (sizes.pending.empty()) return true;
  if (!v.companion_ids_exact) return false;
  VYX_TRY_STATUS(look_up_companion_sizes(c, sizes));
  if (!sizes.exact) return false;
  for (const CompanionSizes::Pending& p : sizes.pending) {
    const std::int64_t extra = *p.extra;
    std::int64_t both = 0;
    if (__builtin_add_overflow(p.own, extra, &both) || !add(p, extra)) return false;
  }
  return true;
}

// A walk for a view's order alone leaves its total size unknown: the sizes of the companions
// its filter left out would have to be looked up (a rated view of a million files: a quarter of
// the walk), and a count asked later is answered by a walk of its own.
void leave_out_companion_sizes(SizeSum& sum) { sum.exact = false; }

// ---- memory of one walk ----

// The walk's large, short-lived tables are mapped from the system and handed back when freed.
// From the allocator they would stay with the thread that walked: every worker that once read a
// large view would keep tens of megabytes it no longer uses.
template <class T>
struct WalkAllocator {
  using value_type = T;
  static constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
  WalkAllocator() = default;
  template <class U>
  WalkAllocator(const WalkAllocator<U>&) {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedFrom) return std::allocator<T>().allocate(n);
    // Populated at once: a walk fills its tables end to end, and faulting them in page by page
    // cost more than the walk's own work on them.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedFrom)
      std::allocator<T>().deallocate(p, n);
    else
      munmap(p, bytes);
  }
  // A table sized at once is written before it is read: resize() leaves its room as it came
  // (zeros, when mapped) instead of filling it again. A value given is still written.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const WalkAllocator&, const WalkAllocator&) { return true; }
};
template <class T>
using WalkVector = std::vector<T, WalkAllocator<T>>;

// ---- reading a view ----

std::string key_of(const std::string& db_path, const ViewSpec& spec) {
  std::string key = fmt::format("{}\x1f{}\x1f{}\x1f", db_path, *spec.conds.filter_sql, spec.order_sql);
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

// What one walk of a view gathers: only its totals (a count asked first), the ordered ids, or
// the ordered ids with what its date groups need.
enum class Gather { totals, order, groups };

// The date groups of a view as the first walk finds them: each group's period, count and size,
// in the order the walk met them. Neither depends on the view's order.
struct GroupTally {
  struct Group {
    std::optional<std::int64_t> period;  // none: no date
    std::int64_t count = 0;
    std::int64_t size = 0;
  };
  std::vector<Group> groups;
  std::unordered_map<std::int64_t, std::uint32_t> by_period;
  std::optional<std::uint32_t> unknown;
  // Files of one day follow one another in the walk: the last group found is tried first.
  std::optional<std::int64_t> last_period;
  std::uint32_t last = 0;
  bool has_last = false;

  // The group of a file of this period, counted with its size; none when the size overflows.
  std::optional<std::uint32_t> add(const std::optional<std::int64_t>& period, std::int64_t size) {
    std::uint32_t g = 0;
    if (has_last && last_period == period) {
      g = last;
    } else if (!period) {
      if (!unknown) {
        unknown = static_cast<std::uint32_t>(groups.size());
        groups.push_back({});
      }
      g = *unknown;
    } else {
      auto [it, inserted] = by_period.try_emplace(*period, static_cast<std::uint32_t>(groups.size()));
      if (inserted) groups.push_back({period, 0, 0});
      g = it->second;
    }
    has_last = true;
    last_period = period;
    last = g;
    ++groups[g].count;
    if (!add_size(g, size)) return std::nullopt;
    return g;
  }
  bool add_size(std::uint32_t g, std::int64_t size) {
    return !__builtin_add_overflow(groups[g].size, size, &groups[g].size);
  }
};

struct ReadView {
  CachedView view;
  std::int64_t count = 0;  // the view's files, also when only the totals were gathered
  GroupTally tally;                   // for a grouping
  WalkVector<std::uint32_t> group_of;  // for a grouping: each file's group, in view order
  bool exact = true;
  bool order_broken = false;  // a fold gave the rows out of the index's order (walk_in_order)
};

// A file's place in the in-memory sort: its first sort key kept beside its id, so that most
// comparisons touch nothing else.
struct SortRow {
  KeyCell first;
  std::int64_t id = 0;
  std::uint32_t row = 0;
};

// The index that holds every column a walk reads for the usual filters (the visibility columns,
// the size, the dates, rating, flag and favourite, the companion column), about a quarter of the
// table's width: walking it reads a quarter of the pages a pass over the table does.
constexpr std::string_view kWalkIndex = "idx_afiles_view_columns";

// Where a walk reads its rows: SQLite's own choice (an index of a narrow filter), the narrow
// index above, or the files' table from end to end.
enum class WalkSource { planner, walk_index, whole_table };

// The walk's FROM with the index hint (or none): the folder joined only when a filter reads it.
std::string walk_from_hinted(const ViewSpec& spec, std::string_view hint) {
  return fmt::format(" FROM afiles a{}{}", hint,
                     spec.conds.filter_reads_folder ? " LEFT JOIN afolders b ON a.folder_id = b.id" : "");
}

std::string walk_from(const ViewSpec& spec, WalkSource source) {
  const std::string hint = source == WalkSource::walk_index    ? fmt::format(" INDEXED BY {}", kWalkIndex)
                           : source == WalkSource::whole_table ? std::string(" NOT INDEXED")
                                                               : std::string();
  return walk_from_hinted(spec, hint);
}

// The walk's columns: those the picture decides on (0 id, 1 folder, 2 kind, 3 width, 4 height),
// the size (5), then the extra columns asked for (sort keys, the group date). Every column read
// costs on each of a million rows (some 40 ns), so width and height are read only when an album
// in scope leaves out small pictures, the size only when the walk sums it (a walk for a view's
// order alone leaves its total to a count), and the companion column is left to the picture.
std::string walk_columns(const Visibility& v, const std::vector<std::string_view>& extra, bool with_size) {
  std::string columns = v.any_size_limit ? "a.id, a.folder_id, a.file_type, a.width, a.height"
                                         : "a.id, a.folder_id, a.file_type, NULL, NULL";
  columns += with_size ? ", a.size" : ", NULL";
  for (std::string_view e : extra) fmt::format_to(std::back_inserter(columns), ", {}", e);
  return columns;
}

// The walk's column of the taken date among the extra columns (from 6 on), or -1.
int taken_date_column(const std::vector<std::string_view>& extra) {
  for (std::size_t k = 0; k < extra.size(); ++k)
    if (extra[k] == "a.taken_date") return 6 + static_cast<int>(k);
  return -1;
}

std::string scan_sql(const ViewSpec& spec, const std::string& columns, WalkSource source) {
  return fmt::format("SELECT {}{}{}", columns, walk_from(spec, source), *spec.conds.filter_sql);
}

// The details of the plan SQLite makes for a statement; none when it cannot be prepared (a
// statement naming an index that this database lacks).
std::vector<std::string> plan_of(const sqlite::Connection& c, const std::string& sql,
                                 const std::vector<sqlite::Value>& params) {
  std::vector<std::string> out;
  auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!st || !st->bind_values(params)) return out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 3));
    out.emplace_back(detail ? detail : "");
  }
  return out;
}

bool plan_mentions(const std::vector<std::string>& plan, std::string_view text) {
  return std::any_of(plan.begin(), plan.end(), [&](const std::string& d) { return d.find(text) != d.npos; });
}

// How SQLite would read the files a view's filter keeps: through the index of a filter that
// keeps few of them (one in eight or fewer), through such an index although the filter keeps
// many, or by a pass over the table or an index in which it tests each file.
enum class FilterReach { no_filter_index, selective, broad };

// The walk reads much of the library, which one pass over a narrow index (or over the table)
// does fastest. SQLite would rather take the index of a filter (a rating, a kind) and look each
// match up in the table, which costs three times as much once the filter keeps more than a few
// files in ten. So where it would, the matches are counted first through that index, only as
// far as the bound: a broad filter stops counting early.
Result<FilterReach> filter_reach(const sqlite::Connection& c, const ViewSpec& spec, std::int64_t top_id) {
  if (spec.conds.filter_sql->empty()) return FilterReach::no_filter_index;
  const std::string tail = walk_from(spec, WalkSource::planner) + *spec.conds.filter_sql;
  const std::vector<std::string> plan = plan_of(c, "SELECT a.id" + tail, spec.conds.params);
  const bool searched = std::any_of(plan.begin(), plan.end(), [](const std::string& d) {
    return d.starts_with("SEARCH a ");
  });
  if (!searched) return FilterReach::no_filter_index;
  const std::int64_t bound = std::max<std::int64_t>(top_id, 0) / 8;
  VYX_TRY(sqlite::Statement st,
          c.prepare(fmt::format("SELECT COUNT(*) FROM (SELECT 1{} LIMIT {})", tail, bound + 1)));
  VYX_TRY_STATUS(st.bind_values(spec.conds.params));
  VYX_TRY(bool has_row, st.step());
  if (!has_row) return FilterReach::selective;
  return sqlite3_column_int64(st.get(), 0) > bound ? FilterReach::broad : FilterReach::selective;
}

Result<WalkSource> walk_source(const sqlite::Connection& c, const ViewSpec& spec, const std::string& columns,
                               std::int64_t top_id) {
  const bool narrow_index_covers =
      plan_mentions(plan_of(c, scan_sql(spec, columns, WalkSource::walk_index), spec.conds.params),
                    fmt::format("USING COVERING INDEX {}", kWalkIndex));
  const WalkSource broad = narrow_index_covers ? WalkSource::walk_index : WalkSource::whole_table;
  VYX_TRY(FilterReach reach, filter_reach(c, spec, top_id));
  switch (reach) {
    case FilterReach::selective:
      return WalkSource::planner;
    case FilterReach::broad:
      return broad;
    default:
      return narrow_index_covers ? broad : WalkSource::planner;
  }
}

// A walk's statement: a row fold where the order of the rows does not matter to the walk,
// else one stepped row by row.
struct WalkStatement {
  sqlite::Statement st;
  bool folded = false;
  int params = 0;
};

// Prepares `sql` (of `columns` result columns) with the view's values bound. A fold that cannot
// be prepared (a connection without the function), or whose state would not be its last
// parameter, leaves the walk to the steps.
Result<WalkStatement> prepare_walk(const sqlite::Connection& c, const std::string& sql, int columns,
                                   const std::vector<sqlite::Value>& params, bool any_order) {
  const int n = static_cast<int>(params.size());
  if (any_order) {
    auto folded = c.prepare(sqlite::row_fold_sql(sql, columns, n));
    if (folded && sqlite3_bind_parameter_count(folded->get()) == n + 1) {
      VYX_TRY_STATUS(folded->bind_values(params));
      return WalkStatement{std::move(*folded), true, n};
    }
  }
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  VYX_TRY_STATUS(st.bind_values(params));
  return WalkStatement{std::move(st), false, n};
}

// The number of result columns walk_columns gives for these extra columns.
int walk_column_count(const std::vector<std::string_view>& extra) { return 6 + static_cast<int>(extra.size()); }

// Calls `visit(row, id, size_exact, size)` for each file of the walk the picture shows, counting them and
// summing their sizes; `visit` answers false when it cannot take a file. False when the picture
// or `visit` cannot decide a file, which leaves the view to the statement.
// A shown still's own size is given; its companion's is added afterwards (add_companion_sizes).
// Without `sums_size` (a walk whose size column is NULL) no size is read, summed or given.
template <class Visit>
Result<bool> each_visible_file(WalkStatement& walk, const Visibility& visibility, bool sums_size,
                               std::int64_t& count, SizeSum& sum, CompanionSizes& companions, Visit&& visit) {
  std::optional<std::int64_t> size;
  bool size_exact = true;
  // False when the walk must stop: a file the picture or `visit` cannot decide.
  const auto take = [&](const auto& row) {
    const std::int64_t id = sqlite3_value_int64(row.at(0));
    const bool live = visibility.live.contains(id);
    if (sums_size && live && visibility.companions.contains(id)) companions.record(row, id, 5);
    const Verdict verdict = judge(visibility, row, id, live);
    if (verdict == Verdict::undecided) return false;
    if (verdict == Verdict::hidden) return true;
    if (sums_size) {
      size_exact = read_int_or_null(row, 5, size);
      sum.add(size_exact, size);
      // SQLite's NULL plus the companion's size stays NULL.
      if (size && live && visibility.stills.contains(id))
        companions.add_pending(row, id, *visibility.companion_of.find(id), static_cast<std::size_t>(count), *size);
    }
    ++count;
    return visit(row, id, size_exact, size);
  };
  if (walk.folded) {
    auto fold = [&](sqlite3_value** values) { return take(FoldRow{values}); };
    return sqlite::run_row_fold(walk.st, walk.params, fold);
  }
  while (true) {
    VYX_TRY(bool more, walk.st.step());
    if (!more) return true;
    if (!take(StepRow{walk.st.get()})) return false;
  }
}

// Counts a file in the group of its period (its date in column `col`) with its own size; none
// when the picture cannot place it or the group's size overflows.
template <class Row>
std::optional<std::uint32_t> tally_file(const Row& st, int col, LocalPeriodStarts& starts, GroupTally& tally,
                                        const std::optional<std::int64_t>& size) {
  std::optional<std::int64_t> date, period;
  if (!read_int_or_null(st, col, date)) return std::nullopt;
  if (date) {
    period = starts.of(*date);
    if (!period) return std::nullopt;
  }
  return tally.add(period, size.value_or(0));
}

// How a walk learns the view's order.
enum class OrderSource {
  ids_ascending,   // the order is the file id's
  ids_descending,
  index,           // SQLite reads it from an index that holds the sort keys
  sort,            // the walk sorts the keys it read
};

Result<OrderSource> order_source(const sqlite::Connection& c, const ViewSpec& spec) {
  const bool by_id_only = std::all_of(spec.order.begin(), spec.order.end(), [](const OrderTerm& t) {
    return t.expr == "a.id";
  });
  if (by_id_only && !spec.order.empty())
    return spec.order.front().descending() ? OrderSource::ids_descending : OrderSource::ids_ascending;
  const std::vector<std::string> plan = plan_of(c, "SELECT a.id FROM afiles a ORDER BY " + spec.order_sql, {});
  if (plan_mentions(plan, "USING COVERING INDEX") && !plan_mentions(plan, "TEMP B-TREE")) return OrderSource::index;
  return OrderSource::sort;
}

// The timeline's order is held, with every column a walk reads, by one index (kTimelineWalkIndex):
// a walk of it in the view's order gives the ids in order, so there is nothing to sort and no
// second walk.

// The walk's statement on the timeline's index, in that index's order; none when the index is
// missing or lacks a column the walk or its filter reads. The index's own condition (true of
// every file) is named, so that SQLite may read it.
std::optional<std::string> timeline_index_sql(const sqlite::Connection& c, const ViewSpec& spec,
                                              const std::string& columns, std::string_view order_by) {
  const std::string index(kTimelineWalkIndex);
  const std::string& filter = *spec.conds.filter_sql;
  const std::string sql = fmt::format("SELECT {}{}{}{}{}", columns, walk_from_hinted(spec, " INDEXED BY " + index),
                                      filter, and_where(filter, "a.id IS NOT NULL"), order_by);
  const std::vector<std::string> plan = plan_of(c, sql, spec.conds.params);
  if (!plan_mentions(plan, "USING COVERING INDEX " + index) || plan_mentions(plan, "TEMP B-TREE")) return std::nullopt;
  return sql;
}

// Ids this dense are kept in tables by id: a million files take a bit or eight bytes each.
constexpr std::int64_t kDenseIdLimit = std::int64_t{1} << 26;

// The rows a walk makes room for at once (growing it step by step copied and faulted in far more
// memory): one for each id while ids are dense. Past that the largest id tells nothing of how
// many files there are (ids of removed files are not given again), and room for 16 million rows,
// faulted in at every walk, cost more than the walk itself.
std::size_t expected_rows(std::int64_t top_id) {
  if (top_id >= kDenseIdLimit) return 0;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(top_id, 0, std::int64_t{1} << 24));
}

// The view in the order SQLite reads from an index (or in id order): one walk picks the files
// the picture shows, by id, and a second reads the ids in view order through the sort index and
// keeps those. The order is SQLite's own, so no comparison of ours decides it.
Result<ReadView> read_in_index_order(const sqlite::Connection& c, const ViewSpec& spec, const Visibility& visibility,
                                     std::int64_t top_id, OrderSource order, const DateGrouping* grouping) {
  ReadView out;
  std::vector<std::string_view> extra;
  if (grouping) extra.push_back(grouping->column);
  const bool sums_size = grouping != nullptr;
  const std::string columns = walk_columns(visibility, extra, sums_size);
  VYX_TRY(WalkSource source, walk_source(c, spec, columns, top_id));
  std::string sql = scan_sql(spec, columns, source);
  // Groups by the taken date are counted fastest in date order, where the files of one day come
  // one after another; the timeline's index holds the same columns as the narrow one.
  if (grouping && grouping->column == "a.taken_date" && source == WalkSource::walk_index) {
    if (auto by_date = timeline_index_sql(c, spec, columns, "")) sql = std::move(*by_date);
  }
  // The files are kept by id and put in order by the second walk: this one may take any order.
  VYX_TRY(WalkStatement st, prepare_walk(c, sql, walk_column_count(extra), spec.conds.params, true));

  const auto slots = static_cast<std::size_t>(top_id) + 1;
  WalkVector<std::uint64_t> shown((slots + 63) / 64, 0);
  WalkVector<std::uint32_t> group_by_id;
  std::optional<LocalPeriodStarts> period_starts;
  if (grouping) {
    period_starts.emplace(grouping->period);
    group_by_id.resize(slots);  // read only where the walk wrote it (a file it showed)
  }
  SizeSum sum;
  CompanionSizes companions;
  companions.taken_date_col = taken_date_column(extra);
  VYX_TRY(bool decided, each_visible_file(st, visibility, sums_size, out.count, sum, companions,
                                          [&](const auto& row, std::int64_t id, bool size_exact,
                                              const std::optional<std::int64_t>& size) {
                                            if (id < 0 || id > top_id) return false;
                                            const auto at = static_cast<std::size_t>(id);
                                            shown[at >> 6] |= std::uint64_t{1} << (at & 63);
                                            if (!grouping) return true;
                                            // Each file's size counts in its group's total; only
                                            // integers are summed here.
                                            if (!size_exact) return false;
                                            const auto g = tally_file(row, 6, *period_starts, out.tally, size);
                                            if (g) group_by_id[at] = *g;
                                            return g.has_value();
                                          }));
  if (decided && !grouping) leave_out_companion_sizes(sum);
  if (decided && grouping) {
    VYX_TRY(decided, add_companion_sizes(c, visibility, companions,
                                         [&](const CompanionSizes::Pending& p, std::int64_t extra) {
                                           sum.add(true, extra);
                                           return out.tally.add_size(group_by_id[static_cast<std::size_t>(p.still)],
                                                                     extra);
                                         }));
  }
  if (!decided) {
    out.exact = false;
    return out;
  }
  if (sum.exact) out.view.total_size = sum.total;

  out.view.ids.reserve(static_cast<std::size_t>(out.count));
  if (grouping) out.group_of.reserve(static_cast<std::size_t>(out.count));
  const auto keep = [&](std::int64_t id) {
    if (id < 0 || id > top_id) return;
    const auto at = static_cast<std::size_t>(id);
    if ((shown[at >> 6] >> (at & 63) & 1) == 0) return;
    shown[at >> 6] &= ~(std::uint64_t{1} << (at & 63));  // a file is kept once
    out.view.ids.push_back(id);
    if (grouping) out.group_of.push_back(group_by_id[at]);
  };
  if (order == OrderSource::ids_ascending) {
    for (std::int64_t id = 0; id <= top_id; ++id) keep(id);
  } else if (order == OrderSource::ids_descending) {
    for (std::int64_t id = top_id; id >= 0; --id) keep(id);
  } else {
    VYX_TRY(sqlite::Statement ordered, c.prepare("SELECT a.id FROM afiles a ORDER BY " + spec.order_sql));
    while (true) {
      VYX_TRY(bool more, ordered.step());
      if (!more) break;
      keep(sqlite3_column_int64(ordered.get(), 0));
    }
  }
  // Both walks read one snapshot; a file the order did not give back leaves the view to the statement.
  if (out.view.ids.size() != static_cast<std::size_t>(out.count)) out.exact = false;
  return out;
}

// The view from one walk of an index that holds its order and the walk's columns; none when the
// sort has no such index, the index is missing, it lacks a column the filter reads, or the
// filter keeps so few files that its own index serves them better. The statement orders by the
// view's own ORDER BY, so the order is SQLite's whatever index it walks.
// Whether the rows of a fold come in the timeline index's own order (the taken date, then the
// id, both ascending), which a fold does not promise: a walk that keeps its rows in the order
// they come checks each row against the one before it.
class AscendingTimeline {
 public:
  // False when this row (its taken date, its id) does not come after the last one, or its date
  // is not an integer or NULL.
  bool follows(sqlite3_value* date, std::int64_t id) {
    const int type = sqlite3_value_type(date);
    if (type != SQLITE_INTEGER && type != SQLITE_NULL) return false;
    // NULL before every number, as SQLite orders them.
    const Key key{type == SQLITE_INTEGER ? 1 : 0, type == SQLITE_INTEGER ? sqlite3_value_int64(date) : 0, id};
    const bool after = !last_ || *last_ < key;
    last_ = key;
    return after;
  }

 private:
  struct Key {
    int rank;
    std::int64_t date, id;
    friend bool operator<(const Key& a, const Key& b) {
      return std::tie(a.rank, a.date, a.id) < std::tie(b.rank, b.date, b.id);
    }
  };
  std::optional<Key> last_;
};

// Whether the view's order is the timeline's own: the taken date, then the id, in one direction
// (the index's order or its exact reverse, NULL dates first or last).
bool timeline_order(const ViewSpec& spec) {
  return spec.order.size() == 2 && spec.order[0].expr == "a.taken_date" && spec.order[1].expr == "a.id" &&
         spec.order[0].descending() == spec.order[1].descending();
}

// One walk of the timeline's index (see read_in_walk_order). With `check_ascending` (a fold of
// the index in its own order) each shown row must follow the one before, else the walk stops
// with `order_broken`.
Result<ReadView> walk_in_order(const sqlite::Connection& c, WalkStatement& st, const Visibility& visibility,
                               const std::vector<std::string_view>& extra, const DateGrouping* grouping,
                               std::int64_t top_id, bool check_ascending) {
  ReadView out;
  const std::size_t expected = expected_rows(top_id);
  out.view.ids.reserve(expected);
  SizeSum sum;
  CompanionSizes companions;
  companions.taken_date_col = taken_date_column(extra);
  std::optional<LocalPeriodStarts> period_starts;
  if (grouping) {
    period_starts.emplace(grouping->period);
    out.group_of.reserve(expected);
  }
  const bool sums_size = grouping != nullptr;
  const int date_col = 6;
  AscendingTimeline order;
  VYX_TRY(bool decided, each_visible_file(st, visibility, sums_size, out.count, sum, companions,
                                          [&](const auto& row, std::int64_t id, bool size_exact,
                                              const std::optional<std::int64_t>& size) {
                                            if (check_ascending && !order.follows(row.at(companions.taken_date_col), id)) {
                                              out.order_broken = true;
                                              return false;
                                            }
                                            out.view.ids.push_back(id);
                                            if (!grouping) return true;
                                            // Each file's size counts in its group's total; only
                                            // integers are summed here.
                                            if (!size_exact) return false;
                                            const auto g = tally_file(row, date_col, *period_starts, out.tally, size);
                                            if (g) out.group_of.push_back(*g);
                                            return g.has_value();
                                          }));
  if (out.order_broken) return out;
  if (decided && !grouping) leave_out_companion_sizes(sum);
  if (decided && grouping) {
    VYX_TRY(decided, add_companion_sizes(c, visibility, companions,
                                         [&](const CompanionSizes::Pending& p, std::int64_t extra_size) {
                                           sum.add(true, extra_size);
                                           return out.tally.add_size(out.group_of[p.at], extra_size);
                                         }));
  }
  if (!decided) {
    out.exact = false;
    return out;
  }
  if (sum.exact) out.view.total_size = sum.total;
  // A filter that kept a part of the library leaves room the cache would hold for nothing.
  if (out.view.ids.capacity() > out.view.ids.size() + out.view.ids.size() / 4) out.view.ids.shrink_to_fit();
  return out;
}

Result<std::optional<ReadView>> read_in_walk_order(const sqlite::Connection& c, const ViewSpec& spec,
                                                   const Visibility& visibility, std::int64_t top_id,
                                                   const DateGrouping* grouping) {
  if (spec.order.empty() || spec.order.front().expr != "a.taken_date") return std::optional<ReadView>();
  std::vector<std::string_view> extra;
  if (grouping) extra.push_back(grouping->column);
  // The timeline's own order is read by a fold of the index in the index's order, reversed for
  // newest first; the fold checks each row's date and id, which it reads for that.
  const bool foldable = timeline_order(spec);
  if (foldable && taken_date_column(extra) < 0) extra.push_back("a.taken_date");
  const bool sums_size = grouping != nullptr;
  const std::string columns = walk_columns(visibility, extra, sums_size);
  const std::optional<std::string> sql = timeline_index_sql(c, spec, columns, " ORDER BY " + spec.order_sql);
  if (!sql) return std::optional<ReadView>();
  VYX_TRY(FilterReach reach, filter_reach(c, spec, top_id));
  if (reach == FilterReach::selective) return std::optional<ReadView>();
  if (foldable) {
    // Without its ORDER BY the statement is one scan of the index, which a fold reads whole; with
    // it, a subquery that costs what the fold saves.
    if (const std::optional<std::string> scan = timeline_index_sql(c, spec, columns, "")) {
      VYX_TRY(WalkStatement st, prepare_walk(c, *scan, walk_column_count(extra), spec.conds.params, true));
      if (st.folded) {
        VYX_TRY(ReadView out, walk_in_order(c, st, visibility, extra, grouping, top_id, true));
        if (!out.order_broken) {
          if (spec.order[0].descending()) {
            std::reverse(out.view.ids.begin(), out.view.ids.end());
            std::reverse(out.group_of.begin(), out.group_of.end());
          }
          return std::optional<ReadView>(std::move(out));
        }
      }
    }
  }
  // The ids are kept in the order the rows come: the statement's own.
  VYX_TRY(WalkStatement st, prepare_walk(c, *sql, walk_column_count(extra), spec.conds.params, false));
  VYX_TRY(ReadView out, walk_in_order(c, st, visibility, extra, grouping, top_id, false));
  return std::optional<ReadView>(std::move(out));
}

// The view through the in-memory picture; `exact` false when the picture cannot decide it.
Result<ReadView> read_view_fast(const sqlite::Connection& c, const ViewSpec& spec, Gather gather,
                                const DateGrouping* grouping) {
  ReadView out;
  VYX_TRY(std::optional<Visibility> visibility, read_visibility(c));
  if (!visibility) {
    out.exact = false;
    return out;
  }
  if (gather != Gather::groups) grouping = nullptr;
  VYX_TRY(std::int64_t low_id, sqlite::query_value<std::int64_t>(c, "SELECT COALESCE(MIN(id), 0) FROM afiles"));
  VYX_TRY(std::int64_t top_id, sqlite::query_value<std::int64_t>(c, "SELECT COALESCE(MAX(id), 0) FROM afiles"));
  if (gather != Gather::totals) {
    VYX_TRY(std::optional<ReadView> walked, read_in_walk_order(c, spec, *visibility, top_id, grouping));
    if (walked) return std::move(*walked);
  }
  if (gather != Gather::totals && low_id >= 0 && top_id < kDenseIdLimit) {
    VYX_TRY(OrderSource order, order_source(c, spec));
    if (order != OrderSource::sort) return read_in_index_order(c, spec, *visibility, top_id, order, grouping);
  }

  std::vector<const OrderTerm*> terms;
  if (gather != Gather::totals) terms = value_terms(spec);
  std::vector<std::string_view> extra;
  for (const OrderTerm* t : terms) extra.push_back(t->expr);
  if (grouping) extra.push_back(grouping->column);
  // A count reads the stills' dates too, to find their companions' sizes by date.
  if (gather == Gather::totals && !visibility->companion_of.empty()) extra.push_back("a.taken_date");
  const bool sums_size = gather != Gather::order;
  const std::string columns = walk_columns(*visibility, extra, sums_size);
  const std::size_t expected = expected_rows(top_id);
  VYX_TRY(WalkSource source, walk_source(c, spec, columns, top_id));
  // The order is found by sorting what the walk read, whatever order it read it in.
  VYX_TRY(WalkStatement st,
          prepare_walk(c, scan_sql(spec, columns, source), walk_column_count(extra), spec.conds.params, true));

  const int first_key = 6;
  const int date_col = first_key + static_cast<int>(terms.size());
  const std::size_t n_terms = terms.size();
  KeyArena arena;
  WalkVector<SortRow> rows;
  WalkVector<KeyCell> more_keys;  // the second and later sort keys, row after row
  WalkVector<std::uint32_t> group_of_row;  // in walk order
  SizeSum sum;
  CompanionSizes companions;
  companions.taken_date_col = taken_date_column(extra);
  std::optional<LocalPeriodStarts> period_starts;
  if (gather != Gather::totals) rows.reserve(expected);
  if (n_terms > 1) more_keys.reserve(expected * (n_terms - 1));
  if (grouping) {
    period_starts.emplace(grouping->period);
    group_of_row.reserve(expected);
  }
  VYX_TRY(bool decided, each_visible_file(st, *visibility, sums_size, out.count, sum, companions,
                                          [&](const auto& row, std::int64_t id, bool size_exact,
                                              const std::optional<std::int64_t>& size) {
                                            if (gather == Gather::totals) return true;
                                            SortRow r;
                                            r.id = id;
                                            r.row = static_cast<std::uint32_t>(rows.size());
                                            if (n_terms > 0) r.first = arena.read(row, first_key);
                                            for (std::size_t k = 1; k < n_terms; ++k)
                                              more_keys.push_back(arena.read(row, first_key + static_cast<int>(k)));
                                            rows.push_back(r);
                                            if (!grouping) return true;
                                            // Each file's size counts in its group's total; only
                                            // integers are summed here.
                                            if (!size_exact) return false;
                                            const auto g = tally_file(row, date_col, *period_starts, out.tally, size);
                                            if (g) group_of_row.push_back(*g);
                                            return g.has_value();
                                          }));
  if (decided && gather == Gather::order) leave_out_companion_sizes(sum);
  if (decided && gather != Gather::order) {
    VYX_TRY(decided, add_companion_sizes(c, *visibility, companions,
                                         [&](const CompanionSizes::Pending& p, std::int64_t extra) {
                                           sum.add(true, extra);
                                           return !grouping || out.tally.add_size(group_of_row[p.at], extra);
                                         }));
  }
  if (!decided) {
    out.exact = false;
    return out;
  }
  if (sum.exact) out.view.total_size = sum.total;
  if (gather == Gather::totals) return out;
  if (rows.size() > std::numeric_limits<std::uint32_t>::max()) {
    out.exact = false;
    return out;
  }

  // The view's order: the value terms, then the id in its direction.
  bool id_descending = false;
  for (const OrderTerm& t : spec.order)
    if (t.expr == "a.id") id_descending = t.descending();
  const std::string& bytes = arena.bytes;
  const std::size_t n_more = n_terms > 0 ? n_terms - 1 : 0;
  std::sort(rows.begin(), rows.end(), [&](const SortRow& x, const SortRow& y) {
    if (n_terms > 0) {
      if (const int c = compare_cells(x.first, y.first, bytes)) return terms[0]->descending() ? c > 0 : c < 0;
      for (std::size_t k = 0; k < n_more; ++k) {
        const int c = compare_cells(more_keys[x.row * n_more + k], more_keys[y.row * n_more + k], bytes);
        if (c != 0) return terms[k + 1]->descending() ? c > 0 : c < 0;
      }
    }
    return id_descending ? x.id > y.id : x.id < y.id;
  });

  out.view.ids.reserve(rows.size());
  for (const SortRow& r : rows) out.view.ids.push_back(r.id);
  if (grouping) {
    out.group_of.reserve(rows.size());
    for (const SortRow& r : rows) out.group_of.push_back(group_of_row[r.row]);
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
// which "0" comes before "unknown-…". Each group's files keep the view's order; where the view
// already lists them group after group, the groups share its ids.
CachedGroups group_view(const ReadView& read, const std::shared_ptr<const CachedView>& view,
                        const DateGrouping& grouping) {
  const std::vector<GroupTally::Group>& groups = read.tally.groups;
  std::vector<std::uint32_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const GroupTally::Group& x = groups[a];
    const GroupTally::Group& y = groups[b];
    const std::int64_t vx = x.period.value_or(0), vy = y.period.value_or(0);
    if (vx != vy) return grouping.newest_first ? vx > vy : vx < vy;
    return x.period.has_value() && !y.period.has_value();
  });
  CachedGroups out;
  std::vector<std::size_t> place(groups.size());  // where each group's next id goes in the answer
  std::vector<std::uint32_t> rank(groups.size());
  std::size_t at = 0;
  for (std::size_t r = 0; r < order.size(); ++r) {
    const GroupTally::Group& g = groups[order[r]];
    std::string id = g.period ? std::to_string(*g.period) : std::string(grouping.unknown_id);
    out.summaries.push_back(GroupSummary{id, id, g.count, g.size});
    out.first.push_back(at);
    place[order[r]] = at;
    rank[order[r]] = static_cast<std::uint32_t>(r);
    at += static_cast<std::size_t>(g.count);
  }
  const std::size_t n = view->ids.size();
  bool grouped_already = true;
  for (std::size_t i = 1; i < n && grouped_already; ++i)
    grouped_already = rank[read.group_of[i - 1]] <= rank[read.group_of[i]];
  if (grouped_already) {
    out.view = view;
    return out;
  }
  out.ids.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.ids[place[read.group_of[i]]++] = view->ids[i];
  return out;
}

// A view's count and size kept apart from its ids.
std::string totals_key_of(const std::string& view_key) { return view_key + "\x1ftotals"; }

std::string groups_key(const std::string& view_key, const DateGrouping& g) {
  return fmt::format("{}\x1fgroups\x1f{}\x1f{}\x1f{}", view_key, g.column, static_cast<int>(g.period),
                     g.newest_first ? 1 : 0);
}

}  // namespace

bool cacheable_view(const QueryConditions& conds) { return conds.filter_sql.has_value() && conds.join_sql.empty(); }

Result<std::shared_ptr<const CachedView>> cached_view(const ViewSnapshot& snap, const ViewSpec& spec) {
  const std::string key = key_of(snap.db_path(), spec);
  if (auto hit = find_cached_view(key, snap.generation())) return hit;
  VYX_TRY(ReadView read, read_view_fast(snap.connection(), spec, Gather::order, nullptr));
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

Result<std::optional<CachedTotals>> cached_totals(const ViewSnapshot& snap, const ViewSpec& spec) {
  const std::string key = key_of(snap.db_path(), spec);
  if (auto view = find_cached_view(key, snap.generation()); view && view->total_size)
    return std::optional<CachedTotals>(CachedTotals{static_cast<std::int64_t>(view->ids.size()), view->total_size});
  const std::string totals_key = totals_key_of(key);
  if (auto hit = find_cached_totals(totals_key, snap.generation())) {
    if (!hit->total_size) return std::optional<CachedTotals>();
    return std::optional<CachedTotals>(*hit);
  }
  VYX_TRY(ReadView read, read_view_fast(snap.connection(), spec, Gather::totals, nullptr));
  if (!read.exact || !read.view.total_size) return std::optional<CachedTotals>();
  const CachedTotals totals{read.count, read.view.total_size};
  store_cached_totals(totals_key, snap.generation(), std::make_shared<const CachedTotals>(totals));
  return std::optional<CachedTotals>(totals);
}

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
  const std::string key = groups_key(view_key, grouping);
  if (auto hit = find_cached_groups(key, snap.generation())) return hit;
  VYX_TRY(ReadView read, read_view_fast(snap.connection(), spec, Gather::groups, &grouping));
  if (!read.exact) return std::shared_ptr<const CachedGroups>();
  auto view = std::make_shared<const CachedView>(std::move(read.view));
  auto stored = std::make_shared<const CachedGroups>(group_view(read, view, grouping));
  store_cached_groups(key, snap.generation(), stored);
  store_cached_view(view_key, snap.generation(), std::move(view));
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
  // Pages are of one size while the user scrolls, so the text repeats: preparing this wide
  // statement anew cost about as much as reading its 200 rows.
  VYX_TRY(sqlite::CachedStatement st, snap.connection().prepare_cached(sql));
  VYX_TRY_STATUS(st->bind_values(params));
  VYX_TRY(std::vector<AFile> found, collect_files(*st));
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < found.size(); ++i) at.emplace(found[i].id.value_or(0), i);
  std::vector<AFile> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (auto it = at.find(ids[i]); it != at.end()) out.push_back(std::move(found[it->second]));
  return out;
}

}  // namespace vyx::db

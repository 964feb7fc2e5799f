// The visibility picture of a view walk: the folders in album scope with their album's kind
// mask and size filter, the companion videos that visible Live Photos hide, and every still with
// the companion it names, read first from the walk's snapshot. The walk asks it about each file
// (judge) in place of the statement's visibility conditions, which cost more per file than
// anything else in it; a stored value of a kind it does not decide as SQLite would leaves the
// view to the statement.
#pragma once
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db::view_walk {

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
inline bool read_int_or_null(sqlite3_value* v, std::optional<std::int64_t>& out) {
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
Result<std::optional<Visibility>> read_visibility(const sqlite::Connection& c);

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

}  // namespace vyx::db::view_walk

// The rows a view walk reads, the sort keys it keeps of them and the memory it keeps them in:
// each file's keys as SQLite stores them (an integer, a real's bits, or a text or blob in one
// flat arena), compared as SQLite orders them, so that an in-memory sort gives the statement's
// own order. Small and hot: everything here is inline, a sort calls compare_cells a million times.
#pragma once
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vyx::db::view_walk {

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
inline int storage_rank(std::uint8_t type) {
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

inline int compare_cells(const KeyCell& a, const KeyCell& b, const std::string& arena) {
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

// A file's place in the in-memory sort: its first sort key kept beside its id, so that most
// comparisons touch nothing else.
struct SortRow {
  KeyCell first;
  std::int64_t id = 0;
  std::uint32_t row = 0;
};

}  // namespace vyx::db::view_walk

// A thin RAII layer over the SQLite C API: connections, prepared statements, typed column reads
// that fail (instead of truncating) when a stored value does not fit its field, statement
// batches and transactions that roll back unless committed. Errors are SQLite's own texts.
// A connection also keeps the statements its hot paths run again and again (prepare_cached):
// preparing a wide SELECT costs more than running it once.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "core/error.hpp"

namespace vyx::sqlite {

// The text of a single-row read that found nothing.
inline constexpr std::string_view kNoRows = "Query returned no rows";

using Blob = std::vector<std::uint8_t>;
// One SQL value to bind (NULL, integer, real, text, blob).
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// A failure with SQLite's primary result code kept beside the text, for the few callers that
// decide on the code (the integrity pre-check).
struct Failure {
  int code = SQLITE_ERROR;
  std::string text;

  operator Error() const;
};

// The error code of a SQLite result code: busy and locked are busy, corrupt and not-a-database
// corrupted, full no space, read-only and permission permission, interrupt cancelled.
ErrorCode error_code_of_sqlite(int rc);

class Statement;
class CachedStatement;
class StatementCache;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() { close(); }
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      close();
      db_ = std::exchange(o.db_, nullptr);
      cache_ = std::move(o.cache_);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens with the given flags; on failure the handle SQLite made is closed.
  static std::expected<Connection, Failure> open(const std::string& path, int flags);

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  void close();

  std::string error_text() const;
  Status busy_timeout(int ms) const;
  // Runs one or more statements separated by ";" (no parameters, rows ignored).
  Status exec(std::string_view sql) const;
  Result<Statement> prepare(std::string_view sql) const;
  // The statement for `sql` from this connection's cache (prepared on first use), with no
  // bindings; it goes back, reset and cleared, when the handle is dropped. Meant for fixed SQL
  // texts run many times; a text in use already gets a second statement of its own.
  Result<CachedStatement> prepare_cached(std::string_view sql) const;
  // Statements kept for reuse (tests).
  std::size_t cached_statement_count() const;
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

 private:
  sqlite3* db_ = nullptr;
  // Finalized before the connection closes; handles out at that time finalize their own.
  mutable std::shared_ptr<StatementCache> cache_;
};

// A read-only view of the current row of a statement.
class Row {
 public:
  explicit Row(sqlite3_stmt* st) : st_(st) {}
  int column_count() const { return sqlite3_column_count(st_); }
  bool is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }

  // Typed reads. Non-optional types fail on NULL; integers fail when the stored value does not
  // fit the type's width and sign; a real read accepts stored integers; bool is "not 0".
  template <class T>
  Result<T> get(int i) const;

 private:
  Result<std::int64_t> int_at(int i) const;
  Result<double> real_at(int i) const;
  Result<std::string> text_at(int i) const;
  Result<Blob> blob_at(int i) const;
  std::string type_error(int i, std::string_view wanted) const;
  std::string range_error(int i, std::int64_t v) const;
  sqlite3_stmt* st_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* st, sqlite3* db) : st_(st), db_(db) {}
  ~Statement() { sqlite3_finalize(st_); }
  Statement(Statement&& o) noexcept
      : st_(std::exchange(o.st_, nullptr)), db_(std::exchange(o.db_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      sqlite3_finalize(st_);
      st_ = std::exchange(o.st_, nullptr);
      db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return st_; }

  // Binds 1-based parameter i.
  Status bind(int i, const Value& v);
  Status bind(int i, std::nullptr_t) { return bind(i, Value{nullptr}); }
  Status bind(int i, bool v) { return bind(i, Value{std::int64_t{v ? 1 : 0}}); }
  Status bind(int i, double v) { return bind(i, Value{v}); }
  Status bind(int i, const char* v) { return bind(i, Value{std::string(v)}); }
  Status bind(int i, std::string_view v) { return bind(i, Value{std::string(v)}); }
  Status bind(int i, const std::string& v) { return bind(i, Value{v}); }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Status bind(int i, I v) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= 8) {
      if (v > static_cast<std::uint64_t>(INT64_MAX))
        return failf("Integer {} is out of the range of a stored integer", v);
    }
    return bind(i, Value{static_cast<std::int64_t>(v)});
  }
  template <class T>
  Status bind(int i, const std::optional<T>& v) {
    if (!v) return bind(i, Value{nullptr});
    return bind(i, *v);
  }

  // Binds every argument in order, from parameter 1.
  template <class... A>
  Status bind_all(const A&... args) {
    int i = 0;
    Status s = ok();
    ((s ? (s = bind(++i, args), 0) : 0), ...);
    return s;
  }
  Status bind_values(const std::vector<Value>& values);

  // Steps once: true with a row, false when done.
  Result<bool> step();
  Row row() const { return Row(st_); }
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  // Steps to the end and answers the connection's count of changed rows.
  Result<std::int64_t> run();

 private:
  std::string error_text() const;
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
};

// A statement borrowed from its connection's cache. Used like a Statement (`st->bind_all(...)`,
// `collect<T>(*st, map)`); dropping it gives the statement back to the cache.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&&) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return st_; }
  Statement* operator->() { return &st_; }

 private:
  friend class Connection;
  CachedStatement(std::string sql, Statement st, std::weak_ptr<StatementCache> home)
      : sql_(std::move(sql)), st_(std::move(st)), home_(std::move(home)) {}
  std::string sql_;
  Statement st_;
  std::weak_ptr<StatementCache> home_;
};

// A transaction: rolled back when dropped without commit. Begun on a connection that is inside a
// transaction already (a caller batching many steps), it is a savepoint of that one instead:
// its commit releases the savepoint and its rollback undoes only what was done since it began,
// so that code written for a transaction of its own runs unchanged inside a batch.
class Transaction {
 public:
  enum class Kind : std::uint8_t { top, nested };
  explicit Transaction(Connection& c, Kind kind = Kind::top) : c_(&c), kind_(kind) {}
  ~Transaction() { rollback(); }
  Transaction(Transaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)), kind_(o.kind_) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Status commit();
  // Undoes it now (a no-op once committed or rolled back).
  void rollback();
  Connection& connection() const { return *c_; }

 private:
  Connection* c_;
  Kind kind_;
};

// "BEGIN DEFERRED", or a savepoint inside an open transaction.
Result<Transaction> begin(Connection& c);
// "BEGIN IMMEDIATE" (the write lock at once), or a savepoint inside an open transaction, which
// has taken it already or takes it at its first write.
Result<Transaction> begin_immediate(Connection& c);

// ---- typed column reads --------------------------------------------------------------------

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
Result<T> Row::get(int i) const {
  if constexpr (detail::is_optional<T>::value) {
    using U = typename T::value_type;
    if (is_null(i)) return T{};
    VYX_TRY(U v, get<U>(i));
    return T{std::move(v)};
  } else if constexpr (std::is_same_v<T, bool>) {
    VYX_TRY(std::int64_t v, int_at(i));
    return v != 0;
  } else if constexpr (std::is_integral_v<T>) {
    VYX_TRY(std::int64_t v, int_at(i));
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
        return fail(range_error(i, v));
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        return fail(range_error(i, v));
    }
    return static_cast<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return real_at(i);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return text_at(i);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return blob_at(i);
  } else {
    static_assert(sizeof(T) == 0, "unsupported column type");
  }
}

// ---- query helpers -------------------------------------------------------------------------

// Runs a statement with its parameters to the end; answers the changed-row count.
template <class... A>
Result<std::int64_t> execute(const Connection& c, std::string_view sql, const A&... args) {
  VYX_TRY(Statement st, c.prepare(sql));
  VYX_TRY_STATUS(st.bind_all(args...));
  return st.run();
}

// Maps every row with `map(const Row&) -> Result<T>`; the first failing row fails the list.
template <class T, class Map>
Result<std::vector<T>> collect(Statement& st, Map&& map) {
  std::vector<T> out;
  for (;;) {
    VYX_TRY(bool has, st.step());
    if (!has) break;
    VYX_TRY(T v, map(st.row()));
    out.push_back(std::move(v));
  }
  return out;
}

// The first row mapped, or none.
template <class T, class Map>
Result<std::optional<T>> first_row(Statement& st, Map&& map) {
  VYX_TRY(bool has, st.step());
  if (!has) return std::optional<T>{};
  VYX_TRY(T v, map(st.row()));
  return std::optional<T>{std::move(v)};
}

// execute() through the connection's statement cache.
template <class... A>
Result<std::int64_t> execute_cached(const Connection& c, std::string_view sql, const A&... args) {
  VYX_TRY(CachedStatement st, c.prepare_cached(sql));
  VYX_TRY_STATUS(st->bind_all(args...));
  return st->run();
}

// The first column of the first row as T, or none when there is no row.
template <class T, class... A>
Result<std::optional<T>> query_optional(const Connection& c, std::string_view sql, const A&... args) {
  VYX_TRY(Statement st, c.prepare(sql));
  VYX_TRY_STATUS(st.bind_all(args...));
  return first_row<T>(st, [](const Row& r) { return r.get<T>(0); });
}

// query_optional() through the connection's statement cache.
template <class T, class... A>
Result<std::optional<T>> query_optional_cached(const Connection& c, std::string_view sql, const A&... args) {
  VYX_TRY(CachedStatement st, c.prepare_cached(sql));
  VYX_TRY_STATUS(st->bind_all(args...));
  return first_row<T>(*st, [](const Row& r) { return r.get<T>(0); });
}

// The first column of the first row as T; "Query returned no rows" when there is none.
template <class T, class... A>
Result<T> query_value(const Connection& c, std::string_view sql, const A&... args) {
  VYX_TRY(std::optional<T> v, query_optional<T>(c, sql, args...));
  if (!v) return fail(ErrorCode::not_found, std::string(kNoRows));
  return std::move(*v);
}

}  // namespace vyx::sqlite

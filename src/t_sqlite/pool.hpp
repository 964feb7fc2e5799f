// Every database operation reaches the current library's database through a PooledConnection.
// Taking one enters the process-wide operation gate (a count of running operations plus the
// storage-migration flag); dropping it returns the connection to the pool and leaves the gate.
// Connections are opened lazily with WAL, synchronous NORMAL, foreign keys and a 5000 ms busy
// timeout, and reused (last returned, first taken) while they are for the current path.
#pragma once
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

inline constexpr std::string_view kMigrationInProgress = "Database storage migration is in progress.";
inline constexpr std::string_view kMigrationAlreadyRunning =
    "Database storage migration is already in progress.";
inline constexpr std::string_view kDatabaseBusy =
    "Database is busy. Please retry after current operations finish.";
inline constexpr std::string_view kDatabaseCorrupted =
    "Database is corrupted. Please switch to another library.";

// Open flags of every library connection: read-write, create, URI, no mutex (one thread at a
// time per connection).
inline constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int kBusyTimeoutMs = 5000;

// One running database operation holding one connection. Move-only; the connection is owned
// until the handle is dropped, and used by one task at a time. While a WriteBatch lives on a
// thread, the handles that thread opens for the batch's library borrow the batch's connection
// instead (write_batch.hpp): dropping one of those returns nothing and leaves no bracket.
class PooledConnection {
 public:
  PooledConnection(std::string path, sqlite::Connection conn)
      : path_(std::move(path)), conn_(std::move(conn)), live_(true) {}
  // A handle on a connection someone else owns and keeps open for longer than the handle.
  static PooledConnection borrowing(std::string path, sqlite::Connection& conn) {
    PooledConnection h(std::move(path), sqlite::Connection());
    h.live_ = false;
    h.borrowed_ = &conn;
    return h;
  }
  ~PooledConnection();
  PooledConnection(PooledConnection&& o) noexcept
      : path_(std::move(o.path_)), conn_(std::move(o.conn_)), live_(std::exchange(o.live_, false)),
        borrowed_(std::exchange(o.borrowed_, nullptr)) {}
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  const std::string& path() const { return path_; }
  const sqlite::Connection& connection() const { return borrowed_ ? *borrowed_ : conn_; }
  sqlite::Connection& connection_mut() { return borrowed_ ? *borrowed_ : conn_; }
  // Shorthands for the connection.
  const sqlite::Connection& operator*() const { return connection(); }
  const sqlite::Connection* operator->() const { return &connection(); }

 private:
  std::string path_;
  sqlite::Connection conn_;
  bool live_;
  sqlite::Connection* borrowed_ = nullptr;
};

Result<PooledConnection> open_pooled_connection();

// Opens and configures a connection the way the pool does (used by the pool and by work that
// needs a connection of its own to a library file).
Result<sqlite::Connection> open_configured_connection(const std::string& path);

// The operation bracket. Every successful begin is matched by exactly one end.
Status begin_db_operation();
void end_db_operation();

// Ends the bracket when it goes out of scope; made after begin_db_operation succeeded.
class DbOperationHold {
 public:
  DbOperationHold() = default;
  DbOperationHold(const DbOperationHold&) = delete;
  DbOperationHold& operator=(const DbOperationHold&) = delete;
  ~DbOperationHold() { end_db_operation(); }
};

// Sets the storage-migration flag, waits up to 5 s for running operations and empties the pool;
// on success the caller owns the migration and ends it with end_db_storage_migration.
Status begin_db_storage_migration();
void end_db_storage_migration();
bool db_storage_migration_active();

// Closes every idle pooled connection.
void clear_pooled_connections();

// Running operations and idle pooled connections, for diagnostics and tests.
std::uint64_t active_db_operations();
std::size_t pooled_connection_count();

// "BEGIN DEFERRED" on a pooled connection; rolled back when dropped uncommitted.
Result<sqlite::Transaction> begin_transaction(PooledConnection& c);
// "BEGIN IMMEDIATE": takes the write lock at once, so a transaction that reads before it
// writes cannot fail with SQLITE_BUSY because another connection committed in between.
Result<sqlite::Transaction> begin_immediate_transaction(PooledConnection& c);

}  // namespace vyx::db

#include "t_sqlite/pool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/local_time_sql.hpp"
#include "t_sqlite/marker.hpp"
#include "t_sqlite/pool_listeners.hpp"
#include "t_sqlite/row_fold.hpp"
#include "t_sqlite/write_batch.hpp"

namespace vyx::db {

namespace {

constexpr auto kMigrationWait = std::chrono::seconds(5);

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t active = 0;
  std::atomic<bool> storage_migration{false};
};

struct PoolEntry {
  std::string path;
  sqlite::Connection conn;
};

struct Pool {
  std::mutex mu;
  std::vector<PoolEntry> idle;  // a stack: the last returned is taken first
  std::vector<void (*)()> clear_listeners;
};

// Both live until the process ends, so that handles dropped during exit still find them.
Gate& gate() {
  static Gate* g = new Gate;
  return *g;
}
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

void return_to_pool(std::string path, sqlite::Connection conn) {
  if (!conn) return;
  auto& p = pool();
  std::lock_guard lock(p.mu);
  p.idle.push_back(PoolEntry{std::move(path), std::move(conn)});
}

}  // namespace

bool db_storage_migration_active() { return gate().storage_migration.load(); }

Status begin_db_operation() {
  auto& g = gate();
  std::lock_guard lock(g.mu);
  // Read under the gate mutex, so an operation either starts before a migration's wait sees the
  // count or is refused.
  if (g.storage_migration.load()) return fail(ErrorCode::busy, std::string(kMigrationInProgress));
  ++g.active;
  return ok();
}

void end_db_operation() {
  auto& g = gate();
  {
    std::lock_guard lock(g.mu);
    if (g.active > 0) --g.active;
  }
  g.cv.notify_all();
}

std::uint64_t active_db_operations() {
  auto& g = gate();
  std::lock_guard lock(g.mu);
  return g.active;
}

std::size_t pooled_connection_count() {
  auto& p = pool();
  std::lock_guard lock(p.mu);
  return p.idle.size();
}

void clear_pooled_connections() {
  auto& p = pool();
  std::vector<void (*)()> listeners;
  {
    std::lock_guard lock(p.mu);
    p.idle.clear();  // closes each connection, in list order
    listeners = p.clear_listeners;
  }
  // Outside the pool's lock: a listener may take locks of its own.
  for (auto* listener : listeners) listener();
}

void add_pool_clear_listener(void (*listener)()) {
  auto& p = pool();
  std::lock_guard lock(p.mu);
  p.clear_listeners.push_back(listener);
}

Status begin_db_storage_migration() {
  auto& g = gate();
  bool expected = false;
  if (!g.storage_migration.compare_exchange_strong(expected, true))
    return fail(ErrorCode::busy, std::string(kMigrationAlreadyRunning));
  std::unique_lock lock(g.mu);
  const auto deadline = std::chrono::steady_clock::now() + kMigrationWait;
  while (g.active > 0) {
    if (g.cv.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  if (g.active > 0) {
    lock.unlock();
    g.storage_migration.store(false);
    return fail(ErrorCode::busy, std::string(kDatabaseBusy));
  }
  // The gate mutex may be held while the pool lock is taken, never the reverse.
  clear_pooled_connections();
  return ok();
}

void end_db_storage_migration() { gate().storage_migration.store(false); }

Result<sqlite::Connection> open_configured_connection(const std::string& path) {
  auto opened = sqlite::Connection::open(path, kOpenFlags);
  if (!opened) return failf("Failed to open database connection: {}", opened.error().text);
  sqlite::Connection conn = std::move(*opened);
  if (auto s = conn.busy_timeout(kBusyTimeoutMs); !s)
    return failf("Failed to set SQLite busy timeout: {}", s.error());
  {
    // Run as a query; the mode it answers is read and not compared with anything.
    auto st = conn.prepare("PRAGMA journal_mode = WAL");
    if (!st) return failf("Failed to enable WAL mode: {}", st.error());
    auto row = st->step();
    if (!row) return failf("Failed to enable WAL mode: {}", row.error());
    if (*row) {
      auto mode = st->row().get<std::string>(0);
      if (!mode) return failf("Failed to enable WAL mode: {}", mode.error());
    }
  }
  if (auto s = conn.exec("PRAGMA synchronous = NORMAL"); !s)
    return failf("Failed to set SQLite synchronous mode: {}", s.error());
  if (auto s = conn.exec("PRAGMA foreign_keys = ON"); !s)
    return failf("Failed to enable foreign keys: {}", s.error());
  VYX_TRY_STATUS(install_local_time_functions(conn));
  VYX_TRY_STATUS(sqlite::install_row_fold(conn));
  return conn;
}

Result<PooledConnection> open_pooled_connection() {
  {
    // A batch of this thread lends its connection for its own library: its transaction is
    // where this thread's writes go meanwhile (and another connection would wait for its lock).
    if (const std::string* lent_path = batch_path_of_this_thread()) {
      auto path = current_db_path();
      if (path && *path == *lent_path) return PooledConnection::borrowing(std::move(*path), *batch_connection());
    }
  }
  VYX_TRY_STATUS(begin_db_operation());
  auto result = [&]() -> Result<PooledConnection> {
    auto path = current_db_path();
    if (!path) return failf("Failed to get the database file path: {}", path.error());
    if (is_database_marked_corrupted(*path)) return fail(ErrorCode::corrupted, std::string(kDatabaseCorrupted));
    {
      auto& p = pool();
      std::vector<PoolEntry> stale;  // closed after the pool lock is released
      std::unique_lock lock(p.mu);
      while (!p.idle.empty()) {
        PoolEntry e = std::move(p.idle.back());
        p.idle.pop_back();
        if (e.path == *path) {
          lock.unlock();
          return PooledConnection(std::move(e.path), std::move(e.conn));
        }
        stale.push_back(std::move(e));
      }
    }
    auto again = current_db_path();
    if (!again) return failf("Failed to get the database file path: {}", again.error());
    VYX_TRY(sqlite::Connection conn, open_configured_connection(*again));
    return PooledConnection(std::move(*again), std::move(conn));
  }();
  if (!result) end_db_operation();
  return result;
}

PooledConnection::~PooledConnection() {
  if (!live_) return;
  return_to_pool(std::move(path_), std::move(conn_));
  end_db_operation();
}

Result<sqlite::Transaction> begin_transaction(PooledConnection& c) {
  return sqlite::begin(c.connection_mut());
}

Result<sqlite::Transaction> begin_immediate_transaction(PooledConnection& c) {
  return sqlite::begin_immediate(c.connection_mut());
}

}  // namespace vyx::db

#include "t_sqlite/query/view_snapshot.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "t_sqlite/pool_listeners.hpp"

namespace vyx::db {
namespace {

std::atomic<std::uint64_t> g_generation{1};

// Asked three times for every read of a view, on the watcher and on the snapshot's connection:
// the statement is kept by each connection instead of being prepared each time.
Result<std::int64_t> data_version(const sqlite::Connection& c) {
  VYX_TRY(sqlite::CachedStatement st, c.prepare_cached("PRAGMA data_version"));
  VYX_TRY(bool has_row, st->step());
  if (!has_row) return fail(ErrorCode::not_found, std::string(sqlite::kNoRows));
  return st->row().get<std::int64_t>(0);
}

// Which file a path names now: a library file replaced under the same path (a restore) or
// deleted is another file, and one the watcher holds open cannot hand its number to a new one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// The connection that sees every commit to the current library file. It never writes and never
// holds a transaction between looks; it does not checkpoint when it closes, so closing it after
// its file was replaced cannot touch the write-ahead log of the file now at that path.
class LibraryWatch {
 public:
  // The data version of the file at `path` as the watcher sees it now; none when it cannot tell
  // (the generation must then move on at every look). `replaced` is set when the watcher had to
  // start over on another file.
  std::optional<std::int64_t> look(const std::string& path, bool& replaced) {
    const std::optional<FileIdentity> now = identity_of(path);
    if (!now) {
      reset();
      return std::nullopt;
    }
    if (!conn_ || path != path_ || *now != identity_) {
      reset();
      replaced = true;
      auto opened = sqlite::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
      if (!opened) return std::nullopt;
      sqlite3_db_config(opened->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      if (!opened->busy_timeout(kBusyTimeoutMs)) return std::nullopt;
      conn_ = std::move(*opened);
      path_ = path;
      identity_ = *now;
    }
    auto version = data_version(conn_);
    if (!version) {
      reset();
      return std::nullopt;
    }
    return *version;
  }
  // The data version of the file at `path` if the watcher holds that very file open and SQLite
  // answers without waiting for a lock; none otherwise, and the watcher is left as it is.
  std::optional<std::int64_t> peek(const std::string& path) {
    if (!conn_ || path != path_ || identity_of(path) != identity_) return std::nullopt;
    // A busy lock (a checkpoint, a recovery) answers at once instead of waiting out the timeout.
    sqlite3_busy_timeout(conn_.get(), 0);
    auto version = data_version(conn_);
    sqlite3_busy_timeout(conn_.get(), kBusyTimeoutMs);
    if (!version) return std::nullopt;
    return *version;
  }
  void reset() {
    conn_.close();
    path_.clear();
  }

 private:
  sqlite::Connection conn_;
  std::string path_;
  FileIdentity identity_;
};

// Looks are taken one at a time, and the version of the last look is what the generation in
// force was last confirmed against. The watcher lives until the process ends, as the pool does.
std::mutex g_watch_mutex;
LibraryWatch& g_watch = *new LibraryWatch;
std::optional<std::int64_t> g_last_version;

void close_library_watch() {
  std::lock_guard lock(g_watch_mutex);
  g_watch.reset();
}
// Registered when the first snapshot opens: a program that opens none keeps no watcher.
void listen_to_pool_clears() {
  static const bool added = (add_pool_clear_listener(&close_library_watch), true);
  (void)added;
}

// One look under g_watch_mutex: true when the file is the one of the last look and nothing was
// committed to it since; otherwise the generation moves on.
bool unchanged_since_last_look(const std::string& path) {
  bool replaced = false;
  const std::optional<std::int64_t> version = g_watch.look(path, replaced);
  const bool unchanged = version && !replaced && g_last_version == version;
  g_last_version = version;
  if (!unchanged) g_generation.fetch_add(1, std::memory_order_acq_rel);
  return unchanged;
}

}  // namespace

ViewSnapshot::ViewSnapshot(PooledConnection conn, std::uint64_t generation)
    : conn_(std::move(conn)), generation_(generation) {}

ViewSnapshot::~ViewSnapshot() { sqlite3_exec(conn_->get(), "ROLLBACK", nullptr, nullptr, nullptr); }

bool library_unchanged_now(const std::string& path, std::uint64_t generation) {
  std::unique_lock lock(g_watch_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  const std::optional<std::int64_t> version = g_watch.peek(path);
  return version && version == g_last_version && g_generation.load(std::memory_order_acquire) == generation;
}

void bump_library_generation() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t library_generation() { return g_generation.load(std::memory_order_acquire); }

Result<std::unique_ptr<ViewSnapshot>> open_view_snapshot() {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  listen_to_pool_clears();
  {
    std::lock_guard lock(g_watch_mutex);
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The look before the snapshot confirms (or moves on) the generation in force ...
      unchanged_since_last_look(conn.path());
      const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
      VYX_TRY_STATUS(conn->exec("BEGIN"));
      // The pragma opens the read transaction.
      if (auto version = data_version(*conn); !version) {
        sqlite3_exec(conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return std::unexpected(std::move(version).error());
      }
      // ... and the look after it shows that nothing was committed around the snapshot's start,
      // so the snapshot sees what every other snapshot of this generation saw.
      if (unchanged_since_last_look(conn.path()) && g_generation.load(std::memory_order_acquire) == generation)
        return std::make_unique<ViewSnapshot>(std::move(conn), generation);
      sqlite3_exec(conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  // Commits keep arriving: read this once without reusing or storing anything.
  VYX_TRY_STATUS(conn->exec("BEGIN"));
  VYX_TRY(std::int64_t ignored, data_version(*conn));
  (void)ignored;
  return std::make_unique<ViewSnapshot>(std::move(conn), 0);
}

}  // namespace vyx::db

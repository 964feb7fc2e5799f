// One read of a library view from a single snapshot of the database, and the library's change
// generation that tells whether a view cached earlier still holds.
//
// Every commit moves the generation on before a later snapshot can miss it. One read-only
// connection of its own watches the library file: SQLite's data version of a connection counts
// the commits of every other connection, this process's pooled ones and other processes' alike,
// and the watcher never writes. A snapshot's read transaction starts between two looks of the
// watcher that found the same version, so nothing was committed between them: every snapshot
// of one generation sees the same database. A changed version, a library file replaced or
// moved under its path (a restore, a storage move) or a watcher that cannot be opened moves the
// generation on. Pooled connections opened later (as at start-up, when several commands run at
// once) leave the generation and the views cached under it as they are.
#pragma once
#include <cstdint>
#include <memory>

#include "core/error.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db {

class ViewSnapshot {
 public:
  ViewSnapshot(PooledConnection conn, std::uint64_t generation);
  ~ViewSnapshot();  // ends the read transaction
  ViewSnapshot(const ViewSnapshot&) = delete;
  ViewSnapshot& operator=(const ViewSnapshot&) = delete;

  const sqlite::Connection& connection() const { return *conn_; }
  const std::string& db_path() const { return conn_.path(); }
  // What cached views this snapshot may reuse or store; 0 when it may do neither.
  std::uint64_t generation() const { return generation_; }

 private:
  PooledConnection conn_;
  std::uint64_t generation_;
};

// A pooled connection inside a read transaction, or the pool's refusal.
Result<std::unique_ptr<ViewSnapshot>> open_view_snapshot();

// True when the watcher tells, without waiting, that the library file at `path` is the one it
// watches and that nothing was committed to it since `generation` was confirmed, which is still
// the generation in force: what a snapshot of `generation` saw is what one opened now would see.
// False whenever it cannot tell at once (the watcher busy, not open on that file, or SQLite
// unable to read without waiting for a lock); nothing is changed then, and the next snapshot
// decides.
bool library_unchanged_now(const std::string& path, std::uint64_t generation);

// Makes every cached view stale.
void bump_library_generation();
// The generation in force (diagnostics and tests).
std::uint64_t library_generation();

}  // namespace vyx::db

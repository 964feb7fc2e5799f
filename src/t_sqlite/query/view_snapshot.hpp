// One read of a library view from a single snapshot of the database, and the library's change
// generation that tells whether a view cached earlier still holds.
//
// Every commit moves the generation on before a later snapshot can miss it: a pooled connection
// that sees its own change count (sqlite3_total_changes) or SQLite's data version (which counts
// the commits of every other connection, other processes included) differ from what it saw last
// time moves the generation on, and so does a connection the first time it is used. The
// generation a snapshot carries is read before its read transaction starts, and a snapshot that
// had to move it starts again; so a view stored under a generation was read after every commit
// that generation knows of, and any later commit makes every connection move it on before it
// next serves a view. Connections are told apart by a serial kept inside each.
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

// Makes every cached view stale.
void bump_library_generation();

}  // namespace vyx::db

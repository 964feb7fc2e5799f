// Many small writes of one thread in one transaction. While a batch is open, every pooled
// connection its thread opens for the batch's library is the batch's own connection, inside the
// batch's transaction: steps written to commit on their own (an insert, an import with its own
// transaction, which becomes a savepoint) then commit together, writing each changed page once
// instead of once per step. The batch holds the write lock until it commits, so its owner
// commits often (other writers wait for it). One batch per thread at a time.
#pragma once
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

class WriteBatch {
 public:
  WriteBatch() = default;
  // An open batch is rolled back.
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // Takes a pooled connection, begins "BEGIN IMMEDIATE" on it and lends it to this thread.
  Status begin();
  // Commits; the connection goes back to the pool. On failure nothing of the batch is kept.
  Status commit();
  bool open() const { return tx_.has_value(); }
  // Whether the transaction is still there: after some failures (a full disk, an I/O error)
  // SQLite rolls the whole of it back, and what the batch held is gone.
  bool intact() const;
  // A savepoint inside the batch, for one unit of work that must roll back alone.
  Result<sqlite::Transaction> savepoint();

 private:
  void end();

  std::optional<PooledConnection> conn_;
  std::optional<sqlite::Transaction> tx_;
};

// The library file of the batch open on this thread (null when none), and its connection: the
// pool asks.
const std::string* batch_path_of_this_thread();
sqlite::Connection* batch_connection();

}  // namespace vyx::db

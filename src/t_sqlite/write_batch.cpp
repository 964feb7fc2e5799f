#include "t_sqlite/write_batch.hpp"

#include "t_sqlite/db_paths.hpp"

namespace vyx::db {
namespace {

struct Lent {
  const std::string* path = nullptr;
  sqlite::Connection* conn = nullptr;
};
thread_local Lent t_lent;

}  // namespace

const std::string* batch_path_of_this_thread() { return t_lent.path; }

sqlite::Connection* batch_connection() { return t_lent.conn; }

WriteBatch::~WriteBatch() { end(); }

Status WriteBatch::begin() {
  if (open()) return fail("The write batch is open already");
  if (t_lent.conn) return fail("Another write batch is open on this thread");
  VYX_TRY(PooledConnection c, open_pooled_connection());
  conn_.emplace(std::move(c));
  // Each write of a long transaction keeps a statement journal of the pages it changes (so that
  // it alone can be undone); an insert that touches every index of a wide table outgrows the
  // journal's memory and would write it to a temporary file, page by page, for every row.
  Status memory = conn_->connection_mut().exec("PRAGMA temp_store = MEMORY");
  auto tx = memory ? sqlite::begin_immediate(conn_->connection_mut()) : Result<sqlite::Transaction>(fail(memory.error()));
  if (!tx) {
    end();
    return fail(tx.error());
  }
  tx_.emplace(std::move(*tx));
  t_lent = {&conn_->path(), &conn_->connection_mut()};
  return ok();
}

Status WriteBatch::commit() {
  if (!open()) return fail("The write batch is not open");
  Status done = tx_->commit();
  end();
  return done;
}

bool WriteBatch::intact() const { return open() && !sqlite3_get_autocommit(conn_->connection().get()); }

Result<sqlite::Transaction> WriteBatch::savepoint() {
  if (!intact()) return fail("The write batch is not open");
  return sqlite::begin_immediate(conn_->connection_mut());
}

void WriteBatch::end() {
  if (conn_ && t_lent.conn == &conn_->connection_mut()) t_lent = {};
  tx_.reset();  // rolls back unless committed
  if (conn_) {
    // The connection goes back to the pool as the pool made it; after a library switch it is
    // closed here, like the idle ones were at the switch, so that it does not outlive its file.
    (void)conn_->connection_mut().exec("PRAGMA temp_store = DEFAULT");
    auto now = current_db_path();
    if (!now || *now != conn_->path()) conn_->connection_mut().close();
  }
  conn_.reset();
}

}  // namespace vyx::db

/*
 * Turns SQLite's C calls into owned handles and Result values whose failures carry SQLite's own
 * text. A Connection prepares statements; the caller binds, steps and reads columns through a Row,
 * which shows the statement's current row and so must be read before the next step or reset.
 * prepare_cached lends a statement from the connection's StatementCache, and dropping the handle
 * returns it. The cache takes no lock, so cached calls on one connection must not overlap between
 * threads. Transactions ask SQLite whether one is already open and choose BEGIN or a savepoint
 * accordingly.
 */
#include "t_sqlite/sqlite.hpp"

namespace vyx::sqlite {

// The idle statements of one connection, the most recently used last. Bounded, so a caller
// that builds many different texts cannot grow it without end; the least recently used goes
// first. SQLite prepares a kept statement again by itself when the schema changed, so a kept
// statement answers like a fresh one.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  struct Entry {
    std::string sql;
    Statement st;
  };

  std::optional<Entry> take(std::string_view sql) {
    // Searched from the back, where the most recently used entries sit; with three entries k takes
    // 2, 1, 0. A hit leaves the list, so a statement in use can't be lent twice.
    for (std::size_t k = idle_.size(); k-- > 0;) {
      if (idle_[k].sql != sql) continue;
      Entry e = std::move(idle_[k]);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(k));
      return e;
    }
    return std::nullopt;
  }

  void give_back(std::string sql, Statement st) {
    // A statement whose last step failed is not kept: the next user gets a fresh prepare and
    // its own error, not this one's.
    const bool failed = sqlite3_reset(st.get()) != SQLITE_OK;
    // sqlite3_reset keeps the bound values, so without this the next user would inherit them for
    // any parameter it leaves unbound.
    sqlite3_clear_bindings(st.get());
    if (failed) return;
    for (const Entry& e : idle_)
      if (e.sql == sql) return;  // a second statement of a text that was in use twice
    // Only idle statements count toward the limit. With 64 kept, the front one is erased and
    // thereby finalized before the new one joins the back.
    if (idle_.size() >= kCapacity) idle_.erase(idle_.begin());
    idle_.push_back(Entry{std::move(sql), std::move(st)});
  }

  std::size_t size() const { return idle_.size(); }

 private:
  std::vector<Entry> idle_;
};

namespace {
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

ErrorCode error_code_of_sqlite(int rc) {
  // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
  // which is SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_BUSY: case SQLITE_LOCKED: return ErrorCode::busy;
    case SQLITE_CORRUPT: case SQLITE_NOTADB: return ErrorCode::corrupted;
    case SQLITE_FULL: return ErrorCode::no_space;
    case SQLITE_READONLY: case SQLITE_PERM: case SQLITE_AUTH: return ErrorCode::permission;
    case SQLITE_INTERRUPT: return ErrorCode::cancelled;
    default: return ErrorCode::other;
  }
}

Failure::operator Error() const { return Error(error_code_of_sqlite(code), text); }

std::expected<Connection, Failure> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. Its message belongs to that
    // handle, so it is copied before the close.
    Failure f{rc & 0xff, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(f));
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

void Connection::close() {
  // Dropping the cache first finalizes the idle statements. With borrowed ones still out,
  // sqlite3_close_v2 defers the real close until the last of them is finalized.
  cache_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string Connection::error_text() const {
  return db_ ? sqlite3_errmsg(db_) : "no database connection";
}

Status Connection::busy_timeout(int ms) const {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return fail(error_text());
  return ok();
}

Status Connection::exec(std::string_view sql) const {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return fail(error_code_of_sqlite(rc), std::move(msg));
  }
  return ok();
}

Result<Statement> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* st = nullptr;
  // The length is passed, so no terminator is needed. Only the first statement in the text is
  // compiled; batches belong in exec.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return fail(error_code_of_sqlite(rc), error_text());
  }
  return Statement(st, db_);
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) const {
  if (!cache_) cache_ = std::make_shared<StatementCache>();
  if (auto kept = cache_->take(sql)) return CachedStatement(std::move(kept->sql), std::move(kept->st), cache_);
  VYX_TRY(Statement st, prepare(sql));
  return CachedStatement(std::string(sql), std::move(st), cache_);
}

std::size_t Connection::cached_statement_count() const { return cache_ ? cache_->size() : 0; }

CachedStatement::~CachedStatement() {
  // A moved-from handle holds no statement and must return nothing.
  if (!st_.get()) return;
  // Once the connection has closed, the lock yields null and the st_ member finalizes the
  // statement itself.
  if (auto home = home_.lock()) home->give_back(std::move(sql_), std::move(st_));
}

// ---- Row -------------------------------------------------------------------------------------

std::string Row::type_error(int i, std::string_view wanted) const {
  const char* name = sqlite3_column_name(st_, i);
  return fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                     type_name(sqlite3_column_type(st_, i)), i, name ? name : "", wanted);
}

std::string Row::range_error(int i, std::int64_t v) const {
  return fmt::format("Integral value {} out of range at index {}", v, i);
}

Result<std::int64_t> Row::int_at(int i) const {
  // SQLite leaves reads of a column outside the row undefined, so the index is checked first.
  if (i < 0 || i >= column_count()) return failf("Invalid column index: {}", i);
  // Checked before reading, since SQLite would otherwise convert silently: the text "12abc" would
  // read as 12 and NULL as 0.
  if (sqlite3_column_type(st_, i) != SQLITE_INTEGER) return fail(type_error(i, "Integer"));
  return sqlite3_column_int64(st_, i);
}

Result<double> Row::real_at(int i) const {
  if (i < 0 || i >= column_count()) return failf("Invalid column index: {}", i);
  int t = sqlite3_column_type(st_, i);
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return fail(type_error(i, "Real"));
  return sqlite3_column_double(st_, i);
}

Result<std::string> Row::text_at(int i) const {
  if (i < 0 || i >= column_count()) return failf("Invalid column index: {}", i);
  if (sqlite3_column_type(st_, i) != SQLITE_TEXT) return fail(type_error(i, "Text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  // The byte count is asked for after the text pointer, so it describes the UTF-8 form, and using
  // it keeps embedded NULs.
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
}

Result<Blob> Row::blob_at(int i) const {
  if (i < 0 || i >= column_count()) return failf("Invalid column index: {}", i);
  int t = sqlite3_column_type(st_, i);
  // Stored text is accepted too and yields its bytes.
  if (t != SQLITE_BLOB && t != SQLITE_TEXT) return fail(type_error(i, "Blob"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
  return Blob(p, p + sqlite3_column_bytes(st_, i));
}

// ---- Statement -------------------------------------------------------------------------------

std::string Statement::error_text() const { return db_ ? sqlite3_errmsg(db_) : "no statement"; }

Status Statement::bind(int i, const Value& v) {
  // SQLITE_TRANSIENT makes SQLite copy text and blob bytes during the call. The bind overloads
  // pass temporary Values, which are gone before the statement steps.
  int rc = std::visit(
      [&](const auto& x) -> int {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::nullptr_t>) return sqlite3_bind_null(st_, i);
        else if constexpr (std::is_same_v<X, std::int64_t>) return sqlite3_bind_int64(st_, i, x);
        else if constexpr (std::is_same_v<X, double>) return sqlite3_bind_double(st_, i, x);
        else if constexpr (std::is_same_v<X, std::string>)
          return sqlite3_bind_text64(st_, i, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
          return sqlite3_bind_blob64(st_, i, x.data(), x.size(), SQLITE_TRANSIENT);
      },
      v);
  if (rc != SQLITE_OK) return fail(error_text());
  return ok();
}

Status Statement::bind_values(const std::vector<Value>& values) {
  // Parameters count from 1, so values[0] goes to parameter 1; the first failure stops the loop.
  for (std::size_t k = 0; k < values.size(); ++k) VYX_TRY_STATUS(bind(static_cast<int>(k + 1), values[k]));
  return ok();
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_code_of_sqlite(rc), error_text());
}

Result<std::int64_t> Statement::run() {
  for (;;) {
    VYX_TRY(bool has, step());
    if (!has) break;
  }
  // The count is that of the connection's latest INSERT, UPDATE or DELETE, so after a statement of
  // another kind it still shows the earlier one.
  return sqlite3_changes64(db_);
}

// ---- Transaction -----------------------------------------------------------------------------

namespace {

// One name serves every level: RELEASE and ROLLBACK TO act on the innermost savepoint of a name.
constexpr const char* kSavepoint = "SAVEPOINT vyx_nested";

Result<Transaction> begin_with(Connection& c, std::string_view top) {
  // Autocommit is off exactly while a transaction is open, and SQLite refuses a BEGIN inside one.
  // The nested branch ignores `top`.
  if (!sqlite3_get_autocommit(c.get())) {
    VYX_TRY_STATUS(c.exec(kSavepoint));
    return Transaction(c, Transaction::Kind::nested);
  }
  VYX_TRY_STATUS(c.exec(top));
  return Transaction(c);
}

}  // namespace

Status Transaction::commit() {
  if (!c_) return fail("transaction already finished");
  // On failure c_ stays set, so a COMMIT refused as busy can be tried again, and the destructor
  // still rolls back if it is not.
  VYX_TRY_STATUS(c_->exec(kind_ == Kind::nested ? "RELEASE vyx_nested" : "COMMIT"));
  c_ = nullptr;
  return ok();
}

void Transaction::rollback() {
  // Cleared first, so a later call, including the destructor's, does nothing.
  Connection* c = std::exchange(c_, nullptr);
  if (!c) return;
  if (kind_ == Kind::top) {
    sqlite3_exec(c->get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  // A failed statement may have rolled the whole transaction back already (a full disk, an I/O
  // error); then there is no savepoint left to go back to.
  if (sqlite3_get_autocommit(c->get())) return;
  // ROLLBACK TO undoes the work but leaves the savepoint on the stack. Without the RELEASE, an
  // enclosing nested transaction's commit would release this leftover of the same name instead of
  // its own.
  sqlite3_exec(c->get(), "ROLLBACK TO vyx_nested", nullptr, nullptr, nullptr);
  sqlite3_exec(c->get(), "RELEASE vyx_nested", nullptr, nullptr, nullptr);
}

// Deferred means no lock is taken until the first read or write, so a busy error can surface at a
// later statement rather than here.
Result<Transaction> begin(Connection& c) { return begin_with(c, "BEGIN DEFERRED"); }

Result<Transaction> begin_immediate(Connection& c) { return begin_with(c, "BEGIN IMMEDIATE"); }

}  // namespace vyx::sqlite

#include "t_sqlite/query/view_snapshot.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace vyx::db {
namespace {

std::atomic<std::uint64_t> g_generation{1};

// What each connection saw at its last look: SQLite's data version and its own change count.
struct Seen {
  std::int64_t data_version = 0;
  std::int64_t own_changes = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};
std::mutex g_seen_mutex;
std::map<std::uint64_t, Seen> g_seen;  // by connection serial

Result<std::int64_t> data_version(const sqlite::Connection& c) {
  VYX_TRY(sqlite::Statement st, c.prepare("PRAGMA data_version"));
  VYX_TRY(bool has_row, st.step());
  if (!has_row) return fail(std::string(sqlite::kNoRows));
  return st.row().get<std::int64_t>(0);
}

void answer_serial(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(reinterpret_cast<std::uintptr_t>(sqlite3_user_data(ctx))));
}

// A number no other connection of this process had, kept inside the connection as a function
// that answers it: a new connection whose handle sits where a closed one's did has none yet.
std::uint64_t connection_serial(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT vyx_connection_serial()", -1, &st, nullptr) == SQLITE_OK) {
    std::uint64_t serial = 0;
    if (sqlite3_step(st) == SQLITE_ROW) serial = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    if (serial != 0) return serial;
  }
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t serial = ++counter;
  sqlite3_create_function_v2(db, "vyx_connection_serial", 0, SQLITE_UTF8,
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(serial)), answer_serial, nullptr,
                             nullptr, nullptr);
  return serial;
}

// True when the connection saw nothing new since its last look (and remembers what it sees).
bool unchanged_since_last_look(const sqlite::Connection& c, std::int64_t version) {
  const Seen now{version, sqlite3_total_changes64(c.get())};
  const std::uint64_t serial = connection_serial(c.get());
  std::lock_guard lock(g_seen_mutex);
  // Serials of closed connections stay behind; forgetting them all only costs one extra move.
  if (g_seen.size() > 256) g_seen.clear();
  auto [it, inserted] = g_seen.try_emplace(serial, now);
  if (inserted) return false;
  if (it->second == now) return true;
  it->second = now;
  return false;
}

}  // namespace

ViewSnapshot::ViewSnapshot(PooledConnection conn, std::uint64_t generation)
    : conn_(std::move(conn)), generation_(generation) {}

ViewSnapshot::~ViewSnapshot() { sqlite3_exec(conn_->get(), "ROLLBACK", nullptr, nullptr, nullptr); }

void bump_library_generation() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

Result<std::unique_ptr<ViewSnapshot>> open_view_snapshot() {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
    VYX_TRY_STATUS(conn->exec("BEGIN"));
    // The pragma opens the read transaction, so the version is that of the snapshot.
    auto version = data_version(*conn);
    if (!version) {
      sqlite3_exec(conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
      return std::unexpected(std::move(version).error());
    }
    if (unchanged_since_last_look(*conn, *version))
      return std::make_unique<ViewSnapshot>(std::move(conn), generation);
    bump_library_generation();
    sqlite3_exec(conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // Commits keep arriving: read this once without reusing or storing anything.
  VYX_TRY_STATUS(conn->exec("BEGIN"));
  VYX_TRY(std::int64_t ignored, data_version(*conn));
  (void)ignored;
  return std::make_unique<ViewSnapshot>(std::move(conn), 0);
}

}  // namespace vyx::db

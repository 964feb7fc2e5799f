#include "t_ai/search/search_copy.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "t_ai/search/eligible_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/pool_listeners.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::ai {

// Held by shared_ptr, so that the pool listener can keep a state alive while it drops it, even if
// the owning SearchCopy is destroyed meanwhile.
struct SearchCopy::State {
  std::mutex mutex;
  std::string db_path;
  sqlite::Connection conn;
  std::int64_t data_version = -1;
  // By statement text: one per file-kind selector used, all read at `data_version`.
  std::map<std::string, std::shared_ptr<const EligibleRows>> rows;
  std::uint64_t reads = 0;

  // The caller holds `mutex`. Sets already handed out stay valid, since their users share
  // ownership. `reads` is not reset.
  void drop() {
    rows.clear();
    conn.close();
    db_path.clear();
    data_version = -1;
  }
};

namespace {

// The copies alive in the process, for the pool's clear: a switch, removal or storage move
// closes their connections so that none outlives the file it was opened on.
struct LiveCopies {
  std::mutex mutex;
  std::vector<std::weak_ptr<SearchCopy::State>> states;
};
LiveCopies& live_copies() {
  // Allocated once and not deleted, so the list still exists for code that runs during static
  // destruction.
  static auto* live = new LiveCopies;
  return *live;
}

void on_pool_cleared() {
  std::vector<std::shared_ptr<SearchCopy::State>> states;
  {
    // Strong references are collected under the list's lock and the states dropped after it is
    // released, so a state busy with a long read does not hold up enlist().
    std::lock_guard lock(live_copies().mutex);
    for (auto& weak : live_copies().states)
      if (auto s = weak.lock()) states.push_back(std::move(s));
  }
  for (auto& s : states) {
    std::lock_guard lock(s->mutex);
    s->drop();
  }
}

void enlist(const std::shared_ptr<SearchCopy::State>& state) {
  static std::once_flag listening;
  std::call_once(listening, [] { db::add_pool_clear_listener(on_pool_cleared); });
  std::lock_guard lock(live_copies().mutex);
  auto& states = live_copies().states;
  // A destroyed copy does not remove its own entry; expired ones are swept out here.
  std::erase_if(states, [](const auto& weak) { return weak.expired(); });
  states.push_back(state);
}

Result<std::int64_t> data_version(const sqlite::Connection& c) {
  return sqlite::query_value<std::int64_t>(c, "PRAGMA data_version");
}

Result<std::shared_ptr<const EligibleRows>> read_rows(const sqlite::Connection& c, const std::string& sql) {
  auto rows = std::make_shared<EligibleRows>();
  VYX_TRY_STATUS(for_each_eligible_row(c, sql, [&](std::int64_t id, std::span<const std::uint8_t> blob) {
    rows->append(id, blob, blob_norm_sq(blob.data(), blob.size() / 4));
  }));
  rows->ids.shrink_to_fit();
  rows->starts.shrink_to_fit();
  rows->lengths.shrink_to_fit();
  rows->norms_sq.shrink_to_fit();
  return std::shared_ptr<const EligibleRows>(std::move(rows));
}

}  // namespace

void EligibleRows::append(std::int64_t id, std::span<const std::uint8_t> blob, float norm_sq) {
  // 8 MiB: 4,096 vectors of 512 values a block; a longer blob gets a block of its own size.
  constexpr std::size_t kBlock = std::size_t{8} << 20;
  // A blob is not split over two blocks: with 100 bytes left, one of 2,048 bytes opens a new block
  // and the 100 stay unused. used_ is at most last_size_, so the subtraction cannot wrap.
  if (blocks.empty() || blob.size() > last_size_ - used_) {
    last_size_ = std::max(kBlock, blob.size());
    blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(last_size_));
    block_bytes += last_size_;
    used_ = 0;
  }
  std::uint8_t* start = blocks.back().get() + used_;
  if (!blob.empty()) std::memcpy(start, blob.data(), blob.size());
  used_ += blob.size();
  ids.push_back(id);
  starts.push_back(start);
  lengths.push_back(blob.size());
  norms_sq.push_back(norm_sq);
}

std::size_t EligibleRows::memory_bytes() const {
  return sizeof(EligibleRows) + ids.capacity() * sizeof(std::int64_t) + starts.capacity() * sizeof(const std::uint8_t*) +
         lengths.capacity() * sizeof(std::size_t) + norms_sq.capacity() * sizeof(float) + block_bytes;
}

std::vector<SearchHit> compare_rows(const EligibleRows& rows, const Query& q) {
  std::vector<SearchHit> hits;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    float score = 0;
    if (score_row(q, rows.blob(i), &rows.norms_sq[i], score)) hits.push_back({rows.ids[i], score});
  }
  return hits;
}

SearchCopy::SearchCopy() : state_(std::make_shared<State>()) { enlist(state_); }
SearchCopy::~SearchCopy() = default;

Result<std::shared_ptr<const EligibleRows>> SearchCopy::rows(const std::string& db_path, const std::string& sql) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  // Dropped before opening, so that a failed open leaves an empty state and not one bound to the
  // earlier file.
  if (s.db_path != db_path) {
    s.drop();
    VYX_TRY(sqlite::Connection conn, db::open_configured_connection(db_path));
    s.conn = std::move(conn);
    s.db_path = db_path;
  }
  // The version is read before the rows: a commit while they are read makes the next search
  // see another version and read them again.
  VYX_TRY(std::int64_t version, data_version(s.conn));
  // All kept sets share one version, so a new version discards those of the other statements too.
  if (s.data_version != version) s.rows.clear();
  if (auto kept = s.rows.find(sql); kept != s.rows.end()) return kept->second;
  auto rows = read_rows(s.conn, sql);
  if (!rows) {
    s.drop();
    return std::unexpected(std::move(rows).error());
  }
  ++s.reads;
  s.data_version = version;
  s.rows[sql] = *rows;
  return std::move(*rows);
}

void SearchCopy::drop() {
  std::lock_guard lock(state_->mutex);
  state_->drop();
}

std::size_t SearchCopy::memory_bytes() const {
  std::lock_guard lock(state_->mutex);
  std::size_t bytes = 0;
  for (const auto& [sql, rows] : state_->rows) bytes += rows->memory_bytes();
  return bytes;
}

std::uint64_t SearchCopy::reads() const {
  std::lock_guard lock(state_->mutex);
  return state_->reads;
}

}  // namespace vyx::ai
